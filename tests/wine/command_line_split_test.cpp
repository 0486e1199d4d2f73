// Setup splits its own command line (support/command_line_text.h): here it must split every line as
// CommandLineToArgvW does, on the table of the host test, on the fuzz target's seed corpus and on lines
// drawn at random from the characters the rules look at.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_line_text.h"
#include "support/text.h"
#include "tests/command_line_cases.h"

namespace velkast {
namespace {

std::vector<std::u16string> windowsSplit(const std::u16string& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.c_str()), &count);
  std::vector<std::u16string> out;
  if (argv == nullptr) return out;
  for (int i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  LocalFree(argv);
  return out;
}

std::string shown(const std::u16string& line) {
  std::string out;
  for (char16_t c : line) out += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : format("<%04x>", c);
  return out;
}

// Both of Setup's splits (UTF-16, and UTF-8 as Setup reads its line) against Windows'.
void expectSameSplit(const std::u16string& line) {
  const std::vector<std::u16string> windows = windowsSplit(line);
  ASSERT_EQ(splitCommandLine(std::u16string_view(line)), windows) << shown(line);
  std::vector<std::string> windowsNarrowed;
  for (const std::u16string& argument : windows) windowsNarrowed.push_back(utf8(argument));
  ASSERT_EQ(splitCommandLine(utf8(line)), windowsNarrowed) << shown(line);
}

std::u16string wide(const std::string& text) {
  std::u16string out = utf16(text);
  out.pop_back();
  return out;
}

TEST(CommandLineSplit, TableAgreesWithWindows) {
  for (const auto& c : testing::commandLineCases()) {
    const std::u16string line = wide(c.line);
    std::vector<std::string> windows;
    for (const std::u16string& argument : windowsSplit(line)) windows.push_back(utf8(argument));
    EXPECT_EQ(windows, c.arguments) << c.line;
    expectSameSplit(line);
  }
}

TEST(CommandLineSplit, EmptyLineIsTheOneDifference) {
  // Windows answers the running program's path for an empty line; Setup takes that path from
  // GetModuleFileNameW itself, and no argument follows it either way.
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  const std::vector<std::u16string> windows = windowsSplit(u"");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows.front(), reinterpret_cast<const char16_t*>(path));
  EXPECT_TRUE(splitCommandLine(std::u16string_view()).empty());
}

TEST(CommandLineSplit, FuzzSeedCorpusAgreesWithWindows) {
  const char* folder = std::getenv("VELKAST_COMMAND_LINE_CORPUS");
  ASSERT_NE(folder, nullptr) << "VELKAST_COMMAND_LINE_CORPUS names the fuzz target's seed corpus";
  std::size_t lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fuzz target reads its input as UTF-8 up to the first NUL, as Windows hands over a line.
    const std::u16string line = wide(bytes.substr(0, bytes.find('\0')));
    if (line.empty()) continue;
    expectSameSplit(line);
    ++lines;
  }
  EXPECT_GT(lines, 10u);
}

TEST(CommandLineSplit, RandomLinesAgreeWithWindows) {
  // Quotes and backslashes often, blanks and what Windows does not count as blanks (line ends, form feed,
  // no-break and ideographic spaces), a lone surrogate, letters.
  const std::u16string alphabet = u"\"\"\"\\\\\\  \tab\n\r\v\f\u00a0\u3000x";
  std::mt19937 random(29);
  for (int round = 0; round < 50000; ++round) {
    std::u16string line;
    for (std::size_t n = 1 + random() % 16; n > 0; --n) {
      line += random() % 40 == 0 ? char16_t(0xd800) : alphabet[random() % alphabet.size()];
    }
    expectSameSplit(line);
  }
}

}  // namespace
}  // namespace velkast
