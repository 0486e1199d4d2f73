#pragma once
// The port of the Wine harness build: the real adapters, with the stand-ins for what Wine lacks.
#include "platform/port.h"

namespace velkast::wineharness {

platform::Port harnessPort();

}  // namespace velkast::wineharness
