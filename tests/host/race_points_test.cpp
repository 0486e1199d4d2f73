// Points in Setup's run where something else happens: another process acting just after a call, and
// Setup's process dying just after one.
#include <gtest/gtest.h>

#include "platform/port.h"
#include "platform/sim/machine.h"

namespace velkast {
namespace {

namespace f = platform::file;

platform::OpenSpec reading() {
  platform::OpenSpec openMode;
  openMode.share = f::kShareRead;
  return openMode;
}

TEST(RacePoints, AnotherProcessActsAfterTheCallAndBeforeTheNext) {
  sim::SimMachine m;
  m.files.addFile("C:\\ProgramData\\a.txt", "a");
  std::vector<std::string> seen;
  bool handleOpenWhenActing = false;
  m.faults.afterUse("CreateFileW", sim::FaultAim{"C:\\ProgramData\\a.txt", ""}, 2, [&] {
    seen.push_back("acted");
    handleOpenWhenActing = m.files.openHandles() == 1;
    // Its own calls are another process's: they neither count nor set off anything.
    EXPECT_TRUE(m.files.attributes("C:\\ProgramData\\a.txt"));
  });
  auto first = m.files.open("C:\\ProgramData\\a.txt", reading());
  ASSERT_TRUE(first);
  ASSERT_TRUE(m.files.close(*first));
  EXPECT_TRUE(m.files.open("C:\\ProgramData\\other.txt", reading()).error() == kErrorFileNotFound);
  auto second = m.files.open("C:\\ProgramData\\a.txt", reading());
  ASSERT_TRUE(second);
  EXPECT_TRUE(seen.empty()) << "not inside the call it follows";
  // Closing the handle is Setup's next call: the other process acts first, with the handle still open.
  ASSERT_TRUE(m.files.close(*second));
  EXPECT_EQ(seen, std::vector<std::string>{"acted"});
  EXPECT_TRUE(handleOpenWhenActing);
  EXPECT_EQ(m.faults.uses("GetFileAttributesW"), 0u);
  (void)m.files.attributes("C:\\ProgramData\\a.txt");
  EXPECT_EQ(seen.size(), 1u) << "once";
}

TEST(RacePoints, AProcessKilledAfterACallMakesNoOtherAndItsLeftoversTouchNothing) {
  sim::SimMachine m;
  m.files.addFile("C:\\ProgramData\\a.txt", "a");
  m.faults.killAfterUse("GetFileAttributesW", sim::FaultAim{"*\\a.txt", ""}, 1);
  auto held = m.files.open("C:\\ProgramData\\a.txt", reading());
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.faults.killed());
  EXPECT_TRUE(m.files.attributes("C:\\ProgramData\\a.txt")) << "the call it dies after still works";
  EXPECT_TRUE(m.faults.killed());
  ASSERT_TRUE(m.faults.killPoint());
  EXPECT_EQ(m.faults.killPoint()->call, "GetFileAttributesW");
  EXPECT_EQ(m.faults.killPoint()->uses, m.faults.totalUses());
  EXPECT_EQ(m.files.attributes("C:\\ProgramData\\a.txt").error(), 1067u);
  // What is left of the process writes, shows and waits for nothing the machine sees.
  const auto elapsed = m.clock.elapsed();
  const auto seen = m.clock.monotonic();
  m.clock.sleep(std::chrono::seconds(35));
  EXPECT_EQ(m.clock.elapsed(), elapsed);
  EXPECT_EQ(m.clock.monotonic(), seen + std::chrono::seconds(35)) << "though its own waits end";
  m.process.writeStandardError("Setup failed\n");
  m.ui.messageBox("Setup failed", "Velkast", 16);
  EXPECT_EQ(m.process.standardError, "");
  EXPECT_TRUE(m.ui.shown.empty());

  m.endSetupProcess();
  EXPECT_EQ(m.files.openHandles(), 0u) << "Windows closes a dead process's handles";
  EXPECT_EQ(m.clock.monotonic(), seen);
  EXPECT_FALSE(m.faults.killed());
  EXPECT_TRUE(m.files.attributes("C:\\ProgramData\\a.txt")) << "the next process runs";
  EXPECT_FALSE(m.faults.killed()) << "the point died with the process that passed it";
}

TEST(RacePoints, SetupsFileIsARunningImageOnlyWhileAProcessRunsFromIt) {
  sim::SimMachine m;
  const std::string setup = m.process.exePath;
  m.files.addFile(setup, "genuine");
  m.captureSetupImage();
  platform::OpenSpec writing;
  writing.access = f::kGenericWrite;
  writing.share = f::kShareRead;
  EXPECT_EQ(m.files.open(setup, writing).error(), kErrorSharingViolation);
  // Renamed away before the open: the process still runs from the renamed file, not from a new one.
  ASSERT_TRUE(m.files.move(setup, setup + ".old", 0));
  auto dropped = m.files.open(setup, [] {
    platform::OpenSpec s;
    s.access = f::kGenericWrite;
    s.share = 0;
    s.disposition = f::kCreateNew;
    return s;
  }());
  ASSERT_TRUE(dropped);
  ASSERT_TRUE(m.files.close(*dropped));
  EXPECT_EQ(m.files.open(setup + ".old", writing).error(), kErrorSharingViolation);
  m.endSetupProcess();
  {
    sim::Faults::OtherProcess other(m.faults);
    EXPECT_TRUE(m.files.remove(setup + ".old")) << "no process runs from it any more";
  }
  // The next process starts from what is at the path now.
  m.captureSetupImage();
  EXPECT_EQ(m.files.remove(setup).error(), kErrorAccessDenied);
}

}  // namespace
}  // namespace velkast
