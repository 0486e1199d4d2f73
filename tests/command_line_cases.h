#pragma once
// Whole command lines and the arguments Windows' rules give for them: the host test checks
// splitCommandLine against this table, the Wine test checks CommandLineToArgvW and splitCommandLine alike.
// UTF-8; the first argument is the program name.
#include <string>
#include <vector>

namespace velkast::testing {

struct CommandLineCase {
  std::string line;
  std::vector<std::string> arguments;
};

inline const std::vector<CommandLineCase>& commandLineCases() {
  static const std::vector<CommandLineCase> cases = {
      // The program name: quoted up to the next quote whatever it holds, else up to the first blank.
      {R"("C:\Program Files\Setup.exe" -silent)", {R"(C:\Program Files\Setup.exe)", "-silent"}},
      {R"(C:\Setup.exe -alias "Front desk")", {R"(C:\Setup.exe)", "-alias", "Front desk"}},
      {R"("C:\dir\"x y)", {R"(C:\dir\)", "x", "y"}},  // no escape in the name
      {R"("a b"c d)", {"a b", "c", "d"}},                // arguments begin right after the closing quote
      {R"("C:\Setup.exe"-silent)", {R"(C:\Setup.exe)", "-silent"}},
      {R"(a"b c" d)", {"a\"b", "c d"}},  // an unquoted name ends at a blank, quotes and all
      {"\"unterminated name", {"unterminated name"}},
      {"\"", {""}},
      {" -silent", {"", "-silent"}},  // a leading blank: an empty name
      {"\t\tx", {"", "x"}},
      {"prog\tx", {"prog", "x"}},
      {"prog", {"prog"}},
      {"prog   \t ", {"prog"}},
      // Blanks, and what is no blank.
      {"prog a\t b  c", {"prog", "a", "b", "c"}},
      {"prog a\nb\rc\vd\fe", {"prog", "a\nb\rc\vd\fe"}},
      {"prog -alias=Caf\xc3\xa9 \xe4\xb8\xad\xe3\x80\x80x", {"prog", "-alias=Caf\xc3\xa9", "\xe4\xb8\xad\xe3\x80\x80x"}},
      // Backslashes count only before a quote.
      {R"(prog a\\b c\)", {"prog", R"(a\\b)", R"(c\)"}},
      {R"(prog "ab\"c" "\\" d)", {"prog", "ab\"c", "\\", "d"}},
      {R"(prog a\\\b d"e f"g h)", {"prog", R"(a\\\b)", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
      {R"(prog "C:\Temp\\" next)", {"prog", R"(C:\Temp\)", "next"}},
      {R"(prog "C:\Temp\" next)", {"prog", R"(C:\Temp" next)"}},
      {R"(prog \"quoted\")", {"prog", "\"quoted\""}},
      // Quotes: empty arguments, doubled quotes inside a quoted part, a part left open.
      {R"(prog "")", {"prog", ""}},
      {R"(prog "" "" x)", {"prog", "", "", "x"}},
      {R"(prog a"b"" c d)", {"prog", "ab\"", "c", "d"}},
      {R"(prog """")", {"prog", "\""}},
      {R"(prog """a b""")", {"prog", "\"a", "b\""}},
      {R"(prog """""")", {"prog", "\"\""}},
      {R"(prog "a""b" c)", {"prog", "a\"b c"}},  // the pair ends the part, the next quote opens one
      {R"(prog "a"""b c")", {"prog", "a\"b c"}},
      {R"(prog "a \""" b)", {"prog", "a \"\"", "b"}},
      {R"(prog "open part and blanks  )", {"prog", "open part and blanks  "}},
      {R"(prog x\)", {"prog", "x\\"}},
      {R"(prog "x\\)", {"prog", "x\\\\"}},
  };
  return cases;
}

}  // namespace velkast::testing
