// Velkast-QEL-Agent.exe: the sample agent that Setup carries and installs as the VelkastQEL service.
#include <windows.h>
#include <shellapi.h>

#include <set>
#include <string>
#include <vector>

#include "agent_files.h"
#include "agent_service.h"
#include "settings_window.h"
#include "standard_streams.h"
#include "station_commands.h"

namespace {

const char* const kUsage =
    "Usage: Velkast-QEL-Agent.exe --service\n"
    "       Velkast-QEL-Agent.exe --initialize-service --setup-details-stdin [--manual-enrollment]\n"
    "       Velkast-QEL-Agent.exe --pair-service-stdin [--replace-pairing]\n"
    "       Velkast-QEL-Agent.exe --service-settings\n"
    "       Velkast-QEL-Agent.exe --version\n";

// Leaves out the program name at index 0. If Windows cannot split the command line, the list is
// null and the empty result leads to the usage text.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; list && i < count; ++i) out.push_back(agent::toUtf8(list[i]));
  LocalFree(list);
  return out;
}

int usage() {
  agent::writeStandardError(kUsage);
  return 2;
}

// Runs a command that prints one line on success and its failure otherwise.
template <class Command>
int report(Command command) {
  // The command runs inside the try, so an AgentFailure or a JSON library error in it becomes one
  // line and exit code 1. Failures go to standard output, as the success line does; the usage text
  // goes to standard error with code 2.
  try {
    agent::writeStandardOutput(command());
    return 0;
  } catch (const agent::AgentFailure& e) {
    agent::writeStandardOutput(std::string("Velkast QEL agent: ") + e.what() + "\n");
    return 1;
  } catch (const nlohmann::json::exception& e) {
    agent::writeStandardOutput(std::string("Velkast QEL agent: ") + e.what() + "\n");
    return 1;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args = arguments();
  std::set<std::string> given(args.begin(), args.end());
  // The set drops duplicates, so a repeated argument shows as a difference in size: "--version
  // --version" gives 2 arguments but 1 entry, and is refused.
  if (given.size() != args.size() || args.empty()) return usage();
  // True when the required arguments are all present and nothing else is given but optional ones,
  // in any order. With --pair-service-stdin required and --replace-pairing optional, an added
  // --version fails the second loop.
  auto exactly = [&](std::set<std::string> required, std::set<std::string> optional) {
    for (const auto& r : required) {
      if (!given.count(r)) return false;
    }
    for (const auto& a : given) {
      if (!required.count(a) && !optional.count(a)) return false;
    }
    return true;
  };

  if (exactly({"--version"}, {})) {
    agent::writeStandardOutput("23.0.0\n");
    return 0;
  }
  if (exactly({"--service"}, {})) return agent::runService();
  if (exactly({"--service-settings"}, {})) return agent::showSettingsWindow(instance);
  if (exactly({"--initialize-service", "--setup-details-stdin"}, {"--manual-enrollment"})) {
    bool manual = given.count("--manual-enrollment") != 0;
    return report([manual] { return agent::initializeService(manual); });
  }
  if (exactly({"--pair-service-stdin"}, {"--replace-pairing"})) {
    bool replace = given.count("--replace-pairing") != 0;
    return report([replace] { return agent::pairService(replace); });
  }
  return usage();
}
