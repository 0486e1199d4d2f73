#pragma once
// Shell links on the simulated machine: the COM sequence with its apartment rules, and a small
// deterministic link file written through the simulated file system (so it can be read back and deployed).
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace velkast::sim {

class SimMachine;

class SimShell : public platform::Shell {
 public:
  explicit SimShell(SimMachine& machine) : machine_(machine) {}

  std::expected<void, platform::ShellLinkFailure> saveShellLink(const platform::ShellLinkSpec& shortcut,
                                                                const std::string& path) override;

  // The calling thread's COM state before a call; a multithreaded apartment makes CoInitializeEx refuse
  // the apartment-threaded request (RPC_E_CHANGED_MODE), as Windows does.
  enum class Apartment { None, SingleThreaded, Multithreaded };
  Apartment apartment = Apartment::None;
  int initializations = 0;  // CoInitializeEx successes not yet balanced by CoUninitialize

  // The link file's bytes for a shortcut, and the shortcut back from such bytes.
  static std::string encodeLink(const platform::ShellLinkSpec& shortcut);
  static std::optional<platform::ShellLinkSpec> decodeLink(std::string_view bytes);

 private:
  std::expected<void, platform::ShellLinkFailure> runLinkCalls(const platform::ShellLinkSpec& shortcut,
                                                               const std::string& path);
  SimMachine& machine_;
};

}  // namespace velkast::sim
