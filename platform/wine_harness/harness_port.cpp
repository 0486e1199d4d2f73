#include "platform/wine_harness/harness_port.h"

#include "platform/wine_harness/harness_children.h"
#include "platform/wine_harness/harness_files.h"
#include "platform/wine_harness/harness_process.h"
#include "platform/wine_harness/harness_security.h"
#include "platform/wine_harness/harness_services.h"

namespace velkast::wineharness {

platform::Port harnessPort() {
  static HarnessProcess process;
  static HarnessFileSystem files;
  static HarnessSecurity security;
  static HarnessServiceManager services;
  static HarnessChildProcesses children;
  platform::Port port = platform::defaultPort();
  port.process = &process;
  port.files = &files;
  port.security = &security;
  port.services = &services;
  port.children = &children;
  return port;
}

}  // namespace velkast::wineharness
