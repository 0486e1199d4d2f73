#include <gtest/gtest.h>

#include "core/path_security.h"
#include "platform/sim/machine.h"
#include "platform/security_model/sddl.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

constexpr const char* kAdminOnly = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

std::string sddlOf(const sim::SimMachine& m, const std::string& path) {
  const sim::SimNode* n = m.files.node(path);
  return n == nullptr ? "(missing)" : secmodel::formatSddl(n->owner, n->dacl);
}

// One prepared folder under ProgramData, checked in both modes.
TEST(MachinePath, ListsAndOwners) {
  struct Case {
    const char* what;
    std::string sddl;
    const char* adminOnlyError;  // nullptr: passes
    const char* sharedError;
  };
  const std::string unsafe = "The machine path grants unsafe access outside SYSTEM and Administrators: C:\\ProgramData\\T";
  const std::string foreign = "The existing machine path is not owned by SYSTEM or Administrators: C:\\ProgramData\\T. Review it before installation.";
  const Case cases[] = {
      {"admin-only list", kAdminOnly, nullptr, nullptr},
      {"owner Administrators", "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)", nullptr, nullptr},
      {"Users read/execute", "O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;BU)", unsafe.c_str(), nullptr},
      {"Everyone read/execute", "O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;WD)", unsafe.c_str(), nullptr},
      {"Users read only", "O:SYD:P(A;;FA;;;SY)(A;;0x120089;;;BU)", unsafe.c_str(), nullptr},
      {"Users GENERIC_READ", "O:SYD:P(A;;FA;;;SY)(A;;GR;;;BU)", unsafe.c_str(), unsafe.c_str()},
      {"Users write data", "O:SYD:P(A;;FA;;;SY)(A;;0x1200ab;;;BU)", unsafe.c_str(), unsafe.c_str()},
      {"inherit-only CREATOR OWNER full control", "O:SYD:P(A;;FA;;;SY)(A;OICIIO;FA;;;CO)", unsafe.c_str(), unsafe.c_str()},
      {"denied entry for anyone", "O:SYD:P(D;;FA;;;WD)(A;;FA;;;SY)", nullptr, nullptr},
      {"object entry", "O:SYD:P(A;;FA;;;SY)(OA;;FA;;;SY)", "An existing machine ACL entry is unsupported.",
       "An existing machine ACL entry is unsupported."},
      {"audit entry in the list", "O:SYD:P(A;;FA;;;SY)(AU;;FA;;;SY)", "An existing machine ACL entry is unsupported.",
       "An existing machine ACL entry is unsupported."},
      {"owned by TrustedInstaller",
       "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;SY)", foreign.c_str(), foreign.c_str()},
      {"owned by a user", std::string("O:") + kUserSid + "D:P(A;;FA;;;SY)", foreign.c_str(), foreign.c_str()},
      {"empty DACL", "O:SYD:P", "The machine ACL is incomplete.", "The machine ACL is incomplete."},
      {"NULL DACL", "O:SYD:NO_ACCESS_CONTROL", "The existing machine path has no restrictive ACL.",
       "The existing machine path has no restrictive ACL."},
      {"no DACL at all", "O:SY", "The existing machine path has no restrictive ACL.",
       "The existing machine path has no restrictive ACL."},
  };
  for (const Case& c : cases) {
    for (bool adminOnly : {true, false}) {
      sim::SimMachine m;
      m.files.addFolder("C:\\ProgramData\\T", c.sddl);
      if (c.sddl.find("NO_ACCESS_CONTROL") != std::string::npos) {
        platform::Dacl null;
        null.isNull = true;
        m.files.setSecurity("C:\\ProgramData\\T", platform::sid::kSystem, null);
      } else if (c.sddl.find("D:") == std::string::npos) {
        platform::Dacl absent;
        absent.present = false;
        m.files.setSecurity("C:\\ProgramData\\T", platform::sid::kSystem, absent);
      }
      Status s = requireMachinePath("C:\\ProgramData\\T", adminOnly);
      const char* expected = adminOnly ? c.adminOnlyError : c.sharedError;
      if (expected == nullptr) {
        EXPECT_TRUE(s) << c.what << " adminOnly=" << adminOnly << ": " << s.error().message();
      } else {
        ASSERT_FALSE(s) << c.what << " adminOnly=" << adminOnly;
        EXPECT_EQ(errorText(s), expected) << c.what;
      }
    }
  }
}

TEST(MachinePath, NoOwnerAndUnreadableEntries) {
  sim::SimMachine m;
  m.files.addFolder("C:\\ProgramData\\T", kAdminOnly);
  platform::Dacl dacl = m.files.node("C:\\ProgramData\\T")->dacl;
  m.files.setSecurity("C:\\ProgramData\\T", std::nullopt, dacl);
  EXPECT_EQ(errorText(requireMachinePath("C:\\ProgramData\\T", true)),
            "The existing machine path has no trusted owner.");

  m.files.setSecurity("C:\\ProgramData\\T", platform::sid::kSystem, dacl);
  m.faults.inject("GetAce", m.faults.uses("GetAce") + 2, 87);
  EXPECT_EQ(errorText(requireMachinePath("C:\\ProgramData\\T", true)), "Windows could not read the machine ACL.");
}

TEST(MachinePath, EntryCountBounds) {
  for (std::size_t count : {1u, 256u, 257u}) {
    sim::SimMachine m;
    m.files.addFolder("C:\\ProgramData\\T", kAdminOnly);
    platform::Dacl dacl;
    for (std::size_t i = 0; i < count; ++i) {
      dacl.entries.push_back(platform::Ace{platform::ace::kAccessAllowed, 0, platform::ace::kFileAllAccess, platform::sid::kSystem});
    }
    m.files.setSecurity("C:\\ProgramData\\T", platform::sid::kSystem, dacl);
    Status s = requireMachinePath("C:\\ProgramData\\T", true);
    if (count <= 256) {
      EXPECT_TRUE(s) << count;
    } else {
      EXPECT_EQ(errorText(s), "The machine ACL is incomplete.");
    }
  }
}

TEST(MachinePath, RedirectionsAreRefused) {
  sim::SimMachine m;
  m.files.addFolder("C:\\ProgramData\\Real", kAdminOnly);
  m.files.addFolder("C:\\ProgramData\\Real\\Inner", kAdminOnly);
  m.files.addJunction("C:\\ProgramData\\Junction", "C:\\ProgramData\\Real", kAdminOnly);
  m.files.addSymlink("C:\\ProgramData\\Link", "C:\\ProgramData\\Real", true, kAdminOnly);
  m.files.addFile("C:\\ProgramData\\file.txt", "x", kAdminOnly);

  const std::string redirected = "A machine installation path is redirected; existing files were preserved.";
  EXPECT_EQ(errorText(requireMachinePath("C:\\ProgramData\\Junction", true)), redirected);
  EXPECT_EQ(errorText(requireMachinePath("C:\\ProgramData\\Link", true)), redirected);
  // The parent of the checked path is a junction: the message names the parent.
  EXPECT_EQ(errorText(requireMachinePath("C:\\ProgramData\\Junction\\Inner", true)),
            "the installation folder is redirected or is not a regular folder: C:\\ProgramData\\Junction");
  EXPECT_EQ(errorText(requireOrdinaryDirectory("C:\\ProgramData\\file.txt")),
            "the installation folder is redirected or is not a regular folder: C:\\ProgramData\\file.txt");
  Status missing = requireMachinePath("C:\\ProgramData\\Missing", true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(errorText(missing), "GetFileAttributes C:\\ProgramData\\Missing: The system cannot find the file specified.")
      << "a failed file operation names its path";
  Status missingParent = requireMachinePath("C:\\ProgramData\\Gone\\file.json", true);
  EXPECT_TRUE(isNotFound(missingParent.error()));
  EXPECT_EQ(errorText(missingParent), "GetFileAttributes C:\\ProgramData\\Gone: The system cannot find the file specified.");
}

TEST(SecureInstallDirectory, CreatesMissingFolderProtectedAndLeavesForeignOnesAlone) {
  sim::SimMachine m;
  ASSERT_TRUE(secureInstallDirectory("C:\\ProgramData\\Velkast", true));
  EXPECT_EQ(sddlOf(m, "C:\\ProgramData\\Velkast"), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_TRUE(secureInstallDirectory("C:\\ProgramData\\Velkast", true));  // a second call only checks

  ASSERT_TRUE(secureInstallDirectory("C:\\Program Files\\Velkast", false));
  EXPECT_EQ(sddlOf(m, "C:\\Program Files\\Velkast"),
            "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");

  // A folder an ordinary user prepared is reported and left exactly as it was.
  const std::string planted = std::string("O:") + kUserSid + "D:P(A;OICI;FA;;;" + kUserSid + ")";
  m.files.addFolder("C:\\ProgramData\\Planted", planted);
  std::string before = sddlOf(m, "C:\\ProgramData\\Planted");
  Status s = secureInstallDirectory("C:\\ProgramData\\Planted", true);
  ASSERT_FALSE(s);
  EXPECT_EQ(errorText(s), "The existing machine path is not owned by SYSTEM or Administrators: "
                                 "C:\\ProgramData\\Planted. Review it before installation.");
  EXPECT_EQ(sddlOf(m, "C:\\ProgramData\\Planted"), before);

  // Parents are never created.
  Status deep = secureInstallDirectory("C:\\ProgramData\\No\\Such", true);
  ASSERT_FALSE(deep);
  EXPECT_FALSE(m.files.exists("C:\\ProgramData\\No"));
}

TEST(SecureInstallDirectory, FolderCreatedMeanwhileByAnotherProcessIsChecked) {
  sim::SimMachine m;
  m.faults.inject("CreateDirectoryW", 1, kErrorAlreadyExists);
  Status s = secureInstallDirectory("C:\\ProgramData\\Velkast", true);
  // The injected race leaves no folder behind, so the check then finds nothing.
  ASSERT_FALSE(s);
  EXPECT_TRUE(isNotFound(s.error()));
}

TEST(ProtectInstalledFile, ReplacesInheritedListWithTheFixedOne) {
  sim::SimMachine m;
  ASSERT_TRUE(secureInstallDirectory("C:\\Program Files\\Velkast", false));
  m.files.addFile("C:\\Program Files\\Velkast\\a.exe", "MZ");
  EXPECT_EQ(sddlOf(m, "C:\\Program Files\\Velkast\\a.exe"),
            "O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)");
  ASSERT_TRUE(protectInstalledFile("C:\\Program Files\\Velkast\\a.exe"));
  EXPECT_EQ(sddlOf(m, "C:\\Program Files\\Velkast\\a.exe"), "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)");

  m.faults.inject("SetNamedSecurityInfoW", 0, kErrorAccessDenied);
  EXPECT_EQ(errorText(protectInstalledFile("C:\\Program Files\\Velkast\\a.exe")), "Access is denied.");
}

}  // namespace
}  // namespace velkast
