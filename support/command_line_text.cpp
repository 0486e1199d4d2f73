/*
 * Splits a Windows command line into arguments and builds one by the matching quoting rules, so a
 * quoted argument splits back to the same text. The program name, first on the line, follows
 * simpler rules than the arguments after it.
 */
#include "support/command_line_text.h"

namespace velkast {

namespace {

template <class Char>
bool isBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <class Char>
std::vector<std::basic_string<Char>> split(std::basic_string_view<Char> line) {
  using Text = std::basic_string<Char>;
  constexpr Char kQuote('"'), kBackslash('\\');
  std::vector<Text> out;
  if (line.empty()) return out;

  const std::size_t n = line.size();
  std::size_t i = 0;
  // Backslashes are plain characters in the program name. A missing closing quote takes the whole
  // rest of the line.
  if (line.front() == kQuote) {
    const std::size_t close = line.find(kQuote, 1);
    out.emplace_back(line.substr(1, close == line.npos ? line.npos : close - 1));
    i = close == line.npos ? n : close + 1;
  } else {
    while (i < n && !isBlank(line[i])) ++i;
    out.emplace_back(line.substr(0, i));
  }

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) return out;
    Text argument;
    bool quoted = false;
    std::size_t backslashes = 0;
    for (; i < n; ++i) {
      const Char c = line[i];
      if (c == kBackslash) {
        ++backslashes;
        continue;
      }
      if (c == kQuote) {
        // Backslashes count in pairs only before a quote: two give one and the quote toggles
        // quoting, three give one and a literal quote.
        argument.append(backslashes / 2, kBackslash);
        const bool escaped = backslashes % 2 == 1;
        backslashes = 0;
        if (escaped) {
          argument += kQuote;
        } else if (quoted && i + 1 < n && line[i + 1] == kQuote) {
          argument += kQuote;
          // A doubled quote also ends the quoted part: "a""b c" splits into a"b and c.
          quoted = false;
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      argument.append(backslashes, kBackslash);
      backslashes = 0;
      if (!quoted && isBlank(c)) break;
      argument += c;
    }
    argument.append(backslashes, kBackslash);
    out.push_back(std::move(argument));
  }
}

}  // namespace

std::vector<std::u16string> splitCommandLine(std::u16string_view line) { return split(line); }

std::vector<std::string> splitCommandLine(std::string_view line) { return split(line); }

std::string quoteCommandLineArgument(std::string_view argument) {
  // An empty argument needs its quotes, or splitting would lose it.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes escape only when a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string joinCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = "\"";
  // Added without escaping, since splitting takes the program name's backslashes literally.
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quoteCommandLineArgument(argument);
  }
  return line;
}

}  // namespace velkast
