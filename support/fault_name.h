#pragma once
// Unexpected faults (exceptions nothing expected): the readable type name for messages that name one, the
// failure of a step one cut short, and releases that never let one out of a destructor.
#include <exception>
#include <string>
#include <string_view>

#include "support/error.h"

namespace velkast {

// Call only inside a catch block: the demangled type of the current exception ("std::bad_alloc").
std::string currentFaultTypeName();

// Call only inside a catch block: "ACTION: stopped unexpectedly (TYPE)", the failure of one step that an
// unexpected fault cut short, so that the steps after it still run and report.
Error unexpectedFaultIn(std::string_view action);

// The text of a fault caught elsewhere: its what(), or "unknown fault" when it is no std::exception.
std::string faultValue(const std::exception_ptr& fault);

// Runs a release from a destructor or a cleanup. A fault that leaves a destructor ends the process, so a
// fault inside the release goes no further: what it failed to free, Windows frees when the process ends.
template <class Release>
void releaseQuietly(Release&& release) noexcept {
  try {
    release();
  } catch (...) {
  }
}

}  // namespace velkast
