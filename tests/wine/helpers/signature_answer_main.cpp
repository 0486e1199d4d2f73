// The Wine harness's stand-in for PowerShell in the signature check of an approved update (Wine's own
// powershell.exe is a stub that exits 0 whatever it is asked). It checks nothing about signatures: it
// writes down what Setup asked, so a test can compare it, and exits with the answer the test chose.
//   VELKAST_WINE_SIGNATURE_RECORD  where to write what was asked (one "name=value" line each)
//   VELKAST_WINE_SIGNATURE_EXIT    the exit code to answer with; missing or not a number: 1, never a pass
#include <cstdlib>
#include <string>

#include "core/file_io.h"
#include "platform/port.h"
#include "platform/process.h"
#include "support/command_line_text.h"
#include "support/sha256.h"
#include "update/signature_check.h"

namespace {

std::string variable(const char* name) { return velkast::platform::os().process->environmentVariable(name).value_or(""); }

std::string fileLine(const char* name, const std::string& path) {
  auto bytes = velkast::readWholeFile(path);
  return std::string(name) + "=" + path + " " + (bytes ? velkast::sha256Hex(*bytes) : "unreadable") + "\n";
}

}  // namespace

int main() {
  using namespace velkast;
  std::vector<std::string> args = splitCommandLine(platform::os().process->commandLine());
  std::string options;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) options += (options.empty() ? "" : " ") + args[i];
  bool exactScript = args.size() > 1 && args.back() == kSignatureCheckScript;

  std::string record = "program=" + (args.empty() ? std::string() : args.front()) + "\n" +
                       "options=" + options + "\n" + "script=" + (exactScript ? "exact" : "other") + "\n" +
                       fileLine("setup", variable("VELKAST_SETUP_CHECK")) +
                       fileLine("agent", variable("VELKAST_AGENT_CHECK")) +
                       "publisher=" + variable("VELKAST_PUBLISHER_CHECK") + "\n" +
                       "version=" + variable("VELKAST_VERSION_CHECK") + "\n";
  std::string where = variable("VELKAST_WINE_SIGNATURE_RECORD");
  if (where.empty() || !writeWholeFile(where, record)) return 1;

  std::string answer = variable("VELKAST_WINE_SIGNATURE_EXIT");
  char* end = nullptr;
  long code = std::strtol(answer.c_str(), &end, 10);
  if (answer.empty() || *end != '\0') return 1;
  return static_cast<int>(code);
}
