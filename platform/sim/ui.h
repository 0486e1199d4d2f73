#pragma once
// Message boxes of the simulated machine are recorded, never shown.
#include <functional>
#include <vector>

#include "platform/ui.h"

namespace velkast::sim {

struct MessageBoxShown {
  std::string text;
  std::string title;
  std::uint32_t flags = 0;
  // A quit left in the thread's queue ends a message box at once, before anyone could read it.
  bool endedByQuit = false;
};

class SimUi : public platform::Ui {
 public:
  void messageBox(const std::string& text, const std::string& title, std::uint32_t flags) override {
    if (processDead && processDead()) return;  // a killed process shows nothing more
    shown.push_back({text, title, flags, quitPending && quitPending()});
  }
  std::vector<MessageBoxShown> shown;
  std::function<bool()> quitPending;
  std::function<bool()> processDead;
};

}  // namespace velkast::sim
