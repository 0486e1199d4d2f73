#pragma once
// Shell links through the shell's COM objects (IShellLinkW, IPersistFile).
#include "platform/shell.h"

namespace velkast::win32 {

class WinShell : public platform::Shell {
 public:
  std::expected<void, platform::ShellLinkFailure> saveShellLink(const platform::ShellLinkSpec& shortcut,
                                                                const std::string& path) override;
};

}  // namespace velkast::win32
