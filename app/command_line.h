#pragma once
// Setup's switches and the parser that reads them.
#include <string>
#include <vector>

namespace velkast {

struct SetupOptions {
  bool uninstall = false;
  bool silent = false;
  bool pairingStdin = false;
  bool replacePairing = false;
  bool version = false;
  std::string alias;
  std::string stationNumber;
  std::string customer;
  std::string site;
  std::string ownerName;
};

struct CommandLine {
  enum class Outcome { Parsed, HelpRequested, Rejected };
  Outcome outcome = Outcome::Parsed;
  SetupOptions options;
  std::string error;  // the parser's message when rejected
};

// Parses the arguments that follow the executable's name.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);
// "Usage of PROGRAM:" and every switch with its help text, in alphabetical order.
std::string usageText(const std::string& program);

}  // namespace velkast
