#include <gtest/gtest.h>

#include "core/machine_lookups.h"
#include "core/session_open.h"
#include "platform/sim/machine.h"
#include "platform/security_model/sddl.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

constexpr const char* kLog = "C:\\ProgramData\\Velkast\\QEL\\Logs\\Setup-v23.log";

std::string sddlOf(const sim::SimMachine& m, const std::string& path) {
  const sim::SimNode* n = m.files.node(path);
  return n == nullptr ? "(missing)" : secmodel::formatSddl(n->owner, n->dacl);
}

TEST(OpenSession, CreatesProtectedFoldersAndWritesTheFirstLine) {
  sim::SimMachine m;
  m.clock.timeZone = "America/Los_Angeles";  // log times stay UTC
  auto session = openSession();
  ASSERT_TRUE(session) << session.error().message();
  const installPaths& p = (*session)->paths;
  EXPECT_EQ(p.dir, "C:\\Program Files\\Velkast\\QEL");
  EXPECT_EQ(p.agent, "C:\\Program Files\\Velkast\\QEL\\Velkast-QEL-Agent.exe");
  EXPECT_EQ(p.setup, "C:\\Program Files\\Velkast\\QEL\\Velkast-QEL-Setup-v23.exe");
  EXPECT_EQ(p.programs, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Velkast QEL");
  EXPECT_EQ(p.log, kLog);
  EXPECT_EQ((*session)->dataDir, "C:\\ProgramData\\Velkast\\QEL");
  EXPECT_TRUE((*session)->machine);

  const std::string withUsers = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  const std::string adminOnly = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  EXPECT_EQ(sddlOf(m, "C:\\Program Files\\Velkast"), withUsers);
  EXPECT_EQ(sddlOf(m, "C:\\Program Files\\Velkast\\QEL"), withUsers);
  EXPECT_EQ(sddlOf(m, "C:\\ProgramData\\Velkast"), adminOnly);
  EXPECT_EQ(sddlOf(m, "C:\\ProgramData\\Velkast\\QEL"), adminOnly);
  EXPECT_EQ(sddlOf(m, "C:\\ProgramData\\Velkast\\QEL\\Logs"), adminOnly);
  EXPECT_FALSE(m.files.exists(p.programs));  // the Start-menu folder is left to the installation
  // The log inherits the Logs folder's protected list.
  EXPECT_EQ(sddlOf(m, kLog), "O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)");

  m.clock.advance(std::chrono::seconds(61));
  (*session)->log("second entry\n");
  closeSessionLog(**session);
  EXPECT_EQ(m.files.content(kLog),
            "2026/12/15 10:00:00 Velkast service Setup 23.0.0 | privileged technician installation\n"
            "2026/12/15 10:01:01 second entry\n");
  EXPECT_EQ(m.files.openHandles(), 0u);
}

TEST(OpenSession, NotElevatedCreatesNothing) {
  sim::SimMachine m;
  m.process.elevated = false;
  auto before = m.files.nodes().size();
  EXPECT_EQ(errorText(openSession()),
            "An Velkast technician must run Setup as an administrator once to provision unattended Windows support.");
  EXPECT_EQ(m.files.nodes().size(), before);
}

TEST(OpenSession, PlantedJunctionStopsBeforeAnythingBelowIt) {
  sim::SimMachine m;
  m.files.addFolder("C:\\Users\\tech\\Evil");
  m.files.addJunction("C:\\Program Files\\Velkast", "C:\\Users\\tech\\Evil",
                      "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_EQ(errorText(openSession()), "A machine installation path is redirected; existing files were preserved.");
  EXPECT_FALSE(m.files.exists("C:\\Users\\tech\\Evil\\QEL"));
  EXPECT_FALSE(m.files.exists("C:\\ProgramData\\Velkast"));
}

TEST(OpenSession, LogRotatesOnlyAboveTwoMebibytes) {
  for (std::uint64_t size : {kLogRotationSize, kLogRotationSize + 1}) {
    sim::SimMachine m;
    closeSessionLog(**openSession());  // folders in place
    m.files.addFile(kLog, std::string(size, 'x'));
    m.files.addFile(std::string(kLog) + ".previous", "older generation");
    auto session = openSession();
    ASSERT_TRUE(session);
    closeSessionLog(**session);
    std::string log = m.files.content(kLog);
    if (size == kLogRotationSize) {
      EXPECT_EQ(log.size(), size + 86) << "appended to";
      EXPECT_EQ(m.files.content(std::string(kLog) + ".previous"), "older generation");
    } else {
      EXPECT_EQ(log.size(), 86u) << "a new log";
      EXPECT_EQ(m.files.content(std::string(kLog) + ".previous").size(), size);
    }
  }
}

TEST(OpenSession, LogOpenFailureIsReported) {
  sim::SimMachine m;
  m.faults.inject("CreateFileW", 1, kErrorAccessDenied);
  EXPECT_EQ(errorText(openSession()), std::string("open ") + kLog + ": Access is denied.");
}

TEST(Lookups, KnownFolderAnswers) {
  sim::SimMachine m;
  using platform::KnownFolder;
  std::u16string longest(32767, u'a');
  longest += u'\0';
  m.system.rawFolders[KnownFolder::Desktop] = {0, false, longest};
  EXPECT_EQ(folder(KnownFolder::Desktop)->size(), 32767u);
  m.system.rawFolders[KnownFolder::Desktop] = {0, false, std::u16string(32768, u'a')};
  EXPECT_EQ(errorText(folder(KnownFolder::Desktop)), "the Windows user folder path is too long");
  m.system.rawFolders[KnownFolder::Desktop] = {static_cast<std::int32_t>(0x80070002), true, {}};
  EXPECT_EQ(errorText(folder(KnownFolder::Desktop)), "locate the Windows user folder (0x80070002)");
  m.system.rawFolders[KnownFolder::Desktop] = {0, true, {}};
  EXPECT_EQ(errorText(folder(KnownFolder::Desktop)), "Windows returned an empty user folder");
  EXPECT_EQ(*setupDataDirectory(), "C:\\ProgramData\\Velkast\\QEL");
}

TEST(Lookups, SystemDirectoryAndVersion) {
  sim::SimMachine m;
  EXPECT_EQ(*systemDirectory(), "C:\\Windows\\System32");
  m.faults.injectNext("GetSystemDirectoryW", kErrorAccessDenied);
  EXPECT_EQ(errorText(systemDirectory()), "locate Windows System32: Access is denied.");
  EXPECT_EQ(windowsVersion(), "Windows 10.0 build 19045");
  m.system.version.found = false;
  EXPECT_EQ(windowsVersion(), "Windows version unavailable");
  m.system.version = {true, static_cast<std::int32_t>(0xC0000001), 10, 0, 1};
  EXPECT_EQ(windowsVersion(), "Windows version unavailable");
}

}  // namespace
}  // namespace velkast
