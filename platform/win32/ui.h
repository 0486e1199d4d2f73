#pragma once
// Message boxes through user32.
#include "platform/ui.h"

namespace velkast::win32 {

class WinUi : public platform::Ui {
 public:
  void messageBox(const std::string& text, const std::string& title, std::uint32_t flags) override;
};

}  // namespace velkast::win32
