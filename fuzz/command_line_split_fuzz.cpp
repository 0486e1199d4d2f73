// Splitting a whole command line: the input, up to its first NUL, is the line. The split must agree with
// a reference written apart (the rules as counts of backslash and quote runs), give the same arguments
// from the line's UTF-16 form, and survive writing the arguments back. The Wine test
// wine.command_line_split_test replays this target's seed corpus against CommandLineToArgvW.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "support/command_line_text.h"
#include "support/text.h"

using namespace velkast;

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Each run of backslashes and the run of quotes after it is taken whole: 2n or 2n+1 backslashes give n,
// an odd one makes the first quote literal, and the remaining q quotes, counted on from the state
// (1 inside a quoted part), give one literal quote for every three and leave the part open when one is
// left over.
std::vector<std::string> reference(std::string_view line) {
  std::vector<std::string> out;
  if (line.empty()) return out;
  std::size_t i = 0;
  if (line[0] == '"') {
    std::size_t close = line.find('"', 1);
    out.emplace_back(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !blank(line[i])) ++i;
    out.emplace_back(line.substr(0, i));
  }
  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return out;
    std::string argument;
    int state = 0;
    while (i < line.size() && !(state == 0 && blank(line[i]))) {
      std::size_t backslashes = 0, quotes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      while (i < line.size() && line[i] == '"') ++quotes, ++i;
      if (quotes == 0) {
        argument.append(backslashes, '\\');
        if (i < line.size() && !(state == 0 && blank(line[i]))) argument += line[i++];
        continue;
      }
      argument.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        argument += '"';
        --quotes;
      }
      std::size_t count = state + quotes;
      argument.append(count / 3, '"');
      state = count % 3 == 1 ? 1 : 0;
    }
    out.push_back(std::move(argument));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  const std::string_view line = input.substr(0, input.find('\0'));
  const std::vector<std::string> split = splitCommandLine(line);
  fuzz::require(split == reference(line), "the split differs from the reference: " + quote(line));

  // From UTF-16, converted back, when the line is valid UTF-8 (as one Windows handed over always is).
  std::u16string wide = utf16(line);
  wide.pop_back();
  if (utf8(wide) == line) {
    std::vector<std::string> narrowed;
    for (const std::u16string& argument : splitCommandLine(std::u16string_view(wide))) narrowed.push_back(utf8(argument));
    fuzz::require(narrowed == split, "UTF-16 and UTF-8 give other arguments: " + quote(line));
  }

  // Written back behind a plain program name, the arguments split to themselves.
  if (!split.empty()) {
    std::vector<std::string> arguments(split.begin() + 1, split.end());
    std::vector<std::string> again = splitCommandLine(joinCommandLine("C:\\Setup.exe", arguments));
    fuzz::require(again.size() == split.size() && std::equal(arguments.begin(), arguments.end(), again.begin() + 1),
                  "written back, the arguments change: " + quote(line));
  }
  return 0;
}
