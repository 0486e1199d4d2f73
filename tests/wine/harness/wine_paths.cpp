/*
 * Translates Linux paths to drive Z:, finds built programs through the environment and keeps
 * scratch folders fresh. scratchFolder clears what an earlier run left through removeTree before
 * it creates the folder again. Setup problems are recorded as non-fatal test failures, so callers
 * still get a value back.
 */
#include "harness/wine_paths.h"

#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/text.h"

namespace velkast::winetest {

namespace {

void removeTreeWide(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (isFolder && !isLink) {
        removeTreeWide(path);
      } else if (isFolder) {
        // Removes the link itself; going into it would delete the contents of its target.
        RemoveDirectoryW(path.c_str());
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // The search handle holds the folder open, so it is closed before the folder is removed.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void removeTree(const std::string& folder) { removeTreeWide(wide(folder)); }

std::string windowsPathOf(const std::string& linuxPath) {
  std::string out = "Z:";
  for (char c : linuxPath) out += c == '/' ? '\\' : c;
  return out;
}

std::string builtProgram(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << variable << " is not set: run the wine tests through ctest";
    return "";
  }
  return windowsPathOf(value);
}

std::string scratchFolder(const std::string& name) {
  // The parents are made outermost first, and their results are ignored because they usually exist
  // already.
  CreateDirectoryW(L"C:\\velkast-wine", nullptr);
  CreateDirectoryW(L"C:\\velkast-wine\\scratch", nullptr);
  std::string path = "C:\\velkast-wine\\scratch\\" + name;
  removeTree(path);
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << path << ": " << GetLastError();
  }
  return path;
}

}  // namespace velkast::winetest
