#pragma once
// The simulated process table: an executable path maps to a scripted program that reads its input, writes
// to its output and error streams, ends with an exit code, and takes virtual run time on the machine's clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace velkast::sim {

class SimMachine;

// What a program was started with.
struct ChildInvocation {
  std::string executable;
  std::string commandLine;
  std::vector<std::string> arguments;  // the command line as the program's runtime splits it, program first
  std::string input;                   // all of standard input; end of file follows
  // The whole environment block, sorted as Windows sorts it (by name, without regard to case).
  std::vector<std::pair<std::string, std::string>> environment;
  std::string workingDirectory;
  std::chrono::milliseconds timeout{0};
  std::uint32_t creationFlags = 0;  // as CreateProcessW was given them
  std::uint32_t startupFlags = 0;
  std::uint16_t showWindow = 0;

  // A variable of the block, its name compared without regard to case.
  std::optional<std::string> variable(std::string_view name) const;
  // Whether the program could show a window: a console program gets a console unless CREATE_NO_WINDOW,
  // a window program shows its first window unless STARTF_USESHOWWINDOW says SW_HIDE.
  bool gotWindow() const;
};

enum class ChildStream { Output, Error };

struct ChildWrite {
  ChildStream stream = ChildStream::Output;
  std::string text;
};

// What a program does in one run.
struct ChildScript {
  std::vector<ChildWrite> writes;  // in the order written
  std::uint32_t exitCode = 0;
  std::chrono::milliseconds runTime{0};
  bool neverEnds = false;
};

// A started run and how it ended.
struct ChildRun : ChildInvocation {
  bool timedOut = false;  // terminated at its time-out
  std::uint32_t exitCode = 0;
};

using ChildProgram = std::function<ChildScript(SimMachine&, const ChildInvocation&)>;

class SimChildProcesses : public platform::ChildProcesses {
 public:
  explicit SimChildProcesses(SimMachine& machine) : machine_(machine) {}

  platform::ChildOutcome runHidden(const platform::ChildRequest& request) override;

  // The executable at `path` runs `program` (its file must exist on the machine to start).
  void setProgram(const std::string& path, ChildProgram program);
  void setProgram(const std::string& path, ChildScript script);
  // Every started run, in order.
  const std::vector<ChildRun>& runs() const { return runs_; }

  // How a program's runtime splits a Windows command line into arguments.
  static std::vector<std::string> splitCommandLine(const std::string& commandLine);

 private:
  static std::string fold(const std::string& text);

  SimMachine& machine_;
  std::map<std::string, ChildProgram> programs_;  // by folded path
  std::vector<ChildRun> runs_;
};

}  // namespace velkast::sim
