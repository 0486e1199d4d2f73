// The control of the DLL-planting test: loads NAME by its bare name, the way a library loads another, and
// prints the path of what was loaded. With "system32" first, it restricts the search as Setup's entry does.
//   dll_search NAME [system32]    exit 0 when something was loaded, else the Windows code
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: dll_search NAME [system32]\n");
    return 87;
  }
  if (argc == 3 && std::strcmp(argv[2], "system32") == 0) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) return static_cast<int>(GetLastError());
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::printf("%.*s\n", static_cast<int>(length), path);
  return 0;
}
