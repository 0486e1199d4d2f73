#include "install/shortcuts.h"


#include "core/file_io.h"
#include "core/path_security.h"
#include "platform/files.h"
#include "platform/port.h"
#include "platform/shell.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast {

namespace {

namespace f = platform::file;

platform::FileSystem& fs() { return *platform::os().files; }

Error shortcutError(const platform::ShellLinkFailure& failure) {
  const auto code = static_cast<WinCode>(failure.hresult);
  using Stage = platform::ShellLinkFailure::Stage;
  switch (failure.stage) {
    case Stage::Initialize: return Error(format("initialize Windows shortcuts (0x%08X)", code), code);
    case Stage::CreateInstance: return Error(format("create a Windows shortcut (0x%08X)", code), code);
    default: return Error(format("Windows shortcut operation failed (0x%08X)", code), code);
  }
}

// The folder and every missing parent; what already exists is left for the ordinary-folder check.
Status createFolderTree(const std::string& path) {
  if (fs().attributes(path)) return ok();
  const std::string parent = parentPath(path);
  if (parent != path) {
    if (auto made = createFolderTree(parent); !made) return made;
  }
  auto created = fs().createDirectory(path, nullptr);
  if (!created && created.error() != kErrorAlreadyExists) return fail(fileError("mkdir", path, created.error()));
  return ok();
}

// An empty file under a fresh ".velkast-link-*.lnk" name in the folder, created exclusively and closed.
Result<std::string> createEmptyLinkFile(const std::string& folder) {
  auto created = createUniqueFile(folder, kShortcutTempPrefix, ".lnk");
  if (!created) return fail(created.error());
  TemporaryFile temp(created->second);
  FileHandle file = std::move(created->first);
  if (auto closed = file.close(); !closed) {
    temp.discard();
    return fail(fileError("close", temp.path(), closed.error()));
  }
  return temp.keep();
}

// The link's bytes, made in a temporary file that never outlives this call.
Result<std::string> makeLinkBytes(const std::string& folder, const std::string& target, const std::string& arguments,
                                  const std::string& description) {
  auto created = createEmptyLinkFile(folder);
  if (!created) return fail(created.error());
  TemporaryFile temp(*created);
  if (auto made = createShortcut(temp.path(), target, arguments, description); !made) {
    temp.discard();
    return fail(made.error());
  }
  auto bytes = readWholeFile(temp.path());
  temp.discard();
  return bytes;
}

}  // namespace

const std::vector<shortcutRow>& shortcutTable() {
  using T = shortcutRow::Target;
  static const std::vector<shortcutRow> rows = {
      {"Velkast QEL Settings.lnk", T::Agent, "--service-settings", "Open the local Velkast support and maintenance panel"},
      {"Repair Velkast QEL.lnk", T::Setup, "", "Repair Velkast support and preserve its device identity"},
      {"Uninstall Velkast QEL.lnk", T::Setup, "--uninstall", "Remove the Velkast Windows service; preserve recovery data"},
  };
  return rows;
}

Status createShortcut(const std::string& linkPath, const std::string& target, const std::string& arguments,
                      const std::string& description) {
  platform::ShellLinkSpec shortcut;
  shortcut.target = target;
  shortcut.arguments = arguments;
  shortcut.workingDirectory = parentPath(target);
  shortcut.description = description;
  shortcut.iconPath = target;
  shortcut.iconIndex = 0;
  shortcut.showCommand = 1;
  auto saved = platform::os().shell->saveShellLink(shortcut, linkPath);
  if (!saved) return fail(shortcutError(saved.error()));
  return ok();
}

Status placeShortcuts(const installPaths& paths, std::vector<changedFile>& journal) {
  // The Start-menu folder is created inside the common Programs folder: never through a link planted there.
  const std::string parent = parentPath(paths.programs);
  if (fs().attributes(parent)) {
    if (auto ordinary = requireOrdinaryDirectory(parent); !ordinary) return ordinary;
  }
  if (auto made = createFolderTree(paths.programs); !made) return made;
  if (auto ordinary = requireOrdinaryDirectory(paths.programs); !ordinary) return ordinary;
  for (const shortcutRow& row : shortcutTable()) {
    const std::string& target = row.target == shortcutRow::Target::Agent ? paths.agent : paths.setup;
    auto bytes = makeLinkBytes(paths.programs, target, row.arguments, row.description);
    if (!bytes) return fail(bytes.error());
    auto deployed = deployFile(joinPath(paths.programs, {row.fileName}), *bytes);
    if (!deployed) return fail(deployed.error());
    journal.push_back(*deployed);
  }
  return ok();
}

}  // namespace velkast
