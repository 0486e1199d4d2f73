#include "install/file_journal.h"

#include <optional>

#include "core/file_io.h"
#include "platform/files.h"
#include "platform/port.h"
#include "support/fault_name.h"
#include "support/win_path.h"

namespace velkast {

namespace {

namespace f = platform::file;

platform::FileSystem& fs() { return *platform::os().files; }

bool isGone(WinCode code) { return code == kErrorFileNotFound || code == kErrorPathNotFound; }

// Staging and replace failures read as the system's own message: the staging file's random name tells a
// technician nothing, and the callers name the file themselves.
Error systemErrorOf(const Error& error) { return error.code() ? systemError(*error.code()) : error; }

// The existing file is copied to its backup one piece at a time, so that however large it has grown only
// one piece is ever held in memory.
constexpr std::size_t kBackupPiece = std::size_t{1} << 20;

// The backup's path; nothing when the file is gone by now.
Result<std::optional<std::string>> backUpExisting(const std::string& target) {
  auto source = openFile(target, platform::OpenSpec{f::kGenericRead, f::kShareRead | f::kShareWrite, f::kOpenExisting,
                                                    f::kAttributeNormal});
  if (!source) {
    if (isNotFound(source.error())) return std::optional<std::string>();
    return fail(Error::wrap("read the existing file", source.error()));
  }
  auto created = createUniqueFile(parentPath(target), kInstallTempPrefix);
  if (!created) return fail(Error::wrap("save the existing file", systemErrorOf(created.error())));
  TemporaryFile copy(created->second);
  FileHandle file = std::move(created->first);  // closed before the temporary file is deleted
  auto abandon = [&](const char* action, const Error& cause) -> Result<std::optional<std::string>> {
    file.reset();
    copy.discard();
    return fail(Error::wrap(action, cause));
  };
  for (;;) {
    auto piece = readUpTo(*source, target, kBackupPiece);
    if (!piece) return abandon("read the existing file", piece.error());
    if (piece->empty()) break;
    if (auto written = writeAll(file, copy.path(), *piece); !written) {
      return abandon("save the existing file", systemErrorOf(written.error()));
    }
  }
  source->reset();  // read to the end: a failed close loses nothing
  if (auto flushed = fs().flush(file.get()); !flushed) {
    return abandon("save the existing file", systemError(flushed.error()));
  }
  if (auto closed = file.close(); !closed) {
    copy.discard();
    return fail(Error::wrap("save the existing file", systemError(closed.error())));
  }
  return std::optional<std::string>(copy.keep());
}

}  // namespace

Result<std::string> stageFile(const std::string& target, std::string_view content) {
  auto created = createUniqueFile(parentPath(target), kInstallTempPrefix);
  if (!created) return fail(systemErrorOf(created.error()));
  TemporaryFile staged(created->second);
  FileHandle file = std::move(created->first);  // closed before the temporary file is deleted
  if (auto written = writeAll(file, staged.path(), content); !written) {
    file.reset();
    staged.discard();
    return fail(systemErrorOf(written.error()));
  }
  if (auto flushed = fs().flush(file.get()); !flushed) {
    file.reset();
    staged.discard();
    return fail(systemError(flushed.error()));
  }
  if (auto closed = file.close(); !closed) {
    staged.discard();
    return fail(systemError(closed.error()));
  }
  return staged.keep();
}

Status replaceFile(const std::string& source, const std::string& target) {
  if (auto moved = fs().move(source, target, f::kMoveReplaceExisting | f::kMoveWriteThrough); !moved) {
    return fail(systemError(moved.error()));
  }
  return ok();
}

Result<changedFile> deployFile(const std::string& target, std::string_view content) {
  auto status = fs().statusNoFollow(target);
  if (status && !status->isRegularFile()) {
    return fail("the existing installation item is not a regular file: " + target);
  }
  if (!status && !isGone(status.error())) return fail(fileError("GetFileAttributesEx", target, status.error()));

  changedFile entry{target, "", false};
  std::optional<TemporaryFile> backup;
  if (status) {
    auto saved = backUpExisting(target);
    if (!saved) return fail(saved.error());
    if (*saved) {
      entry.existed = true;
      backup.emplace(**saved);
    }
  }

  auto staged = stageFile(target, content);
  if (!staged) {
    if (backup) backup->discard();
    return fail(staged.error());
  }
  TemporaryFile stagedFile(*staged);
  if (auto replaced = replaceFile(*staged, target); !replaced) {
    if (backup) backup->discard();
    stagedFile.discard();
    return fail(replaced.error());
  }
  stagedFile.keep();  // it is the target now
  if (backup) entry.backup = backup->keep();
  return entry;
}

Status rollbackFiles(const std::vector<changedFile>& journal) {
  std::vector<Error> failures;
  for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
    const std::string action = (entry->existed ? "restore " : "remove ") + baseName(entry->path);
    // A fault in one entry is that entry's failure; the entries before it are still undone.
    try {
      if (entry->existed) {
        if (auto restored = replaceFile(entry->backup, entry->path); !restored) {
          failures.push_back(Error::wrap(action, restored.error()));
        }
        continue;
      }
      auto removed = fs().remove(entry->path);
      if (!removed && !isGone(removed.error())) {
        failures.push_back(Error::wrap(action, fileError("remove", entry->path, removed.error())));
      }
    } catch (...) {
      failures.push_back(unexpectedFaultIn(action));
    }
  }
  if (failures.empty()) return ok();
  return fail(Error::join(failures));
}

}  // namespace velkast
