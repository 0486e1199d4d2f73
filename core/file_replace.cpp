#include "core/file_replace.h"

#include "core/file_io.h"
#include "platform/files.h"
#include "platform/port.h"
#include "support/win_path.h"

namespace velkast {

Result<std::string> stageFile(const std::string& target, std::string_view content) {
  // Failures read as the system's own message: the staging file's random name tells a technician
  // nothing, and the callers name the file themselves.
  auto created = createUniqueFile(parentPath(target), kInstallTempPrefix);
  if (!created) return fail(systemErrorOf(created.error()));
  TemporaryFile staged(created->second);
  writeSteps steps = writeFlushClose(std::move(created->first), staged.path(), content);
  if (!steps) {
    staged.discard();
    return fail(steps.firstFailure());
  }
  return staged.keep();
}

Status replaceFile(const std::string& source, const std::string& target) {
  namespace f = platform::file;
  if (auto moved = platform::os().files->move(source, target, f::kMoveReplaceExisting | f::kMoveWriteThrough); !moved) {
    return fail(systemError(moved.error()));
  }
  return ok();
}

}  // namespace velkast
