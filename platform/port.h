#pragma once
// The platform port: every operating-system effect of Setup goes through one of these interfaces.
// The windows build installs the real adapters (platform/win32), the host build a simulated machine
// (platform/sim).

namespace velkast::platform {

class Process;
class Clock;
class SystemInfo;
class FileSystem;
class Security;
class Registry;
class ServiceManager;
class ChildProcesses;
class Http;
class Shell;
class Ui;
class WindowSystem;

struct Port {
  Process* process = nullptr;
  Clock* clock = nullptr;
  SystemInfo* system = nullptr;
  FileSystem* files = nullptr;
  Security* security = nullptr;
  Registry* registry = nullptr;
  ServiceManager* services = nullptr;
  ChildProcesses* children = nullptr;
  Http* http = nullptr;
  Shell* shell = nullptr;
  Ui* ui = nullptr;
  WindowSystem* windows = nullptr;
};

// The port in use. The windows build starts with the real adapters; a simulated machine installs itself.
Port& os();
void installPort(const Port& port);
// What os() starts with: the real adapters on Windows, nothing on the host until a machine is built.
Port defaultPort();

}  // namespace velkast::platform
