/*
 * Converts text, words errors and keeps the agent's files on disk. State travels as JSON:
 * readAgentState() gets its path from dataPath(), which creates the folders on the way, then reads
 * the file whole and parses it; writeAgentState() goes back through writeProtectedFile().
 * windowsFailure() turns a failed Windows call into the AgentFailure that callers catch.
 */
#include "agent_files.h"

#include <sddl.h>
#include <shlobj.h>

#include "random_text.h"

namespace agent {

namespace {
constexpr std::size_t kStateLimit = 32 * 1024 * 1024;
// The deepest level readAgentState() accepts: depth 512 still parses, 513 is refused.
constexpr int kStateNesting = 512;
// SYSTEM and Administrators only; the owner is the creator's default (one of the two).
constexpr const wchar_t* kFolderSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// P shuts out entries inherited from the folder. The OICI flags of the folder's list are absent
// because they pass entries on to children, and a file has none.
constexpr const wchar_t* kFileSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Owns the descriptor that Windows allocates from the SDDL text. attributes_ points at it, so the
// object has to outlive the create call that uses get(), and a copy would free the same memory
// twice.
class SecurityAttributes {
 public:
  explicit SecurityAttributes(const wchar_t* sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_, nullptr)) {
      throw windowsFailure("prepare the access list");
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~SecurityAttributes() { LocalFree(descriptor_); }
  SecurityAttributes(const SecurityAttributes&) = delete;
  SecurityAttributes& operator=(const SecurityAttributes&) = delete;
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// CreateFileW signals failure with INVALID_HANDLE_VALUE rather than null, so that is the value
// tested here and never closed.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

void createFolder(const std::wstring& path) {
  SecurityAttributes protectedList(kFolderSddl);
  // An existing folder counts as success, because dataFolder() comes here on each call.
  if (!CreateDirectoryW(path.c_str(), protectedList.get()) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw windowsFailure("create " + toUtf8(path));
  }
}
}  // namespace

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call only measures and the second fills. The length is passed explicitly, so no
  // terminator is counted: the two units of L"ab" give n = 2.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string windowsMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // Windows allocates the buffer and stores its address through the cast pointer, hence the
  // LocalFree below. Inserts are ignored because there are no arguments for placeholders such as
  // %1.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::wstring text(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return toUtf8(text);
}

AgentFailure windowsFailure(const std::string& what, DWORD code) {
  return AgentFailure(what + ": " + windowsMessage(code));
}

std::wstring dataFolder() {
  wchar_t* programData = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &programData);
  if (FAILED(hr)) {
    CoTaskMemFree(programData);
    throw windowsFailure("locate ProgramData", static_cast<DWORD>(hr));
  }
  std::wstring vendor = std::wstring(programData) + L"\\Velkast";
  CoTaskMemFree(programData);
  // Parent first: CreateDirectoryW makes only the last part of a path.
  createFolder(vendor);
  std::wstring folder = vendor + L"\\QEL";
  createFolder(folder);
  return folder;
}

std::wstring dataPath(const wchar_t* name) { return dataFolder() + L"\\" + name; }

bool readWholeFile(const std::wstring& path, std::string& out, std::size_t limit) {
  // The sharing flags let others have the file open for reading, writing or deleting meanwhile; a
  // file already open for writing could not be opened without them.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    throw windowsFailure("open " + toUtf8(path), code);
  }
  // Cleared only once the file is open, so a result of false leaves the caller's text as it was.
  out.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) throw windowsFailure("read " + toUtf8(path));
    if (got == 0) break;
    // Tested before appending, so `out` never grows past the limit; a file of exactly `limit`
    // bytes passes.
    if (out.size() + got > limit) throw AgentFailure(toUtf8(path) + " is larger than the agent accepts");
    out.append(buffer, got);
  }
  return true;
}

void writeProtectedFile(const std::wstring& path, std::string_view content) {
  // A name beside the target keeps both on one volume, where the move is a rename. The 8 random
  // bytes add 16 hexadecimal digits.
  std::wstring temporary = path + L".tmp-" + toWide(randomHex(8));
  SecurityAttributes protectedList(kFileSddl);
  {
    // CREATE_NEW fails if the name is taken, which matters because the access list applies only to
    // a file this call creates. The inner block closes the handle before the move, which would
    // fail on a file still open without sharing.
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, protectedList.get(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw windowsFailure("create " + toUtf8(temporary));
    DWORD written = 0;
    // Flushed before the move, so the final name does not come to stand for content that is still
    // only in memory.
    bool ok = WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(file.get());
    if (!ok) {
      DWORD code = GetLastError();
      DeleteFileW(temporary.c_str());
      throw windowsFailure("write " + toUtf8(temporary), code);
    }
  }
  // The file brings the access list it was created with to the final name. If the move fails, the
  // old file stays.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(temporary.c_str());
    throw windowsFailure("replace " + toUtf8(path), code);
  }
}

nlohmann::ordered_json readAgentState() {
  std::wstring path = dataPath(L"agent-state.json");
  std::string text;
  if (!readWholeFile(path, text, kStateLimit)) return nlohmann::ordered_json::object();
  // Writing the state back recurses once per level: a state nested deeper than any the agent writes is
  // refused rather than allowed to exhaust the stack.
  struct TooDeep {};
  nlohmann::ordered_json state;
  try {
    // The last argument, false, turns syntax errors into a discarded value, tested below. An
    // exception thrown by the callback still passes through, which is how TooDeep gets out.
    state = nlohmann::ordered_json::parse(
        text,
        [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
          if (depth > kStateNesting) throw TooDeep{};
          return true;
        },
        false);
  } catch (const TooDeep&) {
    throw AgentFailure(toUtf8(path) + " is nested too deeply");
  }
  if (state.is_discarded() || !state.is_object()) throw AgentFailure(toUtf8(path) + " is not a JSON object");
  return state;
}

void writeAgentState(const nlohmann::ordered_json& state) {
  // Text that is not valid UTF-8 is written with replacement characters; the default handler would
  // throw.
  writeProtectedFile(dataPath(L"agent-state.json"),
                     state.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace agent
