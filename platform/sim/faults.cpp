#include "platform/sim/faults.h"

#include "platform/sim/fold_case.h"
#include "support/win_path.h"

namespace velkast::sim {

void Faults::inject(std::string call, unsigned nth, WinCode code) {
  std::lock_guard lock(mutex_);
  rules_[std::move(call)].push_back({nth, code, {}, {}});
}

void Faults::inject(std::string call, const FaultAim& aim, unsigned nth, WinCode code) {
  std::lock_guard lock(mutex_);
  rules_[std::move(call)].push_back({nth, code, {}, aim});
}

void Faults::injectUnexpected(std::string call, unsigned nth, std::string text) {
  std::lock_guard lock(mutex_);
  rules_[std::move(call)].push_back({nth, 0, std::move(text), {}});
}

void Faults::injectUnexpected(std::string call, const FaultAim& aim, unsigned nth, std::string text) {
  std::lock_guard lock(mutex_);
  rules_[std::move(call)].push_back({nth, 0, std::move(text), aim});
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

bool Faults::matches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return true;
  const std::string p = caseKey(std::string(pattern)), t = caseKey(std::string(text));
  // Greedy matching with one backtrack point: enough for `*` alone.
  std::size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::optional<WinCode> Faults::use(std::string_view call, std::string_view path, std::string_view source) {
  if (gate) gate();
  std::lock_guard lock(mutex_);
  if (otherProcess_ > 0) return std::nullopt;
  auto counted = counts_.find(call);
  if (counted == counts_.end()) {
    counted = counts_.emplace(std::string(call), 0).first;
    order_.emplace_back(call);
  }
  unsigned n = ++counted->second;
  ++total_;
  if (tracing_) trace_.emplace_back(call);
  // ERROR_PROCESS_ABORTED: nothing in Setup gives this code a meaning of its own.
  if (killed()) return WinCode{1067};
  auto rule = rules_.find(call);
  if (rule == rules_.end()) return std::nullopt;
  const std::string cleanTarget = path.empty() ? std::string() : cleanPath(std::string(path));
  const std::string cleanSource = source.empty() ? std::string() : cleanPath(std::string(source));
  std::optional<WinCode> answer;
  for (Rule& r : rule->second) {
    unsigned count = n;
    if (r.aim) {
      if (!r.aim->path.empty() && (path.empty() || !matches(r.aim->path, cleanTarget))) continue;
      if (!r.aim->source.empty() && (source.empty() || !matches(r.aim->source, cleanSource))) continue;
      count = ++r.seen;
    }
    if (answer || (r.nth != 0 && r.nth != count)) continue;  // every aimed rule counts this use
    if (!r.unexpected.empty()) throw SimulatedFault(r.unexpected);
    answer = r.code;
  }
  return answer;
}

unsigned Faults::uses(std::string_view call) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace velkast::sim
