#include "core/log_writer.h"

#include <cstdarg>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/port.h"
#include "support/text.h"
#include "support/time_format.h"

namespace velkast {

void LogWriter::log(std::string_view message) {
  std::string entry = logTimestamp(platform::os().clock->now());
  entry += ' ';
  entry += message;
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  // One write per entry: the file is opened for appending, so entries never interleave.
  (void)platform::os().files->write(file_, entry.data(), entry.size());
}

void LogWriter::logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  log(text);
}

}  // namespace velkast
