#pragma once
// Fault injection: any port call of the simulated machine can be made to fail with a chosen code.
#include <cstdint>
#include <functional>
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

// Which uses of a call a rule aims at, besides the call's name. Patterns compare without regard to letter
// case and `*` stands for any run of characters, backslashes included; an empty pattern matches anything.
struct FaultAim {
  std::string path;    // the path the call acts on (for MoveFileExW: the new name)
  std::string source;  // MoveFileExW only: the existing name
};

class Faults {
 public:
  // The `nth` use (1-based) of `call` fails with `code`. nth 0 fails every use.
  void inject(std::string call, unsigned nth, WinCode code);
  // The same, counting only the uses aimed as `aim` says, from now on.
  void inject(std::string call, const FaultAim& aim, unsigned nth, WinCode code);
  // The next use of `call` fails.
  void injectNext(const std::string& call, WinCode code) { inject(call, uses(call) + 1, code); }
  // The `nth` use of `call` raises an unexpected fault with this text.
  void injectUnexpected(std::string call, unsigned nth, std::string text);
  void injectUnexpected(std::string call, const FaultAim& aim, unsigned nth, std::string text);
  void clear();
  // Counts one use of `call` and answers the code it must fail with, if any. Calls are named after the
  // Windows function they stand for ("CreateDirectoryW", "MoveFileExW", ...); calls on files name the
  // path they act on, so that aimed rules can see it.
  std::optional<WinCode> use(std::string_view call, std::string_view path = {}, std::string_view source = {});
  // Called first by every use, outside the rules' lock.
  std::function<void()> gate;
  unsigned uses(std::string_view call) const;
  // Every call name used so far, in first-use order; the rollback sweep walks these.
  const std::vector<std::string>& callOrder() const { return order_; }
  // Uses of every call together since the machine was built.
  std::uint64_t totalUses() const { return total_; }
  // From now on every use is written down, in order; a sweep reads what followed a fault.
  void startTrace() { tracing_ = true; }
  const std::vector<std::string>& trace() const { return trace_; }

  // Setup's process dies once `totalUses` passes `uses`: from then on every call fails without touching
  // the machine, so the machine stays as the dead process left it. Resume for the next process.
  void killAfter(std::uint64_t uses) { killAfter_ = uses; }
  void resume() { killAfter_.reset(); }
  bool killed() const { return killAfter_ && total_ > *killAfter_; }

  // While held, calls are another process's (the agent's twin): Setup's faults neither count nor hit them.
  class OtherProcess {
   public:
    explicit OtherProcess(Faults& faults) : faults_(faults) { ++faults_.otherProcess_; }
    ~OtherProcess() { --faults_.otherProcess_; }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

   private:
    Faults& faults_;
  };

  // `*` matches any run of characters; letter case is ignored.
  static bool matches(std::string_view pattern, std::string_view text);

 private:
  struct Rule {
    unsigned nth;
    WinCode code;
    std::string unexpected;
    std::optional<FaultAim> aim;
    unsigned seen = 0;  // aimed uses so far
  };
  // The wizard's worker and window thread both call into the machine.
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Rule>, std::less<>> rules_;
  std::map<std::string, unsigned, std::less<>> counts_;
  std::vector<std::string> order_;
  std::vector<std::string> trace_;
  bool tracing_ = false;
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> killAfter_;
  int otherProcess_ = 0;
};

}  // namespace velkast::sim
