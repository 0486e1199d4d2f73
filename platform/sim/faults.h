#pragma once
// Fault injection: any port call of the simulated machine can be made to fail with a chosen code.
// Calls may come from the wizard's worker and window threads at once: the table has its own lock.
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace velkast::sim {

// An unexpected fault raised inside a port call, as a crash deep in Windows code would reach Setup.
class SimulatedFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Faults {
 public:
  // The `nth` use (1-based) of `call` fails with `code`. nth 0 fails every use.
  void inject(std::string call, unsigned nth, WinCode code);
  // The next use of `call` fails.
  void injectNext(const std::string& call, WinCode code) { inject(call, uses(call) + 1, code); }
  // The `nth` use of `call` raises an unexpected fault with this text.
  void injectUnexpected(std::string call, unsigned nth, std::string text);
  void clear();
  // Counts one use of `call` and answers the code it must fail with, if any. Calls are named after the
  // Windows function they stand for ("CreateDirectoryW", "MoveFileExW", ...).
  std::optional<WinCode> use(std::string_view call);
  unsigned uses(std::string_view call) const;
  // Every call name used so far, in first-use order; the rollback sweep walks these.
  const std::vector<std::string>& callOrder() const { return order_; }
  // Uses of every call together since the machine was built.
  std::uint64_t totalUses() const { return total_; }

  // Setup's process dies once `totalUses` passes `uses`: from then on every call fails without touching
  // the machine, so the machine stays as the dead process left it. Resume for the next process.
  void killAfter(std::uint64_t uses) { killAfter_ = uses; }
  void resume() { killAfter_.reset(); }
  bool killed() const { return killAfter_ && total_ > *killAfter_; }

 private:
  struct Rule { unsigned nth; WinCode code; std::string unexpected; };
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Rule>, std::less<>> rules_;
  std::map<std::string, unsigned, std::less<>> counts_;
  std::vector<std::string> order_;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> killAfter_;
};

}  // namespace velkast::sim
