#include "platform/sim/child_processes.h"

#include <algorithm>
#include <stdexcept>

#include "platform/sim/fold_case.h"
#include "platform/sim/machine.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast::sim {

namespace {
constexpr WinCode kErrorBadExeFormat = 193;
constexpr WinCode kErrorDirectory = 267;
constexpr std::uint32_t kTerminatedExitCode = 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A name as CompareStringOrdinal compares it without regard to case: upper-cased UTF-16 units.
std::u16string sortKey(const std::string& name) {
  std::u16string key = utf16(name);
  for (char16_t& unit : key) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  return key;
}

// Windows takes a block whose names hold '=' or repeat and reads it differently from what was meant; the
// simulation refuses such a block outright.
bool wellFormed(const std::vector<std::pair<std::string, std::string>>& block) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    const auto& [name, value] = block[i];
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (equalFold(block[j].first, name)) return false;
    }
  }
  return true;
}
}  // namespace

std::optional<std::string> ChildInvocation::variable(std::string_view name) const {
  for (const auto& [key, value] : environment) {
    if (equalFold(key, name)) return value;
  }
  return std::nullopt;
}

bool ChildInvocation::gotWindow() const {
  const bool consoleHidden = (creationFlags & platform::child::kCreateNoWindow) != 0;
  const bool windowHidden =
      (startupFlags & platform::child::kStartfUseShowWindow) != 0 && showWindow == platform::child::kSwHide;
  return !(consoleHidden && windowHidden);
}

std::string SimChildProcesses::fold(const std::string& text) {
  return pathKey(text);
}

std::vector<std::string> SimChildProcesses::splitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // The program name: up to the closing quote, or to the first blank; no escapes.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    std::size_t end = line.find('"', 1);
    program = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    i = end == std::string::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && !isBlank(line[i])) program += line[i++];
  }
  out.push_back(program);
  while (true) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';  // "" inside quotes is one literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (backslashes > 0) {
        argument.append(backslashes, '\\');  // literal: the loop looks at what follows them
      } else {
        argument += line[i++];
      }
    }
    out.push_back(argument);
  }
  return out;
}

void SimChildProcesses::setProgram(const std::string& path, ChildProgram program) {
  programs_[fold(path)] = std::move(program);
}

void SimChildProcesses::setProgram(const std::string& path, ChildScript script) {
  setProgram(path, [script](SimMachine&, const ChildInvocation&) { return script; });
}

platform::ChildOutcome SimChildProcesses::runHidden(const platform::ChildRequest& request) {
  platform::ChildOutcome outcome;
  if (auto injected = machine_.faults.use("CreateProcessW", request.executable)) {
    outcome.startError = *injected;
    return outcome;
  }
  if (!machine_.files.exists(request.executable)) {
    outcome.startError = machine_.files.exists(parentPath(request.executable)) ? kErrorFileNotFound : kErrorPathNotFound;
    return outcome;
  }
  if (!wellFormed(request.environment)) {
    outcome.startError = kErrorInvalidParameter;
    return outcome;
  }
  const SimNode* folder = machine_.files.node(request.workingDirectory);
  if (request.workingDirectory.empty() || folder == nullptr || !folder->directory) {
    outcome.startError = kErrorDirectory;
    return outcome;
  }
  auto program = programs_.find(fold(request.executable));
  if (program == programs_.end()) {
    outcome.startError = kErrorBadExeFormat;
    return outcome;
  }
  ChildInvocation invocation;
  invocation.executable = request.executable;
  invocation.commandLine = request.commandLine;
  invocation.arguments = splitCommandLine(request.commandLine);
  invocation.input = request.input;
  invocation.environment = request.environment;
  std::stable_sort(invocation.environment.begin(), invocation.environment.end(),
                   [](const auto& a, const auto& b) { return sortKey(a.first) < sortKey(b.first); });
  invocation.workingDirectory = request.workingDirectory;
  invocation.timeout = request.timeout;
  invocation.creationFlags = platform::child::kCreationFlags;
  invocation.startupFlags = platform::child::kStartupFlags;
  invocation.showWindow = platform::child::kSwHide;
  runs_.push_back(ChildRun{invocation});
  const std::size_t index = runs_.size() - 1;  // the program may start others

  outcome.started = true;
  ChildScript script = program->second(machine_, invocation);
  if (request.output) {
    for (const ChildWrite& write : script.writes) request.output(write.text);
  }
  // No time-out means waiting for ever, as the real adapter does.
  const bool bounded = request.timeout.count() > 0;
  if (script.neverEnds && !bounded) throw std::logic_error("a never-ending child without a time-out hangs Setup");
  if (bounded && (script.neverEnds || script.runTime > request.timeout)) {
    machine_.clock.advance(request.timeout);
    outcome.timedOut = true;
    outcome.exitCode = kTerminatedExitCode;
  } else {
    machine_.clock.advance(script.runTime);
    outcome.exitCode = script.exitCode;
  }
  runs_[index].timedOut = outcome.timedOut;
  runs_[index].exitCode = outcome.exitCode;
  return outcome;
}

}  // namespace velkast::sim
