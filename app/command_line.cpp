#include "app/command_line.h"

#include <algorithm>
#include <optional>

#include "support/text.h"

namespace velkast {

namespace {

struct Switch {
  const char* name;
  const char* help;
  bool SetupOptions::*flag = nullptr;
  std::string SetupOptions::*text = nullptr;
};

// Kept in alphabetical order: the usage listing prints them as they stand.
const Switch kSwitches[] = {
    {"alias", "optional computer nickname", nullptr, &SetupOptions::alias},
    {"customer", "optional business name", nullptr, &SetupOptions::customer},
    {"owner-name", "optional business contact name", nullptr, &SetupOptions::ownerName},
    {"pairing-stdin", "read a technician pairing code from stdin during silent setup", &SetupOptions::pairingStdin},
    {"replace-pairing", "archive and replace the previous service enrollment during recovery",
     &SetupOptions::replacePairing},
    {"silent", "install or uninstall without opening the setup window", &SetupOptions::silent},
    {"site", "optional location", nullptr, &SetupOptions::site},
    {"station-number", "optional station number", nullptr, &SetupOptions::stationNumber},
    {"uninstall", "remove the Velkast Windows service and preserve recovery data", &SetupOptions::uninstall},
    {"version", "display the setup version", &SetupOptions::version},
};

std::optional<bool> parseBool(const std::string& value) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue) if (value == t) return true;
  for (const char* f : kFalse) if (value == f) return false;
  return std::nullopt;
}

const Switch* find(const std::string& name) {
  for (const Switch& s : kSwitches) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

CommandLine rejected(std::string message) {
  CommandLine result;
  result.outcome = CommandLine::Outcome::Rejected;
  result.error = std::move(message);
  return result;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a plain word or a lone "-" ends the switches
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return rejected("bad flag syntax: " + arg);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Switch* sw = find(name);
    if (sw == nullptr) {
      if (name == "h" || name == "help") {
        result.outcome = CommandLine::Outcome::HelpRequested;
        return result;
      }
      return rejected("flag provided but not defined: -" + name);
    }
    if (sw->flag != nullptr) {
      bool on = true;
      if (value) {
        auto parsed = parseBool(*value);
        if (!parsed) return rejected("invalid boolean value " + quote(*value) + " for -" + name + ": parse error");
        on = *parsed;
      }
      result.options.*(sw->flag) = on;
    } else {
      if (!value) {
        if (i + 1 >= arguments.size()) return rejected("flag needs an argument: -" + name);
        value = arguments[++i];
      }
      result.options.*(sw->text) = *value;
    }
  }
  return result;
}

std::string usageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const Switch& s : kSwitches) {
    out += "  -";
    out += s.name;
    if (s.text != nullptr) out += " string";
    out += "\n    \t";
    out += s.help;
    out += "\n";
  }
  return out;
}

}  // namespace velkast
