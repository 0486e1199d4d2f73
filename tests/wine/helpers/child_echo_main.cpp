// A second real process for the hidden-child tests, one behaviour per mode:
//   echo CODE     reads standard input to its end, answers on both streams in turn, exits with CODE
//   read N        asks for N bytes of input and reports how many came before end of file
//   report        tells what it was started with: a variable, console, show-window setting, folder
//   environment   lists its whole environment block, one "name=value" a line, in UTF-8
//   big N         writes N bytes (more than a pipe holds) and exits 0
//   hang parent   starts a "hang child" that inherits its streams, names its id, and never ends
//   handle H      names the file that handle value H stands for in this process, or "none"
//   hold PID      gives process PID a copy of its standard output, names the copy's value, never ends
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void put(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string readInput(std::size_t limit) {
  std::string in;
  char buffer[512];
  while (in.size() < limit) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - in.size()));
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, want, &got, nullptr) || got == 0) break;
    in.append(buffer, got);
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "echo" && argc == 3) {
    std::string in = readInput(static_cast<std::size_t>(-1));
    put(STD_OUTPUT_HANDLE, "  in=" + in + "|");
    put(STD_ERROR_HANDLE, "err|");
    put(STD_OUTPUT_HANDLE, "out  \n");
    return std::atoi(argv[2]);
  }
  if (mode == "read" && argc == 3) {
    std::string in = readInput(std::strtoul(argv[2], nullptr, 10));
    put(STD_OUTPUT_HANDLE, "read=" + std::to_string(in.size()) + " " + in);
    return 0;
  }
  if (mode == "report") {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const char* mark = std::getenv("VELKAST_WINE_MARK");
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    put(STD_OUTPUT_HANDLE, std::string("mark=") + (mark ? mark : "<none>") +
                               " console=" + (GetConsoleWindow() != nullptr ? "yes" : "no") +
                               " show=" + std::to_string(startup.wShowWindow) +
                               " useshow=" + ((startup.dwFlags & STARTF_USESHOWWINDOW) ? "yes" : "no") +
                               " folder=" + folder);
    return 0;
  }
  if (mode == "environment") {
    wchar_t* block = GetEnvironmentStringsW();
    std::string lines;
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
      int length = static_cast<int>(wcslen(entry));
      int bytes = WideCharToMultiByte(CP_UTF8, 0, entry, length, nullptr, 0, nullptr, nullptr);
      std::string text(static_cast<std::size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, entry, length, text.data(), bytes, nullptr, nullptr);
      lines += text + "\n";
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    put(STD_OUTPUT_HANDLE, lines);
    return 0;
  }
  if (mode == "big" && argc == 3) {
    std::size_t n = std::strtoul(argv[2], nullptr, 10);
    put(STD_OUTPUT_HANDLE, std::string(n, 'x'));
    return 0;
  }
  if (mode == "hang" && argc == 3 && std::string(argv[2]) == "parent") {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" hang child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) return 2;
    put(STD_OUTPUT_HANDLE, "grandchild=" + std::to_string(child.dwProcessId) + "\n");
    Sleep(INFINITE);
  }
  if (mode == "handle" && argc == 3) {
    auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
    char path[MAX_PATH] = {};
    DWORD length = GetFinalPathNameByHandleA(handle, path, MAX_PATH, 0);
    put(STD_OUTPUT_HANDLE, std::string("handle=") + (length > 0 && length < MAX_PATH ? path : "none"));
    return 0;
  }
  if (mode == "hold" && argc == 3) {
    HANDLE other = OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::strtoul(argv[2], nullptr, 10));
    HANDLE copy = nullptr;
    if (other == nullptr || !DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), other, &copy, 0,
                                             FALSE, DUPLICATE_SAME_ACCESS)) {
      return 2;
    }
    put(STD_OUTPUT_HANDLE, "held=" + std::to_string(reinterpret_cast<std::uintptr_t>(copy)) + "\n");
    Sleep(INFINITE);
  }
  if (mode == "hang") Sleep(INFINITE);
  std::fprintf(stderr, "usage: child_echo echo CODE | read N | report | environment | big N | hang parent | handle H | hold PID\n");
  return 87;
}
