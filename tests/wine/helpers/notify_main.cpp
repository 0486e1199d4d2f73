// Shows Setup's lock warning through the real message-box adapter and waits, as Setup does, until it is
// dismissed (the screenshot test ends the process instead).
#include "core/progress.h"
#include "support/version.h"

int main() {
  velkast::notify(velkast::kProductTitle, "Velkast native Setup is already running for this machine.",
                  velkast::kIconWarning);
  return 0;
}
