#include "platform/port.h"

namespace velkast::platform {

namespace {
Port& current() {
  static Port port = defaultPort();
  return port;
}
}  // namespace

Port& os() { return current(); }
void installPort(const Port& port) { current() = port; }

}  // namespace velkast::platform
