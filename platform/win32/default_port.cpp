// The port the windows build starts with: the real adapters.
#include "platform/port.h"
#include "platform/win32/child_processes.h"
#include "platform/win32/clock.h"
#include "platform/win32/file_system.h"
#include "platform/win32/http.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/services.h"
#include "platform/win32/shell.h"
#include "platform/win32/system_info.h"
#include "platform/win32/ui.h"
#include "platform/win32/window.h"

namespace velkast::platform {

// The adapters are function-local statics: built on the first call, shared by each later one, and
// destroyed when the program exits. Every returned Port therefore points at the same objects,
// which a caller must not delete or use once static destruction has reached them. A new adapter
// needs the same static storage, since a plain local would leave its pointer dangling after the
// return.
Port defaultPort() {
  static win32::WinProcess process;
  static win32::WinClock clock;
  static win32::WinSystemInfo system;
  static win32::WinFileSystem files;
  static win32::WinSecurity security;
  static win32::WinUi ui;
  Port port;
  port.process = &process;
  port.clock = &clock;
  port.system = &system;
  port.files = &files;
  port.security = &security;
  port.ui = &ui;
  static win32::WinHttp http; port.http = &http;
  static win32::WinShell shell; port.shell = &shell;
  static win32::WinRegistry registry; port.registry = &registry;
  static win32::WinServiceManager services; port.services = &services;
  static win32::WinChildProcesses children; port.children = &children;
  static win32::WinWindowSystem windows; port.windows = &windows;
  return port;
}

}  // namespace velkast::platform
