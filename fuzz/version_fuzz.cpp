// The version rule against a reference grammar: MAJOR.MINOR.PATCH, each part 0 or a decimal number
// without leading zeros below 2^32; a recognised version newer than Setup's own is refused, every other
// text is unrecognised.
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <tuple>

#include "fuzz/fuzz_check.h"
#include "support/version_rule.h"

using namespace velkast;

namespace {

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> referenceParse(const std::string& text) {
  static const std::regex grammar("(0|[1-9][0-9]{0,9})\\.(0|[1-9][0-9]{0,9})\\.(0|[1-9][0-9]{0,9})");
  std::smatch m;
  if (!std::regex_match(text, m, grammar)) return std::nullopt;
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = std::stoull(m[i + 1].str());
    if (parts[i] > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::tuple{parts[0], parts[1], parts[2]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return -1;  // the grammar needs at most 32 bytes; longer texts only slow the regex
  std::string input(fuzz::bytes(data, size));
  Status got = checkUpgradeVersion(input);
  auto parsed = referenceParse(input);
  if (!parsed) {
    fuzz::require(!got && got.error().message().starts_with("unrecognized existing host version "),
                  "not a version, yet: " + (got ? std::string("accepted") : got.error().message()));
    return 0;
  }
  bool newer = *parsed > std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>{23, 0, 0};
  if (newer) {
    fuzz::require(!got && got.error().message() == "this station already runs newer host " + input +
                                                       "; Setup 23.0.0 cannot replace it",
                  "newer version " + input + " not refused as newer");
  } else {
    fuzz::require(got.has_value(), "older or equal version " + input + " refused");
  }
  return 0;
}
