#pragma once
// Named progress steps, the support report and message boxes.
#include <functional>
#include <string>

#include "core/session.h"
#include "support/error.h"

namespace velkast {

using ProgressCallback = std::function<void(const std::string&)>;

inline constexpr std::size_t kReportLogTail = 49152;
inline constexpr std::uint32_t kIconError = 16;
inline constexpr std::uint32_t kIconWarning = 48;

// Records the step in the session and the log, then tells the callback (on the calling thread).
void step(setupSession& session, const std::string& name, const ProgressCallback& progress = nullptr);

// Writes the support report for a failure; returns the path to name to the user (the Desktop report, or the
// setup log when the Desktop could not be written).
std::string report(const setupSession& session, const Error& error);

struct DesktopReportResult {
  std::string path;  // empty when the Desktop folder could not be found
  Status written;
};
// Writes the text as the report file on the Desktop of the account running Setup.
DesktopReportResult desktopReport(const std::string& text);

// A message box with no owner window.
void notify(const std::string& title, const std::string& text, std::uint32_t flags);

}  // namespace velkast
