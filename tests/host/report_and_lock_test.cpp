/*
 * Checks the failure report and the setup lock against a simulated machine with an open session. A
 * call of report first adds a FAILED line with the latest step to the log, then copies the end of
 * that log into a file on the Desktop, and returns the path where the failure can be read: the
 * report, or the log when the Desktop cannot be used. The tests steer this through the machine's
 * clock, folder settings, links and faults, and read both files back. The lock tests show that
 * holding the lock counts, not the presence of its file.
 */
#include <gtest/gtest.h>

#include "core/progress.h"
#include "core/session_open.h"
#include "core/setup_lock.h"
#include "platform/sim/machine.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

constexpr const char* kLog = "C:\\ProgramData\\Velkast\\QEL\\Logs\\Setup-v23.log";
constexpr const char* kReport = "C:\\Users\\tech\\Desktop\\Velkast-QEL-Installation-Error-v23.txt";

// The machine is declared before the session so that it is built first and destroyed last: the
// session works on it for its whole life.
struct Opened {
  sim::SimMachine machine;
  std::unique_ptr<setupSession> session;
  Opened() {
    // Tokyo is nine hours ahead of UTC, so a log written in local time would show 19:00:00 where
    // the tests expect 10:00:00.
    machine.clock.timeZone = "Asia/Tokyo";
    auto opened = openSession();
    // A throw here leaves the object unfinished, so its destructor does not run and never sees the
    // empty session pointer.
    if (!opened) throw std::runtime_error(opened.error().message());
    session = std::move(*opened);
  }
  // The body runs before the members are destroyed, so the log is closed while session and machine
  // still exist.
  ~Opened() { closeSessionLog(*session); }
};

TEST(Report, LayoutWithStepErrorAndLogTail) {
  Opened o;
  std::vector<std::string> seen;
  step(*o.session, "Verifying the Windows service package", [&](const std::string& s) { seen.push_back(s); });
  EXPECT_EQ(seen, std::vector<std::string>{"Verifying the Windows service package"});
  // Separates the time of the step from the time of the failure: the log has 10:00:00 for the one
  // and 10:00:05 for the other, and the report takes the later.
  o.machine.clock.advance(std::chrono::seconds(5));
  std::string where = report(*o.session, Error("the bundled Windows agent is invalid"));
  EXPECT_EQ(where, kReport);
  std::string log = o.machine.files.content(kLog);
  EXPECT_EQ(log,
            "2026/12/15 10:00:00 Velkast service Setup 23.0.0 | privileged technician installation\n"
            "2026/12/15 10:00:00 Verifying the Windows service package\n"
            "2026/12/15 10:00:05 FAILED at \"Verifying the Windows service package\": the bundled Windows agent is invalid\n");
  // The report's own lines end in CR LF, while the log is copied in unchanged with its bare line
  // feeds.
  EXPECT_EQ(o.machine.files.content(kReport),
            "Velkast QEL installation support report\r\n"
            "App version: 23.0.0\r\n"
            "Time (UTC): 2026-12-15T10:00:05Z\r\n"
            "Windows version: Windows 10.0 build 19045\r\n"
            "Platform: windows/amd64\r\n"
            "Step: Verifying the Windows service package\r\n"
            "Error: the bundled Windows agent is invalid\r\n"
            "Setup log: C:\\ProgramData\\Velkast\\QEL\\Logs\\Setup-v23.log\r\n"
            "\r\n"
            "Recent setup log\r\n" +
                log);
}

TEST(Report, KeepsExactlyTheLastBytesOfALongLogAndOverwritesAnOlderReport) {
  Opened o;
  // The older report is longer than the new one, which holds 49152 bytes of log and a short head,
  // so a file that was not cut to its new length would still end in this filler.
  o.machine.files.addFile(kReport, std::string(100000, 'o'));
  o.session->log(std::string(60000, 'x'));
  report(*o.session, Error("boom"));
  std::string log = o.machine.files.content(kLog);
  std::string text = o.machine.files.content(kReport);
  ASSERT_GT(log.size(), kReportLogTail);
  // 18 is the length of the heading with its CR LF, so the tail starts at the first copied byte of
  // the log.
  std::string tail = text.substr(text.find("Recent setup log\r\n") + 18);
  // The log is read after the report was made, so equality also shows that the FAILED line is
  // written before the tail is copied.
  EXPECT_EQ(tail, log.substr(log.size() - kReportLogTail));
  // The size is repeated as a number so that a change of kReportLogTail does not pass unnoticed.
  EXPECT_EQ(tail.size(), 49152u);
  EXPECT_EQ(text.find(std::string(10, 'o')), std::string::npos) << "older report fully replaced";
}

// The log grows with every run; the report reads its tail only, never the whole file.
TEST(Report, ReadsOnlyTheTailOfAHugeLog) {
  Opened o;
  o.session->log(std::string(64 << 20, 'x'));
  // Counted after the session is open and the log filled, so that only the reads made by report
  // enter the difference.
  unsigned readsBefore = o.machine.faults.uses("ReadFile");
  report(*o.session, Error("boom"));
  std::string log = o.machine.files.content(kLog);
  std::string text = o.machine.files.content(kReport);
  std::string tail = text.substr(text.find("Recent setup log\r\n") + 18);
  EXPECT_EQ(tail, log.substr(log.size() - kReportLogTail));
  EXPECT_TRUE(tail.ends_with("FAILED at \"\": boom\n"));
  EXPECT_LE(o.machine.faults.uses("ReadFile") - readsBefore, 2u) << "read far more than the tail";
}

// Moving to the tail is a call of its own: when it fails, the report goes out with an empty log part.
TEST(Report, AFailedSeekLeavesTheLogPartEmpty) {
  Opened o;
  o.machine.faults.injectNext("SetFilePointerEx", 6);
  std::string where = report(*o.session, Error("boom"));
  EXPECT_EQ(where, kReport);
  // Nothing may follow the heading, not even a note on the failed seek.
  EXPECT_TRUE(o.machine.files.content(kReport).ends_with("\r\nRecent setup log\r\n"));
}

TEST(Report, BeforeTheFirstStepTheStepIsEmpty) {
  Opened o;
  report(*o.session, Error("early"));
  EXPECT_NE(o.machine.files.content(kLog).find("FAILED at \"\": early\n"), std::string::npos);
  // The Step line stays in the report with nothing after its label, so the layout is the same with
  // and without a step.
  EXPECT_NE(o.machine.files.content(kReport).find("\r\nStep: \r\n"), std::string::npos);
}

TEST(Report, FallsBackToTheLogWhenTheDesktopCannotBeWritten) {
  Opened o;
  o.machine.faults.injectNext("SHGetKnownFolderPath", 0x80070005);
  std::string where = report(*o.session, Error("boom"));
  EXPECT_EQ(where, kLog);
  std::string log = o.machine.files.content(kLog);
  // The two lines are searched as one string: the original failure must come first and the reason
  // for the missing report directly after it, or the log would not serve in the report's place.
  EXPECT_NE(log.find("FAILED at \"\": boom\n2026/12/15 10:00:00 Could not write the desktop support report: "
                     "locate the Windows user folder (0x80070005)\n"),
            std::string::npos)
      << log;
}

TEST(Report, AMissingDesktopFolderIsNamedByTheReportsPath) {
  Opened o;
  // The folder is set but never created, so the lookup of the Desktop succeeds and the failure
  // comes from opening the report.
  o.machine.system.folders[platform::KnownFolder::Desktop] = "C:\\Users\\tech\\Gone";
  std::string where = report(*o.session, Error("boom"));
  EXPECT_EQ(where, kLog);
  EXPECT_NE(o.machine.files.content(kLog).find(
                "Could not write the desktop support report: open C:\\Users\\tech\\Gone\\"
                "Velkast-QEL-Installation-Error-v23.txt: The system cannot find the path specified.\n"),
            std::string::npos)
      << o.machine.files.content(kLog);
}

// An ordinary account owns the Desktop; elevated Setup must not write through what it planted there.
TEST(Report, RefusesLinksPlantedOnTheDesktop) {
  struct Case {
    const char* what;
    std::function<void(sim::SimMachine&)> plant;
  };
  const std::string target = "C:\\Windows\\System32\\important.dll";
  const Case cases[] = {
      {"report file is a symbolic link",
       [&](sim::SimMachine& m) { m.files.addSymlink(kReport, target, false); }},
      {"report file is a hard link", [&](sim::SimMachine& m) { m.files.addHardLink(kReport, target); }},
      {"Desktop is a junction",
       [&](sim::SimMachine& m) {
         m.files.addJunction("C:\\Users\\tech\\LinkedDesktop", "C:\\Windows\\System32");
         m.system.folders[platform::KnownFolder::Desktop] = "C:\\Users\\tech\\LinkedDesktop";
       }},
  };
  for (const Case& c : cases) {
    Opened o;
    // Created before the links are planted, since a hard link needs an existing file to point to.
    o.machine.files.addFile(target, "original system file");
    c.plant(o.machine);
    std::string where = report(*o.session, Error("boom"));
    EXPECT_EQ(where, kLog) << c.what;
    // This catches a write through either file link; the junction would instead put a new file
    // beside the target, which the next check looks for.
    EXPECT_EQ(o.machine.files.content(target), "original system file") << c.what;
    EXPECT_FALSE(o.machine.files.exists("C:\\Windows\\System32\\Velkast-QEL-Installation-Error-v23.txt")) << c.what;
    EXPECT_NE(o.machine.files.content(kLog).find("Could not write the desktop support report: "), std::string::npos);
  }
}

// Where the Desktop lies is the account's own setting: the elevated run writes only into a folder that
// account owns, whatever path leads there.
TEST(Report, WritesOnlyIntoAFolderTheRunningAccountOwns) {
  struct Case {
    const char* what;
    std::function<void(sim::SimMachine&)> point;
    std::string written;  // the report's path, or empty when the log takes its place
  };
  const Case cases[] = {
      {"Desktop pointed at System32",
       [](sim::SimMachine& m) { m.system.folders[platform::KnownFolder::Desktop] = "C:\\Windows\\System32"; }, ""},
      {"Desktop pointed at an administrators' folder",
       [](sim::SimMachine& m) {
         // Full access goes to Administrators and SYSTEM, so access rights are not what rules the
         // folder out: its owner, Administrators, is not the technician's account.
         m.files.addFolder("C:\\ProgramData\\Tools", "O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
         m.system.folders[platform::KnownFolder::Desktop] = "C:\\ProgramData\\Tools";
       },
       ""},
      {"Desktop reached through a junction to System32's parent",
       [](sim::SimMachine& m) {
         // The junction sits in the middle of the path and its last part is a real folder, so
         // looking for a link at the end of the path alone would miss it.
         m.files.addJunction("C:\\Users\\tech\\Windows", "C:\\Windows");
         m.system.folders[platform::KnownFolder::Desktop] = "C:\\Users\\tech\\Windows\\System32";
       },
       ""},
      {"Desktop moved to another folder of the account",
       [](sim::SimMachine& m) {
         // The list grants nothing to the account itself; being its owner is enough for the folder
         // to be accepted.
         m.files.addFolder("C:\\Users\\tech\\Documents", "O:" + m.process.userSid + "D:(A;OICI;FA;;;SY)");
         m.system.folders[platform::KnownFolder::Desktop] = "C:\\Users\\tech\\Documents";
       },
       "C:\\Users\\tech\\Documents\\Velkast-QEL-Installation-Error-v23.txt"},
      {"LocalSystem's own profile",
       [](sim::SimMachine& m) {
         // This is the SID of LocalSystem. It is set when the session is already open, so report
         // has to judge the folder by the account at the time of writing.
         m.process.userSid = "S-1-5-18";
         m.files.addFolder("C:\\Windows\\System32\\config", "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
         m.files.addFolder("C:\\Windows\\System32\\config\\systemprofile", "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
         // Administrators own this Desktop, not SYSTEM, and LocalSystem may still write there,
         // whereas the technician was refused a folder with the same owner above.
         m.files.addFolder("C:\\Windows\\System32\\config\\systemprofile\\Desktop", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
         m.system.folders[platform::KnownFolder::Desktop] = "C:\\Windows\\System32\\config\\systemprofile\\Desktop";
       },
       "C:\\Windows\\System32\\config\\systemprofile\\Desktop\\Velkast-QEL-Installation-Error-v23.txt"},
      {"LocalSystem given the technician's Desktop",
       [](sim::SimMachine& m) { m.process.userSid = "S-1-5-18"; }, ""},
  };
  for (const Case& c : cases) {
    Opened o;
    c.point(o.machine);
    std::string where = report(*o.session, Error("boom"));
    if (c.written.empty()) {
      EXPECT_EQ(where, kLog) << c.what;
      EXPECT_FALSE(o.machine.files.exists("C:\\Windows\\System32\\Velkast-QEL-Installation-Error-v23.txt")) << c.what;
      EXPECT_FALSE(o.machine.files.exists("C:\\ProgramData\\Tools\\Velkast-QEL-Installation-Error-v23.txt")) << c.what;
      EXPECT_NE(o.machine.files.content(kLog).find("Could not write the desktop support report: "), std::string::npos)
          << c.what;
    } else {
      EXPECT_EQ(where, c.written) << c.what;
      EXPECT_TRUE(o.machine.files.content(c.written).starts_with("Velkast QEL installation support report")) << c.what;
    }
  }
}

// The checked folder is held while the report is made in it: the account cannot move it away and put a
// link to a system folder in its place meanwhile.
TEST(Report, TheCheckedDesktopCannotBeSwappedWhileTheReportIsWritten) {
  Opened o;
  const std::string desktop = "C:\\Users\\tech\\Desktop";
  // Empty until the swap has been tried, so it serves both as the result and as the mark that
  // keeps the hook from trying twice.
  std::optional<platform::SysStatus> moved;
  o.machine.files.afterOpen = [&](const std::string& path) {
    if (moved || path != desktop) return;
    sim::Faults::OtherProcess user(o.machine.faults);
    moved = o.machine.files.move(desktop, "C:\\Users\\tech\\Old Desktop", 0);
    // Placed only if the move went through, so that a Desktop that was not held would send the
    // report to System32, where the last check looks for it.
    if (*moved) o.machine.files.addJunction(desktop, "C:\\Windows\\System32");
  };
  std::string where = report(*o.session, Error("boom"));
  // Must stop the test when the hook never ran: the lines below read the result, and an untried
  // swap would prove nothing.
  ASSERT_TRUE(moved.has_value());
  EXPECT_FALSE(*moved) << "the held Desktop was moved";
  // The exact code matters: a sharing violation shows that an open handle blocked the move, not a
  // missing right or a wrong path.
  EXPECT_EQ(moved->error(), kErrorSharingViolation);
  EXPECT_EQ(where, kReport);
  EXPECT_FALSE(o.machine.files.exists("C:\\Windows\\System32\\Velkast-QEL-Installation-Error-v23.txt"));
}

TEST(SetupLock, OneHolderAtATime) {
  Opened o;
  // Success yields a function that gives the lock back. The caller has to call it; until then a
  // second request is refused, even from the same process.
  auto first = takeSetupLock();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(errorText(takeSetupLock()), "Velkast native Setup is already running for this machine.");
  (*first)();
  auto again = takeSetupLock();
  ASSERT_TRUE(again);
  (*again)();
  EXPECT_EQ(o.machine.files.content("C:\\ProgramData\\Velkast\\QEL\\setup.lock"), "") << "never written";
}

TEST(SetupLock, StaleLockFileDoesNotBlock) {
  Opened o;
  // Stands for the file an earlier run left behind. Its presence does not count as a holder, so it
  // need not be cleaned up, and releasing the lock leaves it there as well.
  o.machine.files.addFile("C:\\ProgramData\\Velkast\\QEL\\setup.lock", "");
  auto lock = takeSetupLock();
  ASSERT_TRUE(lock);
  (*lock)();
  EXPECT_TRUE(o.machine.files.exists("C:\\ProgramData\\Velkast\\QEL\\setup.lock")) << "never deleted";
}

TEST(SetupLock, UnsafeDataFolderTakesNoLock) {
  Opened o;
  // Changed after the session was opened, so the refusal comes from a check that takeSetupLock
  // makes itself. The entry for Users beside the one for SYSTEM is what it objects to.
  o.machine.files.setSecurity(
      "C:\\ProgramData\\Velkast\\QEL", platform::sid::kSystem,
      platform::Dacl{true, false, true, 0,
                     {platform::Ace{0, 3, platform::ace::kFileAllAccess, platform::sid::kSystem},
                      platform::Ace{0, 3, 0x1301bf, platform::sid::kUsers}}});
  EXPECT_EQ(errorText(takeSetupLock()),
            "The machine path grants unsafe access outside SYSTEM and Administrators: C:\\ProgramData\\Velkast\\QEL");
  // The folder is judged before the lock file is created in it, so a refusal leaves no file
  // behind.
  EXPECT_FALSE(o.machine.files.exists("C:\\ProgramData\\Velkast\\QEL\\setup.lock"));
}

}  // namespace
}  // namespace velkast
