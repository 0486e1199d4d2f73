#pragma once
// Shell links written through the shell's COM objects.
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace velkast::platform {

struct ShellLinkSpec {
  std::string target;
  std::string arguments;
  std::string workingDirectory;
  std::string description;
  std::string iconPath;
  int iconIndex = 0;
  int showCommand = 1;  // SW_SHOWNORMAL
};

// Which step failed: CoInitializeEx, CoCreateInstance, a method of IShellLinkW, the IPersistFile query, or
// IPersistFile::Save; with its HRESULT.
struct ShellLinkFailure {
  enum class Stage { Initialize, CreateInstance, Method, QueryPersistFile, Save } stage = Stage::Initialize;
  std::int32_t hresult = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::expected<void, ShellLinkFailure> saveShellLink(const ShellLinkSpec& shortcut, const std::string& path) = 0;
};

}  // namespace velkast::platform
