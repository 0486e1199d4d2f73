// Drives the real wizard window of another process as a technician would, one command per run:
//   wizard_driver wait               until the window "Velkast QEL Setup" of class VelkastQELSetupV4 exists
//   wizard_driver click ID           presses the button with that control id
//   wizard_driver wait-text ID TEXT  until the control with that id shows TEXT
//   wizard_driver texts              prints each child: class, id, visible, enabled, client rectangle, text
//   wizard_driver rect               prints the window's screen rectangle: x y width height
//   wizard_driver close              asks the window to close, as the close box does
// Exits 0 on success, 1 when the window or control did not appear in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/text.h"

namespace {

HWND findWizard() { return FindWindowW(L"VelkastQELSetupV4", L"Velkast QEL Setup"); }

HWND waitWizard(int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (HWND window = findWizard()) return window;
    Sleep(100);
  }
  return nullptr;
}

std::string textOf(HWND window) {
  wchar_t buffer[2048] = {};
  int length = GetWindowTextW(window, buffer, 2048);
  return velkast::utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length > 0 ? length : 0));
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

BOOL CALLBACK printChild(HWND child, LPARAM parent) {
  wchar_t className[64] = {};
  GetClassNameW(child, className, 64);
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&r), 2);
  std::string name = velkast::utf8(std::u16string_view(reinterpret_cast<const char16_t*>(className)));
  std::printf("%s id=%d visible=%d enabled=%d rect=%ld,%ld,%ld,%ld text=%s\n", name.c_str(),
              GetDlgCtrlID(child), IsWindowVisible(child) ? 1 : 0, IsWindowEnabled(child) ? 1 : 0, r.left, r.top,
              r.right - r.left, r.bottom - r.top, escaped(textOf(child)).c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wizard_driver wait|click ID|wait-text ID TEXT|texts|close\n");
    return 87;
  }
  const std::string command = argv[1];
  HWND wizard = waitWizard(command == "wait" ? 30 : 5);
  if (wizard == nullptr) {
    std::fprintf(stderr, "no window \"Velkast QEL Setup\" of class VelkastQELSetupV4\n");
    return 1;
  }
  if (command == "wait") return 0;
  if (command == "close") return PostMessageW(wizard, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == "rect") {
    RECT r{};
    GetWindowRect(wizard, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
  }
  if (command == "texts") {
    EnumChildWindows(wizard, printChild, reinterpret_cast<LPARAM>(wizard));
    return 0;
  }
  if (argc < 3) return 87;
  HWND control = GetDlgItem(wizard, std::atoi(argv[2]));
  if (control == nullptr) {
    std::fprintf(stderr, "no control %s\n", argv[2]);
    return 1;
  }
  if (command == "click") return PostMessageW(control, BM_CLICK, 0, 0) ? 0 : 1;
  if (command == "wait-text" && argc == 4) {
    for (int i = 0; i < 600; ++i) {
      if (textOf(control) == argv[3]) return 0;
      Sleep(100);
    }
    std::fprintf(stderr, "control %s shows \"%s\", not \"%s\"\n", argv[2], textOf(control).c_str(), argv[3]);
    return 1;
  }
  return 87;
}
