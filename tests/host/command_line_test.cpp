/*
 * Feeds argument lists to parseCommandLine and compares the outcome, the options and the error
 * text it returns. Each table row is parsed from scratch, so no option carries over between rows.
 * Options are compared only after the outcome is known to be Parsed, while rejected rows are
 * judged by their message and help requests by the outcome alone. The usage listing is compared as
 * one whole string.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace velkast {
namespace {

using Outcome = CommandLine::Outcome;

// Each row spells out the six compared options, including those left at false or empty, so a
// switch that sets a second one by mistake also fails. In the last row -version does not end
// parsing: the -uninstall after it still counts.
TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    bool silent, uninstall, pairingStdin, version;
    std::string alias, site;
  };
  const Case cases[] = {
      {{}, false, false, false, false, "", ""},
      {{"-silent"}, true, false, false, false, "", ""},
      {{"--silent", "--uninstall"}, true, true, false, false, "", ""},
      {{"-silent=false"}, false, false, false, false, "", ""},
      {{"-silent=T", "-silent=0"}, false, false, false, false, "", ""},  // a later duplicate wins
      {{"-alias", "Front desk", "-site=Main St"}, false, false, false, false, "Front desk", "Main St"},
      {{"-alias", "-silent"}, false, false, false, false, "-silent", ""},  // a text switch takes the next argument
      {{"-alias=a", "-alias=b"}, false, false, false, false, "b", ""},
      {{"-alias="}, false, false, false, false, "", ""},
      {{"setup", "-silent"}, false, false, false, false, "", ""},  // parsing stops at a plain word
      {{"-", "-silent"}, false, false, false, false, "", ""},      // a lone dash is not a switch
      {{"--", "-silent"}, false, false, false, false, "", ""},
      {{"-pairing-stdin", "-version"}, false, false, true, true, "", ""},
      {{"-version", "-uninstall", "-owner-name", "x"}, false, true, false, true, "", ""},
  };
  for (const Case& c : cases) {
    CommandLine parsed = parseCommandLine(c.args);
    // front() on an empty vector is undefined, and the first row has no arguments.
    std::string shown = c.args.empty() ? "(none)" : c.args.front();
    ASSERT_EQ(parsed.outcome, Outcome::Parsed) << shown << ": " << parsed.error;
    EXPECT_EQ(parsed.options.silent, c.silent) << shown;
    EXPECT_EQ(parsed.options.uninstall, c.uninstall) << shown;
    EXPECT_EQ(parsed.options.pairingStdin, c.pairingStdin) << shown;
    EXPECT_EQ(parsed.options.version, c.version) << shown;
    EXPECT_EQ(parsed.options.alias, c.alias) << shown;
    EXPECT_EQ(parsed.options.site, c.site) << shown;
  }
}

// Messages are compared in full, since the wording is part of the contract. A valid switch before
// a bad one does not help, as the row with -version shows. A quoted value is escaped in the
// message, so "x" appears with a backslash before each quote.
TEST(CommandLine, RejectedFormsSayWhy) {
  struct Case { std::vector<std::string> args; std::string error; };
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"-version", "-bogus"}, "flag provided but not defined: -bogus"},
      {{"-silent=yes"}, "invalid boolean value \"yes\" for -silent: parse error"},
      {{"-silent=\"x\""}, "invalid boolean value \"\\\"x\\\"\" for -silent: parse error"},
      {{"-alias"}, "flag needs an argument: -alias"},
      {{"---silent"}, "bad flag syntax: ---silent"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    CommandLine parsed = parseCommandLine(c.args);
    // Needs at least one argument in each row; a row for an empty list would have to guard front()
    // as the test above does.
    EXPECT_EQ(parsed.outcome, Outcome::Rejected) << c.args.front();
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(CommandLine, HelpIsNotAnError) {
  // The form -h=1 shows that an attached value still counts as a help request.
  for (const char* arg : {"-h", "-help", "--help", "-h=1"}) {
    EXPECT_EQ(parseCommandLine({arg}).outcome, Outcome::HelpRequested) << arg;
  }
}

// The listing is in alphabetical order. Switches that take text are marked "string", on/off
// switches have no mark, and each description follows on its own line after four spaces and a tab.
// A new or reworded switch must be changed here too.
TEST(CommandLine, UsageListing) {
  EXPECT_EQ(usageText("C:\\Setup.exe"),
            "Usage of C:\\Setup.exe:\n"
            "  -alias string\n    \toptional computer nickname\n"
            "  -customer string\n    \toptional business name\n"
            "  -owner-name string\n    \toptional business contact name\n"
            "  -pairing-stdin\n    \tread a technician pairing code from stdin during silent setup\n"
            "  -replace-pairing\n    \tarchive and replace the previous service enrollment during recovery\n"
            "  -silent\n    \tinstall or uninstall without opening the setup window\n"
            "  -site string\n    \toptional location\n"
            "  -station-number string\n    \toptional station number\n"
            "  -uninstall\n    \tremove the Velkast Windows service and preserve recovery data\n"
            "  -version\n    \tdisplay the setup version\n");
}

}  // namespace
}  // namespace velkast
