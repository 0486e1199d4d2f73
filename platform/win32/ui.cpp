#include "platform/win32/ui.h"

#include <windows.h>

#include "platform/win32/win_handles.h"

namespace velkast::win32 {

void WinUi::messageBox(const std::string& text, const std::string& title, std::uint32_t flags) {
  WideText wideText(text), wideTitle(title);
  MessageBoxW(nullptr, wideText.c_str(), wideTitle.c_str(), flags);
}

}  // namespace velkast::win32
