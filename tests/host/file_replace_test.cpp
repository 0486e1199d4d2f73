/*
 * Tests the two steps beneath a file replacement: staging content in a newly created file, and
 * writing, flushing and closing a handle while recording how each step went. The simulated machine
 * injects failures into single system calls and counts the calls made. Those counts prove what the
 * results alone cannot, such as a retry that took place or a flush that was left out. The staging
 * test reuses one machine, so its counts add up, whereas the write test makes a new one for each
 * row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/file_replace.h"
#include "platform/sim/machine.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using ::testing::MatchesRegex;
using testing_support::errorText;

constexpr const char* kDir = "C:\\Program Files\\Velkast\\QEL";

std::string at(const char* name) { return std::string(kDir) + "\\" + name; }

struct Machine : sim::SimMachine {
  Machine() {
    files.addFolder("C:\\Program Files\\Velkast");
    files.addFolder(kDir);
  }
};

TEST(FileReplace, StagingNeverOpensAnExistingFileAndTriesAnotherName) {
  Machine m;
  m.faults.inject("CreateFileW", 1, kErrorFileExists);
  auto staged = stageFile(at("x.exe"), "content");
  ASSERT_TRUE(staged) << staged.error().message();
  // The first name is refused as taken and the second works, so exactly two creations are
  // expected.
  EXPECT_EQ(m.faults.uses("CreateFileW"), 2u);
  // The result of staging is the path of the file it made.
  EXPECT_EQ(m.files.content(*staged), "content");

  m.faults.inject("CreateFileW", 0, kErrorAccessDenied);
  EXPECT_THAT(errorText(stageFile(at("x.exe"), "content")),
              MatchesRegex("Access is denied\\."))
      << "another failure is not retried";
  // The count goes from 2 to 3: a single attempt was made, and the access error ended it.
  EXPECT_EQ(m.faults.uses("CreateFileW"), 3u);
}

// Each step failing in turn, in both ways of treating a failed write: which steps ran, every failure
// naming the file, the first one in the system's words alone, and the handle closed whatever happened.
TEST(FileWrite, EachStepFailsOnItsOwnAndTheHandleAlwaysCloses) {
  struct Case {
    const char* call;
    AfterFailedWrite afterFailedWrite;
    // The number of flush calls expected, counting a flush that fails.
    unsigned flushes;
    std::string failures;
  };
  const std::string path = at("x.txt");
  // The first two rows differ only in the policy: after the same failed write, SkipFlush gives no
  // flush and StillFlush gives one. The message is the same because a flush that succeeds adds no
  // failure.
  const Case cases[] = {
      {"WriteFile", AfterFailedWrite::SkipFlush, 0, "write " + path + ": Access is denied."},
      {"WriteFile", AfterFailedWrite::StillFlush, 1, "write " + path + ": Access is denied."},
      {"FlushFileBuffers", AfterFailedWrite::SkipFlush, 1, "flush " + path + ": Access is denied."},
      {"CloseHandle", AfterFailedWrite::SkipFlush, 1, "close " + path + ": Access is denied."},
      {"", AfterFailedWrite::SkipFlush, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Machine m;
    // The file is created before the fault is armed, so the fault can only meet the steps under
    // test.
    auto created = openFile(path, platform::OpenSpec{platform::file::kGenericWrite, 0, platform::file::kCreateNew,
                                                     platform::file::kAttributeNormal});
    ASSERT_TRUE(created);
    // The last row has an empty call name and arms nothing; it is the run where all steps succeed.
    if (*c.call) m.faults.injectNext(c.call, kErrorAccessDenied);
    // Moving the handle in hands over its closing, so the open handle count below must be zero
    // even in the row where CloseHandle reports an error.
    writeSteps steps = writeFlushClose(std::move(*created), path, "bytes", c.afterFailedWrite);
    EXPECT_EQ(m.faults.uses("FlushFileBuffers"), c.flushes);
    EXPECT_EQ(m.files.openHandles(), 0u);
    // The result converts to true only when no step failed, which is the row with no expected
    // text.
    EXPECT_EQ(static_cast<bool>(steps), c.failures.empty());
    if (c.failures.empty()) {
      EXPECT_EQ(m.files.content(path), "bytes");
      continue;
    }
    EXPECT_EQ(Error::join(steps.failures(path)).message(), c.failures);
    EXPECT_EQ(steps.firstFailure().message(), "Access is denied.");
  }
}

}  // namespace
}  // namespace velkast
