// A library that leaves a mark in its own folder when a process loads it. The DLL-planting test puts it
// beside Setup under the name of a library Setup loads while it runs.
#include <windows.h>

#include <cwchar>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 64];
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  wchar_t* slash = std::wcsrchr(path, L'\\');
  if (slash == nullptr) return TRUE;
  std::wcscpy(slash + 1, L"planted-library-was-loaded.txt");
  HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  return TRUE;
}
