/*
 * Shows the station's state in a small read-only window. describeStation() builds the text once,
 * before the window is shown, so later changes to the state do not appear. showSettingsWindow()
 * then runs its own message loop until windowProc() posts the quit message, and returns the exit
 * code.
 */
#include "settings_window.h"

#include <string>

#include "agent_files.h"
#include "station_commands.h"

namespace agent {

namespace {

constexpr int kCloseButton = 1;

std::wstring describeStation() {
  StationView view;
  try {
    view = readStationView();
  } catch (const AgentFailure& e) {
    // The explanation takes the place of the station's text, so the window still opens when the
    // state cannot be read.
    return L"The station's state could not be read: " + toWide(e.what()) +
           L"\r\n\r\nThe state is readable by administrators only.";
  }
  auto line = [](const wchar_t* label, const std::string& value) {
    return std::wstring(label) + (value.empty() ? L"(not set)" : toWide(value)) + L"\r\n";
  };
  std::wstring text = L"Velkast QEL agent 23.0.0\r\n\r\n";
  text += std::wstring(L"Machine service: ") + (view.managed ? L"yes" : L"no") + L"\r\n";
  text += line(L"Device: ", view.deviceId);
  text += std::wstring(L"Enrolled: ") + (view.enrolled ? L"yes" : L"no") + L"\r\n";
  text += L"Connection: pending (this agent has no hub connection)\r\n\r\n";
  text += line(L"Computer nickname: ", view.alias);
  text += line(L"Station number: ", view.stationNumber);
  text += line(L"Business: ", view.customer);
  text += line(L"Location: ", view.site);
  text += line(L"Business contact: ", view.ownerName);
  text += line(L"Windows account: ", view.windowsAccount);
  return text;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Esc arrives as IDCANCEL by way of IsDialogMessageW. The text box was created without an
      // id, so its own notifications carry 0 and are ignored.
      if (LOWORD(wParam) == kCloseButton || LOWORD(wParam) == IDCANCEL) DestroyWindow(window);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in showSettingsWindow().
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int showSettingsWindow(HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // Windows takes a system colour as a class brush only with 1 added.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"VelkastQELAgentSettings";
  if (!RegisterClassExW(&windowClass)) return 1;

  // The styles include no sizing border, as the children below sit at fixed positions. The window
  // starts hidden and is shown once they have their fonts.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Velkast QEL agent", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, 460, 360, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HWND text = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", describeStation().c_str(),
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 12, 12, 420, 260, window,
                              nullptr, instance, nullptr);
  HWND close = CreateWindowExW(0, L"BUTTON", L"Close", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 352, 284,
                               80, 26, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCloseButton)), instance,
                               nullptr);
  SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  SendMessageW(close, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  SetFocus(close);

  MSG message;
  // Testing for more than 0 also ends the loop on -1, which GetMessageW returns on an error.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Handles Tab, Enter and Esc as in a dialog; a message it has used must not be dispatched
    // again.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace agent
