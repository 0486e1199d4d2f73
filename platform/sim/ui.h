#pragma once
// Message boxes of the simulated machine are recorded, never shown.
#include <vector>

#include "platform/ui.h"

namespace velkast::sim {

struct MessageBoxShown {
  std::string text;
  std::string title;
  std::uint32_t flags = 0;
};

class SimUi : public platform::Ui {
 public:
  void messageBox(const std::string& text, const std::string& title, std::uint32_t flags) override {
    shown.push_back({text, title, flags});
  }
  std::vector<MessageBoxShown> shown;
};

}  // namespace velkast::sim
