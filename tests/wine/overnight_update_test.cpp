// An approved update in the overnight mode, under Wine, with the prefix's clock moved through libfaketime:
// at 03:00 New York time it replaces the service and commits; at 08:00 the window has closed and it is
// refused before anything stops. The ctest entry preloads libfaketime into every process of this test
// run (Wine's server, the service, Setup and this test), each of which reads the clock's offset from the
// file VELKAST_WINE_CLOCK_FILE names; the station's whole clock moves, as a real one would.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "harness/approved_update_side.h"
#include "harness/earlier_installations.h"
#include "harness/installed_machine.h"
#include "harness/setup_runs.h"
#include "harness/wine_paths.h"
#include "platform/clock.h"
#include "platform/port.h"
#include "support/time_format.h"
#include "update/eastern_window.h"
#include "update/upgrade_validation.h"

namespace velkast {
namespace {

using std::chrono::seconds;

platform::WallTime now() { return platform::os().clock->now(); }

std::int64_t epochSeconds(platform::WallTime at) {
  return std::chrono::floor<seconds>(at.time_since_epoch()).count();
}

// The offset libfaketime adds to every clock reading of this test run, as the file it reads says.
class PrefixClock {
 public:
  PrefixClock() {
    const char* file = std::getenv("VELKAST_WINE_CLOCK_FILE");
    file_ = file ? winetest::windowsPathOf(file) : "";
    // An earlier run that ended early may have left its offset: start from what the file says.
    std::string offsetText = readWholeFile(file_).value_or("+0");
    offset_ = std::strtoll(offsetText.c_str() + (offsetText.starts_with("+") ? 1 : 0), nullptr, 10);
  }
  ~PrefixClock() { (void)moveBy(-offset_); }

  // Moves the clock to read `at`; false when the clock did not follow within five seconds.
  bool set(platform::WallTime at) { return moveBy(epochSeconds(at) - epochSeconds(now())); }

 private:
  bool moveBy(std::int64_t delta) {
    if (file_.empty()) return false;
    const std::int64_t wanted = epochSeconds(now()) + delta;
    offset_ += delta;
    std::string offsetText = (offset_ < 0 ? "" : "+") + std::to_string(offset_);
    if (!writeWholeFile(file_, offsetText + "\n")) return false;
    // Every process reads the file again at most a second later.
    for (int wait = 0; wait < 50; ++wait) {
      if (std::llabs(epochSeconds(now()) - wanted) < 10) {
        Sleep(1500);
        return true;
      }
      Sleep(100);
    }
    return false;
  }
  std::string file_;
  std::int64_t offset_ = 0;
};

// 03:00 and 08:00 New York time on the next New York morning whose 03:00 is still ahead, by the rules
// Setup carries.
std::pair<platform::WallTime, platform::WallTime> nextNewYorkMorning(const ZoneRules& zone) {
  const std::int64_t at = epochSeconds(now());
  const std::int64_t local = at + zone.offsetAt(at);
  std::int64_t midnight = (local / 86400 - (local % 86400 < 0)) * 86400;
  if (zone.toUtc(midnight + 3 * 3600) <= at + 600) midnight += 86400;
  auto wall = [](std::int64_t s) { return platform::WallTime(seconds(s)); };
  return {wall(zone.toUtc(midnight + 3 * 3600)), wall(zone.toUtc(midnight + 8 * 3600))};
}

// "YYYY/MM/DD hh" of the setup log's entries at that instant (UTC).
std::string logHour(platform::WallTime at) { return logTimestamp(at).substr(0, 13); }

class OvernightUpdate : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { winetest::removeService(); }
};

TEST_F(OvernightUpdate, RunsAtThreeInNewYorkAndIsRefusedAtEight) {
  winetest::forgetEarlierInstallations();
  winetest::SetupRun install = winetest::runSetup({"-silent", "-alias", "Night desk"});
  ASSERT_EQ(install.child.exitCode, 0u) << install.logged;
  auto zone = loadEasternZone();
  ASSERT_TRUE(zone) << zone.error().message();
  const auto [three, eight] = nextNewYorkMorning(*zone);

  PrefixClock clock;
  ASSERT_TRUE(clock.set(three)) << "libfaketime did not move Wine's clock (is the faketime package installed, "
                                   "and VELKAST_WINE_CLOCK_FILE set?)";
  ASSERT_TRUE(fitsEasternMaintenanceWindow(*zone, now(), 60));

  winetest::InstalledMachine before = winetest::readInstalledMachine();
  ASSERT_TRUE(before.service);
  winetest::ServiceSide side = winetest::plannedUpdate("3b1f6c2e-4d5a-4e6b-8c7d-9e0f1a2b3c41", now(), kModeOvernight);
  winetest::placeUpdate(side);
  if (HasFatalFailure()) return;
  winetest::SetupRun run = winetest::runUpdate(side, "0");
  EXPECT_FALSE(run.child.timedOut);
  EXPECT_EQ(run.child.exitCode, 0u) << run.logged;
  EXPECT_NE(run.logged.find(winetest::kCommitLine), std::string::npos) << run.logged;
  EXPECT_EQ(run.logged.substr(0, 13), logHour(three)) << "Setup's own clock: " << run.logged;
  winetest::InstalledMachine after = winetest::readInstalledMachine();
  ASSERT_TRUE(after.service);
  EXPECT_NE(after.service->status.processId, before.service->status.processId) << "the service was not replaced";
  EXPECT_EQ(after.statusCode, 200u) << after.statusBody;
  EXPECT_EQ(readWholeFile(side.receipt).value_or("no receipt"), winetest::expectedReceipt(side, true));

  ASSERT_TRUE(clock.set(eight)) << "libfaketime did not move Wine's clock";
  ASSERT_FALSE(fitsEasternMaintenanceWindow(*zone, now(), 60));
  before = after;
  winetest::ServiceSide late = winetest::plannedUpdate("4c2a7d3f-5e6b-4f7c-9d8e-0f1a2b3c4d52", now(), kModeOvernight);
  winetest::placeUpdate(late);
  if (HasFatalFailure()) return;
  run = winetest::runUpdate(late, "0");
  EXPECT_FALSE(run.child.timedOut);
  EXPECT_EQ(run.child.exitCode, 1u) << run.logged;
  EXPECT_NE(run.logged.find(kUpgradeRequestRefused), std::string::npos) << run.logged;
  EXPECT_EQ(run.logged.substr(0, 13), logHour(eight)) << "Setup's own clock: " << run.logged;
  EXPECT_FALSE(static_cast<bool>(readWholeFile(late.asked))) << "refused before the signature check";
  after = winetest::readInstalledMachine();
  ASSERT_TRUE(after.service);
  EXPECT_EQ(after.service->status.processId, before.service->status.processId) << "the service was stopped";
  EXPECT_EQ(readWholeFile(late.receipt).value_or("no receipt"), winetest::expectedReceipt(late, false));
}

}  // namespace
}  // namespace velkast
