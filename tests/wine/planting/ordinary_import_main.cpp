// The control of the planting test: a program that imports winhttp.dll the ordinary way, as Setup did
// before its system libraries were delay-loaded. Windows (and Wine told to prefer native libraries) loads
// a winhttp.dll found beside it when the program starts. The import is never called: a planted library
// has none of winhttp's functions.
#include <windows.h>
#include <winhttp.h>

int main(int argc, char**) {
  if (argc > 100) WinHttpCloseHandle(nullptr);
  return 0;
}
