// The command line: the input is the argument list, arguments separated by NUL bytes. What the parser
// accepts, written back in either switch form, must parse to the same options.
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz/fuzz_check.h"

using namespace velkast;

namespace {

std::vector<std::string> split(std::string_view input) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = input.find('\0', start);
    out.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return out;
    start = nul + 1;
  }
}

struct TextSwitch {
  const char* name;
  std::string SetupOptions::*field;
};
const TextSwitch kTexts[] = {{"alias", &SetupOptions::alias},           {"customer", &SetupOptions::customer},
                             {"owner-name", &SetupOptions::ownerName},  {"site", &SetupOptions::site},
                             {"station-number", &SetupOptions::stationNumber}};
struct BoolSwitch {
  const char* name;
  bool SetupOptions::*field;
};
const BoolSwitch kBools[] = {{"pairing-stdin", &SetupOptions::pairingStdin},
                             {"replace-pairing", &SetupOptions::replacePairing},
                             {"silent", &SetupOptions::silent},
                             {"uninstall", &SetupOptions::uninstall},
                             {"version", &SetupOptions::version}};

bool same(const SetupOptions& a, const SetupOptions& b) {
  for (const auto& t : kTexts)
    if (a.*(t.field) != b.*(t.field)) return false;
  for (const auto& f : kBools)
    if (a.*(f.field) != b.*(f.field)) return false;
  return true;
}

// Every option written out; text values as "-name=value" or as "--name" "value".
std::vector<std::string> writeBack(const SetupOptions& options, bool separateValues) {
  std::vector<std::string> out;
  for (const auto& f : kBools) out.push_back(std::string("-") + f.name + (options.*(f.field) ? "=true" : "=0"));
  for (const auto& t : kTexts) {
    if (separateValues) {
      out.push_back(std::string("--") + t.name);
      out.push_back(options.*(t.field));
    } else {
      out.push_back(std::string("-") + t.name + "=" + options.*(t.field));
    }
  }
  out.push_back("trailing-word-ends-the-switches");
  out.push_back("-silent=bogus");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = split(fuzz::bytes(data, size));
  CommandLine parsed = parseCommandLine(arguments);
  switch (parsed.outcome) {
    case CommandLine::Outcome::Rejected:
      fuzz::require(!parsed.error.empty(), "a rejection without a message");
      break;
    case CommandLine::Outcome::HelpRequested:
      break;
    case CommandLine::Outcome::Parsed:
      fuzz::require(parsed.error.empty(), "an accepted command line with a message: " + parsed.error);
      for (bool separate : {false, true}) {
        CommandLine again = parseCommandLine(writeBack(parsed.options, separate));
        fuzz::require(again.outcome == CommandLine::Outcome::Parsed, "written back, rejected: " + again.error);
        fuzz::require(same(again.options, parsed.options), "written back, parsed to other options");
      }
      break;
  }
  return 0;
}
