#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/security_model/sddl.h"
#include "state/state_snapshot.h"
#include "support/win_path.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

constexpr const char* kData = "C:\\ProgramData\\Velkast\\QEL";
constexpr const char* kState = "C:\\ProgramData\\Velkast\\QEL\\agent-state.json";
constexpr const char* kBackups = "C:\\ProgramData\\Velkast\\QEL\\Backups";
constexpr const char* kAdminOnly = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kUnreadable = "The existing service state is unreadable; it was preserved.";
constexpr const char* kLocalSupport =
    "A local Velkast support operation is active or has an unverified receipt. Let it finish before updating.";
constexpr const char* kStationJob =
    "A station job is active or has an unconfirmed interrupted outcome. Resolve that job before installing or "
    "replacing pairing.";
constexpr const char* kPending =
    "A completed station job still needs acknowledgement. Wait for its saved receipt to reach Velkast before "
    "installing or replacing pairing.";

struct Station : sim::SimMachine {
  Station() {
    files.addFolder("C:\\ProgramData\\Velkast", kAdminOnly);
    files.addFolder(kData, kAdminOnly);
  }
  void state(const std::string& json, const std::string& sddl = "") { files.addFile(kState, json, sddl); }
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    for (const auto& [key, node] : files.nodes()) {
      if (baseName(node.path).starts_with("pre-v23-")) out.push_back(node.path);
    }
    return out;
  }
};

TEST(StateSnapshot, RefusalsAndPassesByTheAgentsState) {
  struct Case {
    std::string json;
    std::string job;
    std::string expected;  // "" for a verified backup
  };
  const Case cases[] = {
      {R"({})", "", ""},
      {R"({"local_support_active":null,"pending":null})", "", ""},
      {R"({"local_support_active":true})", "", kLocalSupport},
      {R"({"local_support_active":{}})", "", kLocalSupport},
      {R"({"local_support_active":0})", "", kLocalSupport},
      {R"({"active_job":"j-1"})", "", kStationJob},
      {R"({"active_job":"j-1"})", "j-1", ""},
      {R"({"active_job":"j-1"})", "j-2", kStationJob},
      {R"({})", "j-1", kStationJob},
      {R"({"pending":{"job":"j-0"}})", "", kPending},
      {R"({"active_job":"j-1","pending":{"job":"j-0"}})", "j-1", ""},
      {R"({"active_job":7})", "", kUnreadable},
      {R"([1])", "", kUnreadable},
      {R"({"active_job":"x",)", "", kUnreadable},
      {R"({"uptime":1e400})", "", kUnreadable},
  };
  for (const Case& c : cases) {
    Station m;
    m.state(c.json);
    auto path = snapshotMachineStateForUpgrade(kData, c.job);
    if (c.expected.empty()) {
      ASSERT_TRUE(path) << c.json << ": " << path.error().message();
      EXPECT_TRUE(path->starts_with(std::string(kBackups) + "\\pre-v23-")) << *path;
      EXPECT_TRUE(path->ends_with(".json"));
      EXPECT_EQ(m.files.content(*path), c.json);
    } else {
      EXPECT_EQ(errorText(path), c.expected) << c.json;
      EXPECT_TRUE(m.backups().empty()) << c.json;
    }
  }
}

TEST(StateSnapshot, NoStateFileMeansNoBackupAndNoFolder) {
  Station m;
  auto path = snapshotMachineStateForUpgrade(kData, "");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "");
  EXPECT_FALSE(m.files.exists(kBackups));
}

TEST(StateSnapshot, TwoSnapshotsGiveTwoIdenticalAdminOnlyFiles) {
  Station m;
  m.state(R"({"config":{"device_id":"d"}})");
  auto first = snapshotMachineStateForUpgrade(kData, "");
  auto second = snapshotMachineStateForUpgrade(kData, "");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(m.files.content(*first), m.files.content(*second));
  const sim::SimNode* folder = m.files.node(kBackups);
  EXPECT_EQ(secmodel::formatSddl(folder->owner, folder->dacl), kAdminOnly);
}

TEST(StateSnapshot, UnsafePathsAreRefusedWithoutABackup) {
  struct Case {
    const char* what;
    std::function<void(Station&)> prepare;
    std::string expected;
  };
  const std::string userSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const Case cases[] = {
      {"state readable by Users",
       [](Station& m) { m.state("{}", "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)"); },
       "The machine path grants unsafe access outside SYSTEM and Administrators: " + std::string(kState)},
      {"Backups owned by a user",
       [&](Station& m) {
         m.state("{}");
         m.files.addFolder(kBackups, "O:" + userSid + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
       },
       std::string("The existing machine path is not owned by SYSTEM or Administrators: ") + kBackups +
           ". Review it before installation."},
      {"Backups as a junction",
       [](Station& m) {
         m.state("{}");
         m.files.addFolder("C:\\Users\\tech\\Elsewhere");
         m.files.addJunction(kBackups, "C:\\Users\\tech\\Elsewhere", kAdminOnly);
       },
       "A machine installation path is redirected; existing files were preserved."},
      {"a state file larger than 32 MiB",
       [](Station& m) { m.state("{" + std::string(33'554'432, ' ') + "}"); },
       "Protected update record is unreadable or oversized."},
  };
  for (const Case& c : cases) {
    Station m;
    c.prepare(m);
    EXPECT_EQ(errorText(snapshotMachineStateForUpgrade(kData, "")), c.expected) << c.what;
    EXPECT_TRUE(m.backups().empty()) << c.what;
  }
}

TEST(StateSnapshot, WriteFailuresAreJoinedAndABadCopyFailsVerification) {
  {
    Station m;
    m.state("{}");
    m.faults.inject("FlushFileBuffers", m.faults.uses("FlushFileBuffers") + 1, kErrorAccessDenied);
    // The state file's own handle closes first, then the backup's.
    m.faults.inject("CloseHandle", m.faults.uses("CloseHandle") + 2, 6);
    auto path = snapshotMachineStateForUpgrade(kData, "");
    ASSERT_FALSE(path);
    const std::string& text = path.error().message();
    EXPECT_TRUE(text.starts_with("flush C:\\ProgramData\\Velkast\\QEL\\Backups\\pre-v23-")) << text;
    EXPECT_NE(text.find(".json: Access is denied.\nclose C:\\ProgramData\\Velkast\\QEL\\Backups\\pre-v23-"),
              std::string::npos)
        << text;
  }
  {
    Station m;
    m.state("{}");
    // The read-back is the third file opened: the state, the new backup, then the backup again.
    m.faults.inject("ReadFile", m.faults.uses("ReadFile") + 3, kErrorAccessDenied);
    EXPECT_EQ(errorText(snapshotMachineStateForUpgrade(kData, "")), "The pre-install state backup failed verification.");
  }
}

}  // namespace
}  // namespace velkast
