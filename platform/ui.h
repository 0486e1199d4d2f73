#pragma once
// Message boxes; the wizard's window system joins here.
#include <cstdint>
#include <string>

namespace velkast::platform {

class Ui {
 public:
  virtual ~Ui() = default;
  // MessageBoxW with no owner window; waits until dismissed. The result is not needed.
  virtual void messageBox(const std::string& text, const std::string& title, std::uint32_t flags) = 0;
};

}  // namespace velkast::platform
