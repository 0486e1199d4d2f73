// Starts a program and times it until it shows its window: prints the microseconds from CreateProcessW to
// the first visible top-level window of the new process, that window's class and title, then ends the
// program (bench/wine-window-shown.sh). Exit code 1 when the program shows nothing within 60 s or ends first.
//
//   velkast_window_shown_bench.exe PROGRAM [ARGUMENT...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK visibleWindowOf(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  search->found = window;
  return FALSE;
}

std::string narrow(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: velkast_window_shown_bench.exe PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  // The arguments this bench passes need no quoting beyond the program's path.
  std::wstring line = L"\"" + std::wstring(argv[1]) + L"\"";
  for (int i = 2; i < argc; ++i) line += L" " + std::wstring(argv[i]);

  LARGE_INTEGER frequency, started, shown;
  QueryPerformanceFrequency(&frequency);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  QueryPerformanceCounter(&started);
  if (!CreateProcessW(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
    return 1;
  }
  Search search{child.dwProcessId};
  const ULONGLONG deadline = GetTickCount64() + 60'000;
  while (search.found == nullptr) {
    EnumWindows(visibleWindowOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) break;
    if (WaitForSingleObject(child.hProcess, 1) == WAIT_OBJECT_0 || GetTickCount64() > deadline) break;
  }
  QueryPerformanceCounter(&shown);
  int status = 0;
  if (search.found != nullptr) {
    wchar_t windowClass[256] = {}, title[256] = {};
    GetClassNameW(search.found, windowClass, 256);
    GetWindowTextW(search.found, title, 256);
    std::printf("%lld %s|%s\n", (shown.QuadPart - started.QuadPart) * 1'000'000 / frequency.QuadPart,
                narrow(windowClass).c_str(), narrow(title).c_str());
  } else {
    std::fputs("the program showed no window\n", stderr);
    status = 1;
  }
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 10'000);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}
