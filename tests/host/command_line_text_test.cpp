/*
 * Tests splitting a command line into arguments and the reverse, quoting and joining arguments
 * into a line. Splitting is checked against a shared case table in both narrow and UTF-16 form.
 * Joining is checked by splitting its result again, first with fixed awkward arguments and then
 * with random ones, and the exact quoted text is pinned for a few cases.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/command_line_text.h"
#include "support/text.h"
#include "tests/command_line_cases.h"

namespace velkast {
namespace {

TEST(CommandLineText, SplitsByWindowsRules) {
  for (const auto& c : testing::commandLineCases()) {
    EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
    // The same line as UTF-16 gives the same arguments.
    std::u16string wide = utf16(c.line);
    // The last unit utf16() returns is not part of the line; left in place it would be read as
    // text of the last argument.
    wide.pop_back();
    std::vector<std::string> narrowed;
    for (const std::u16string& argument : splitCommandLine(std::u16string_view(wide))) narrowed.push_back(utf8(argument));
    EXPECT_EQ(narrowed, c.arguments) << c.line;
  }
}

// Nothing in gives an empty list, not a list holding one empty program name.
TEST(CommandLineText, EmptyLineNamesNoProgram) {
  EXPECT_TRUE(splitCommandLine(std::string_view()).empty());
  EXPECT_TRUE(splitCommandLine(std::u16string_view()).empty());
}

TEST(CommandLineText, QuotedArgumentsSplitBackUnchanged) {
  const std::vector<std::string> fixed = {"",       " ",     "a b",      "\"",       "\\",        "\\\"",  "a\\",
                                          "a\\\\",  "\"\"",  "\t",       "x\ny",     "C:\\Dir\\", "-alias", "Caf\xc3\xa9 \xe4\xb8\xad",
                                          "\\\\\"", "a\"\"b", "\"a b\"", "trailing\\ "};
  EXPECT_EQ(splitCommandLine(joinCommandLine("C:\\Program Files\\Setup.exe", fixed)),
            [&] {
              std::vector<std::string> all = {"C:\\Program Files\\Setup.exe"};
              all.insert(all.end(), fixed.begin(), fixed.end());
              return all;
            }());
  // Random arguments over the characters the rules look at.
  std::mt19937 random(29);
  const std::string alphabet = "\"\\ \tab\n\v";
  for (int round = 0; round < 2000; ++round) {
    // Zero to four arguments of zero to seven characters, so empty lists and empty arguments come
    // up too.
    std::vector<std::string> arguments(random() % 5);
    for (std::string& argument : arguments) {
      for (std::size_t n = random() % 8; n > 0; --n) argument += alphabet[random() % alphabet.size()];
    }
    std::vector<std::string> expected = {"prog"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(splitCommandLine(joinCommandLine("prog", arguments)), expected) << joinCommandLine("prog", arguments);
  }
}

// Backslashes are doubled only in front of a quote or at the end of a quoted argument. In the path
// with a space, just the last backslash is doubled, so that it does not escape the closing quote.
// In the last case the one backslash before a quote becomes three: two for itself and one for the
// quote.
TEST(CommandLineText, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(quoteCommandLineArgument("-silent"), "-silent");
  EXPECT_EQ(quoteCommandLineArgument("C:\\a\\b"), "C:\\a\\b");
  EXPECT_EQ(quoteCommandLineArgument(""), "\"\"");
  EXPECT_EQ(quoteCommandLineArgument("Front desk"), "\"Front desk\"");
  EXPECT_EQ(quoteCommandLineArgument("C:\\Temp\\ x\\"), "\"C:\\Temp\\ x\\\\\"");
  EXPECT_EQ(quoteCommandLineArgument("say \\\"hi\""), "\"say \\\\\\\"hi\\\"\"");
}

}  // namespace
}  // namespace velkast
