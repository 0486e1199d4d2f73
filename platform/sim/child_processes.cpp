#include "platform/sim/child_processes.h"

#include <stdexcept>

#include "platform/sim/fold_case.h"
#include "platform/sim/machine.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast::sim {

namespace {
constexpr WinCode kErrorBadExeFormat = 193;
constexpr std::uint32_t kTerminatedExitCode = 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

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
  invocation.environment = machine_.process.environment;
  invocation.addedEnvironment = request.extraEnvironment;
  for (const auto& [name, value] : request.extraEnvironment) {
    std::erase_if(invocation.environment, [&](const auto& entry) { return equalFold(entry.first, name); });
    invocation.environment[name] = value;
  }
  invocation.workingDirectory = request.workingDirectory;
  invocation.timeout = request.timeout;
  invocation.outputLimit = request.outputLimit;
  runs_.push_back(ChildRun{invocation});
  const std::size_t index = runs_.size() - 1;  // the program may start others

  outcome.started = true;
  ChildScript script = program->second(machine_, invocation);
  for (const ChildWrite& write : script.writes) outcome.output += write.text;
  if (request.outputLimit != 0 && outcome.output.size() > request.outputLimit) outcome.output.resize(request.outputLimit);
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
