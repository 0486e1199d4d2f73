#include "platform/sim/faults.h"

namespace velkast::sim {

void Faults::inject(std::string call, unsigned nth, WinCode code) {
  std::lock_guard lock(mutex_);
  rules_[std::move(call)].push_back({nth, code, {}});
}

void Faults::injectUnexpected(std::string call, unsigned nth, std::string text) {
  std::lock_guard lock(mutex_);
  rules_[std::move(call)].push_back({nth, 0, std::move(text)});
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<WinCode> Faults::use(std::string_view call) {
  std::lock_guard lock(mutex_);
  auto counted = counts_.find(call);
  if (counted == counts_.end()) {
    counted = counts_.emplace(std::string(call), 0).first;
    order_.emplace_back(call);
  }
  unsigned n = ++counted->second;
  ++total_;
  // ERROR_PROCESS_ABORTED: nothing in Setup gives this code a meaning of its own.
  if (killed()) return WinCode{1067};
  auto rule = rules_.find(call);
  if (rule == rules_.end()) return std::nullopt;
  for (const Rule& r : rule->second) {
    if (r.nth != 0 && r.nth != n) continue;
    if (!r.unexpected.empty()) throw SimulatedFault(r.unexpected);
    return r.code;
  }
  return std::nullopt;
}

unsigned Faults::uses(std::string_view call) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace velkast::sim
