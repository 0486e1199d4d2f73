#include <gtest/gtest.h>

#include "support/version_rule.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

TEST(CheckUpgradeVersion, VersionRule) {
  const std::string newer = "this station already runs newer host %s; Setup 23.0.0 cannot replace it";
  auto refusedAsNewer = [&](const std::string& v) {
    std::string text = newer;
    return text.replace(text.find("%s"), 2, v);
  };
  auto unrecognized = [](const std::string& quoted) { return "unrecognized existing host version " + quoted; };
  struct Case {
    std::string version;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"23.0.0", ""},
      {"22.9.14", ""},
      {"0.0.0", ""},
      {"22.4294967295.4294967295", ""},
      {"23.0.1", refusedAsNewer("23.0.1")},
      {"24.0.0", refusedAsNewer("24.0.0")},
      {"23.1.0", refusedAsNewer("23.1.0")},
      {"4294967295.0.0", refusedAsNewer("4294967295.0.0")},
      {"23.0", unrecognized("\"23.0\"")},
      {"23.0.0.1", unrecognized("\"23.0.0.1\"")},
      {"23.00.0", unrecognized("\"23.00.0\"")},
      {"023.0.0", unrecognized("\"023.0.0\"")},
      {"+23.0.0", unrecognized("\"+23.0.0\"")},
      {"-1.0.0", unrecognized("\"-1.0.0\"")},
      {"23.0.0 ", unrecognized("\"23.0.0 \"")},
      {" 23.0.0", unrecognized("\" 23.0.0\"")},
      {"23.0.a", unrecognized("\"23.0.a\"")},
      {"23..0", unrecognized("\"23..0\"")},
      {"23.0.", unrecognized("\"23.0.\"")},
      {"", unrecognized("\"\"")},
      {"24.x.0", unrecognized("\"24.x.0\"")},
      {"22.0.4294967296", unrecognized("\"22.0.4294967296\"")},
      {"4294967296.0.0", unrecognized("\"4294967296.0.0\"")},
      {"99999999999.0.0", unrecognized("\"99999999999.0.0\"")},
      {"\xd9\xa3.0.0", unrecognized("\"\xd9\xa3.0.0\"")},  // an Arabic-Indic digit is no decimal digit here
      {"23.0.0\n", unrecognized("\"23.0.0\\n\"")},
  };
  for (const Case& c : cases) {
    std::string got = errorText(checkUpgradeVersion(c.version));
    EXPECT_EQ(got, c.error.empty() ? "(succeeded)" : c.error) << c.version;
  }
}

}  // namespace
}  // namespace velkast
