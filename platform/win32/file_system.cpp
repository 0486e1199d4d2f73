#include "platform/win32/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "platform/security.h"
#include "platform/win32/win_handles.h"

namespace velkast::win32 {

using platform::sysFail;

namespace {

HANDLE nativeHandle(platform::Handle h) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h)); }

platform::Handle portHandle(HANDLE h) { return static_cast<platform::Handle>(reinterpret_cast<std::uintptr_t>(h)); }

// ReadFile and WriteFile take a DWORD count: larger requests are served in part, as a short read or write.
DWORD chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 0x40000000)); }

platform::SysResult<platform::FileStatus> statusOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return sysFail(GetLastError());
  platform::FileStatus status;
  status.attributes = info.dwFileAttributes;
  status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  if (status.isReparsePoint()) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return sysFail(GetLastError());
    status.reparseTag = tag.ReparseTag;
  }
  return status;
}

}  // namespace

platform::SysResult<std::uint32_t> WinFileSystem::attributes(const std::string& path) {
  WideText widePath(path);
  DWORD attributes = GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return sysFail(GetLastError());
  return attributes;
}

platform::SysResult<platform::FileStatus> WinFileSystem::statusNoFollow(const std::string& path) {
  WideText widePath(path);
  // No access asked: only the metadata of the path itself, whatever its sharing or a final link.
  KernelHandle file(CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return sysFail(GetLastError());
  return statusOf(file.get());
}

platform::SysStatus WinFileSystem::createDirectory(const std::string& path,
                                                   const platform::SecurityDescriptor* descriptor) {
  WideText widePath(path);
  SECURITY_ATTRIBUTES attributes{};
  SECURITY_ATTRIBUTES* attributesOrNull = nullptr;
  // A private copy: the call wants a non-const descriptor.
  std::vector<std::uint8_t> bytes;
  if (descriptor != nullptr) {
    bytes = descriptor->raw;
    if (bytes.empty()) return sysFail(ERROR_INVALID_SECURITY_DESCR);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = bytes.data();
    attributes.bInheritHandle = FALSE;
    attributesOrNull = &attributes;
  }
  static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);
  if (!CreateDirectoryW(widePath.c_str(), attributesOrNull)) return sysFail(GetLastError());
  return {};
}

platform::SysStatus WinFileSystem::removeDirectory(const std::string& path) {
  WideText widePath(path);
  if (!RemoveDirectoryW(widePath.c_str())) return sysFail(GetLastError());
  return {};
}

platform::SysResult<platform::Handle> WinFileSystem::open(const std::string& path, const platform::OpenSpec& mode) {
  WideText widePath(path);
  HANDLE file = CreateFileW(widePath.c_str(), mode.access, mode.share, nullptr, mode.disposition, mode.flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return sysFail(GetLastError());
  return portHandle(file);
}

platform::SysResult<std::size_t> WinFileSystem::read(platform::Handle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(nativeHandle(file), buffer, chunk(size), &got, nullptr)) return sysFail(GetLastError());
  return static_cast<std::size_t>(got);
}

platform::SysResult<std::size_t> WinFileSystem::write(platform::Handle file, const void* data, std::size_t size) {
  DWORD written = 0;
  if (!WriteFile(nativeHandle(file), data, chunk(size), &written, nullptr)) return sysFail(GetLastError());
  return static_cast<std::size_t>(written);
}

platform::SysStatus WinFileSystem::flush(platform::Handle file) {
  if (!FlushFileBuffers(nativeHandle(file))) return sysFail(GetLastError());
  return {};
}

platform::SysStatus WinFileSystem::close(platform::Handle file) {
  if (!CloseHandle(nativeHandle(file))) return sysFail(GetLastError());
  return {};
}

platform::SysResult<std::uint64_t> WinFileSystem::seek(platform::Handle file, std::int64_t distance, std::uint32_t method) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(nativeHandle(file), move, &position, method)) return sysFail(GetLastError());
  return static_cast<std::uint64_t>(position.QuadPart);
}

platform::SysStatus WinFileSystem::truncate(platform::Handle file) {
  if (!SetEndOfFile(nativeHandle(file))) return sysFail(GetLastError());
  return {};
}

platform::SysResult<platform::FileStatus> WinFileSystem::statusOfHandle(platform::Handle file) {
  return statusOf(nativeHandle(file));
}

platform::SysStatus WinFileSystem::move(const std::string& from, const std::string& to, std::uint32_t flags) {
  WideText wideFrom(from), wideTo(to);
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags)) return sysFail(GetLastError());
  return {};
}

platform::SysStatus WinFileSystem::remove(const std::string& path) {
  WideText widePath(path);
  if (!DeleteFileW(widePath.c_str())) return sysFail(GetLastError());
  return {};
}

platform::SysResult<std::vector<std::string>> WinFileSystem::list(const std::string& folder) {
  std::string pattern = folder;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += '\\';
  pattern += '*';
  WideText widePattern(pattern);
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(widePattern.c_str(), &entry);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // An empty drive root has not even "." to report.
    if (code == ERROR_FILE_NOT_FOUND) return names;
    return sysFail(code);
  }
  DWORD code = 0;
  for (;;) {
    if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
      names.push_back(narrow(entry.cFileName));
    }
    if (!FindNextFileW(search, &entry)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return sysFail(code);
  return names;
}

}  // namespace velkast::win32
