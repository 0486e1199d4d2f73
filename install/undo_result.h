#pragma once
// How the rollback's undos report: each failure is added to the transaction's error on a line of its own,
// and an unexpected fault cut short one undo only.
#include <string_view>

#include "support/error.h"
#include "support/fault_name.h"

namespace velkast {

// The transaction's error so far, then the failure on a line of its own.
inline void addFailure(Status& result, const Error& failure) {
  result = fail(result ? failure : Error::join({result.error(), failure}));
}
inline void addFailure(Status& result, const Status& outcome) {
  if (!outcome) addFailure(result, outcome.error());
}

// One undo: its own failure, or the unexpected fault that cut it short, which then reads as its failure.
// Either way the next undo runs.
template <class Undo>
Status attemptUndo(std::string_view action, Undo&& undo) {
  try {
    return undo();
  } catch (...) {
    return fail(unexpectedFaultIn(action));
  }
}

}  // namespace velkast
