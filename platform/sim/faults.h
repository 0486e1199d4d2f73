#pragma once
// Fault injection: any port call of the simulated machine can be made to fail with a chosen code.
#include <map>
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

 private:
  struct Rule { unsigned nth; WinCode code; std::string unexpected; };
  std::map<std::string, std::vector<Rule>, std::less<>> rules_;
  std::map<std::string, unsigned, std::less<>> counts_;
  std::vector<std::string> order_;
};

}  // namespace velkast::sim
