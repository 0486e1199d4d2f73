/*
 * Checks how the agent's files are read and decoded. readProtectedUpgradeFile judges the owner and
 * access rights of a path before it opens the file and returns its bytes within a size limit. The
 * decoders turn such text into views that hold only some of its members: members a view does not
 * know are ignored, absent or null typed ones keep their defaults, and a wrong type in a member it
 * reads, or a number beyond a double anywhere, refuses the whole document. enrollmentDetailsJson
 * goes the other way, and its output is read back through a decoder.
 */
#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "state/agent_state_files.h"
#include "state/connection_state.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

constexpr const char* kDataDir = "C:\\ProgramData\\Velkast\\QEL";
constexpr const char* kStatePath = "C:\\ProgramData\\Velkast\\QEL\\agent-state.json";
// SDDL for owner SYSTEM and a DACL that inherits nothing from above, with full access for SYSTEM
// and Administrators alone. OICI hands the entries on to files and subfolders; the file form below
// needs no such flags.
constexpr const char* kProtectedFolder = "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kProtectedFile = "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Both folders get the protected descriptor, so a refusal in a test comes from the file that the
// test adds or leaves out.
void addDataFolder(sim::SimMachine& m) {
  m.files.addFolder("C:\\ProgramData\\Velkast", kProtectedFolder);
  m.files.addFolder(kDataDir, kProtectedFolder);
}

// The limit is inclusive: 8192 bytes pass a limit of 8192 and 8193 do not. The probe's session
// file differs, since there 8192 bytes are already too many.
TEST(ReadProtectedUpgradeFile, SizeBoundaries) {
  struct Case {
    const char* what;
    std::size_t size;
    // Signed, so a negative limit can be passed; it refuses even an empty file, while a limit of 0
    // accepts one.
    std::int64_t limit;
    bool accepted;
  };
  // The INT64_MAX row guards the arithmetic around the limit: a sum such as limit + 1 would
  // overflow there and could turn a 10-byte file away.
  const Case cases[] = {
      {"exactly the limit", 8192, 8192, true},
      {"one byte over", 8193, 8192, false},
      {"empty file", 0, 8192, true},
      {"empty file, limit 0", 0, 0, true},
      {"one byte, limit 0", 1, 0, false},
      {"large file over a large limit", 2097153, 2097152, false},
      {"large file at a large limit", 2097152, 2097152, true},
      {"largest limit", 10, INT64_MAX, true},
      {"negative limit", 0, -1, false},
  };
  for (const Case& c : cases) {
    sim::SimMachine m;
    addDataFolder(m);
    std::string content(c.size, 'x');
    m.files.addFile(kStatePath, content, kProtectedFile);
    auto bytes = readProtectedUpgradeFile(kStatePath, c.limit);
    if (c.accepted) {
      ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().message();
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, up to
      // 2 MiB each.
      EXPECT_TRUE(*bytes == content) << c.what;
    } else {
      EXPECT_EQ(errorText(bytes), kProtectedFileUnreadable) << c.what;
    }
    // Holds for refused sizes too, so the handle has to be closed on the error paths as well as on
    // success.
    EXPECT_EQ(m.files.openHandles(), 0u) << c.what;
  }
}

TEST(ReadProtectedUpgradeFile, FailuresBeforeAndWhileReading) {
  struct Case {
    const char* what;
    std::function<void(sim::SimMachine&)> prepare;
    std::string error;
    bool opened;  // whether the file was opened at all
  };
  // The owner row's lambda captures this by reference, so it has to outlive the table and the loop
  // that calls prepare.
  const std::string userSid = "S-1-5-21-1004336348-1177238915-682003330-1001";
  // The rows follow the order of the checks. A missing file is reported by the attribute lookup
  // and not by the open, and loose rights or a foreign owner end the call before any handle
  // exists.
  const Case cases[] = {
      {"missing file", [](sim::SimMachine&) {},
       std::string("GetFileAttributes ") + kStatePath + ": The system cannot find the file specified.", false},
      {"Users may read it",
       [](sim::SimMachine& m) { m.files.addFile(kStatePath, "{}", "O:SYD:P(A;;FA;;;SY)(A;;0x1200a9;;;BU)"); },
       std::string("The machine path grants unsafe access outside SYSTEM and Administrators: ") + kStatePath, false},
      {"owned by a user",
       [&](sim::SimMachine& m) { m.files.addFile(kStatePath, "{}", "O:" + userSid + "D:P(A;;FA;;;SY)"); },
       std::string("The existing machine path is not owned by SYSTEM or Administrators: ") + kStatePath +
           ". Review it before installation.",
       false},
      {"open fails",
       [](sim::SimMachine& m) {
         m.files.addFile(kStatePath, "{}", kProtectedFile);
         // The 1 selects the first CreateFileW call. A failed open passes the system's message on
         // to the caller, whereas the failed read in the next row gives only the general
         // kProtectedFileUnreadable.
         m.faults.inject("CreateFileW", 1, kErrorSharingViolation);
       },
       std::string("open ") + kStatePath +
           ": The process cannot access the file because it is being used by another process.",
       false},
      {"read fails",
       [](sim::SimMachine& m) {
         m.files.addFile(kStatePath, "{}", kProtectedFile);
         m.faults.inject("ReadFile", 1, kErrorAccessDenied);
       },
       kProtectedFileUnreadable, true},
  };
  for (const Case& c : cases) {
    sim::SimMachine m;
    addDataFolder(m);
    c.prepare(m);
    auto bytes = readProtectedUpgradeFile(kStatePath, 8192);
    EXPECT_EQ(errorText(bytes), c.error) << c.what;
    // ReadFile needs an open handle, so one use of it shows that the open succeeded, and none
    // shows that the call ended earlier.
    EXPECT_EQ(m.faults.uses("ReadFile") > 0, c.opened) << c.what;
    EXPECT_EQ(m.files.openHandles(), 0u) << c.what;
  }
  // Beyond the message text, the error has to keep its kind. Not found must hold for a missing
  // file in an existing folder and also for a missing folder: Other is never created.
  sim::SimMachine m;
  addDataFolder(m);
  EXPECT_TRUE(isNotFound(readProtectedUpgradeFile(kStatePath, 8192).error()));
  EXPECT_TRUE(isNotFound(readProtectedUpgradeFile("C:\\ProgramData\\Velkast\\Other\\agent-state.json", 8192).error()));
}

// The agent publishes its files by rename and deletes local-session.json when it stops, whenever it likes.
TEST(ReadProtectedUpgradeFile, TheAgentCanDeleteTheFileWhileItIsRead) {
  sim::SimMachine m;
  addDataFolder(m);
  const std::string session = std::string(kDataDir) + "\\local-session.json";
  m.files.addFile(session, "{}", kProtectedFile);
  std::optional<platform::SysStatus> deleted;
  m.files.afterOpen = [&](const std::string& path) {
    // The check on deleted limits this to the first open, and its stored status shows whether the
    // reader's handle blocked the deletion.
    if (path == session && !deleted) deleted = m.files.remove(session);
  };
  (void)readProtectedUpgradeFile(session, 8192);
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->has_value()) << "the reader shares deletion";
}

TEST(AgentStateFiles, UpgradeState) {
  struct Case {
    const char* document;
    std::optional<upgradeState> expected;  // nullopt: undecodable
  };
  upgradeState full;
  full.ActiveJob = "job";
  full.ActivePackageInstall = true;
  // Pending is carried as raw JSON text and not interpreted: null is kept as the text null and
  // false as the text false, while the typed members around it fall back to defaults on null.
  full.Pending = json::rawJson{"{}"};
  full.Config = upgradeStateConfig{"https://hub", "dev", "tok", true};
  // The first row also carries the unknown members other and x, which must not disturb the decode.
  // In the refused rows a single wrong type is enough, so no half-filled state is returned: the
  // text "true" is not accepted as a boolean, nor is the number 1.
  const Case cases[] = {
      {R"({"active_job":"job","active_package_install":true,"pending":{},"other":1,)"
       R"("config":{"hub":"https://hub","device_id":"dev","protected_token":"tok","managed_service":true,"x":[]}})",
       full},
      {"{}", upgradeState{}},
      {R"({"active_job":null,"active_package_install":null,"pending":null,"config":null})",
       upgradeState{"", false, json::rawJson{"null"}, {}}},
      {R"({"active_package_install":"true"})", std::nullopt},
      {R"({"active_job":7})", std::nullopt},
      {R"({"config":[]})", std::nullopt},
      {R"({"config":{"managed_service":1}})", std::nullopt},
      {R"({"config":{"hub":{}}})", std::nullopt},
      {R"({"pending":false})", upgradeState{"", false, json::rawJson{"false"}, {}}},
  };
  for (const Case& c : cases) {
    auto decoded = decodeUpgradeState(c.document);
    // Has to stop the test on a mismatch, because the comparison below dereferences both optionals
    // and one of them would be empty.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.document;
    if (decoded) {
      EXPECT_TRUE(*decoded == *c.expected) << c.document;
    }
  }
}

TEST(AgentStateFiles, PreChangeStateKeepsRawMembers) {
  struct Case {
    const char* document;
    bool pendingClear;
    bool localSupportClear;
  };
  // Only an absent member or a JSON null counts as clear. Values that look empty, such as false,
  // 0, an empty text, [] and {}, still count as present, so code that tests for truth instead
  // would let a pending change slip by.
  const Case cases[] = {
      {"{}", true, true},
      {R"({"pending":null,"local_support_active":null})", true, true},
      {R"({"pending":{},"local_support_active":false})", false, false},
      {R"({"pending":0,"local_support_active":""})", false, false},
      {R"({"pending":[],"local_support_active":{"receipt":"r"}})", false, false},
  };
  for (const Case& c : cases) {
    auto decoded = decodePreChangeState(c.document);
    ASSERT_TRUE(decoded) << c.document;
    EXPECT_EQ(decoded->Pending.absentOrNull(), c.pendingClear) << c.document;
    EXPECT_EQ(decoded->LocalSupportActive.absentOrNull(), c.localSupportClear) << c.document;
  }
  auto job = decodePreChangeState(R"({"active_job":"abc","local_support_active":true})");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->ActiveJob, "abc");
  EXPECT_EQ(job->LocalSupportActive.text, "true");
  // The raw members take any type, but active_job is typed, so a boolean there refuses the
  // document.
  EXPECT_FALSE(decodePreChangeState(R"({"active_job":false})"));
}

TEST(AgentStateFiles, PreviousStationState) {
  // The account appears twice with different values, SHOP\ann in config and SHOP\old in the
  // enrollment details, to show that the two are kept apart and neither overwrites the other.
  const char* enrolled =
      R"({"config":{"managed_service":true,"windows_account":"SHOP\\ann",)"
      R"("automatic_enrollment":{"details":{"windows_account":"SHOP\\old","alias":"Till 1","station_number":"7",)"
      R"("customer":"Bakery","site":"Main St","owner_name":"Ann","extra":"x"}}},)"
      R"("local_support_details":{"alias":"Front","location":"Counter","revision":3}})";
  auto decoded = decodePreviousStationState(enrolled);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_TRUE(decoded->Managed);
  EXPECT_EQ(decoded->WindowsAccount, "SHOP\\ann");
  enrollmentDetails details;
  details.WindowsAccount = "SHOP\\old";
  details.Alias = "Till 1";
  details.StationNumber = "7";
  details.Customer = "Bakery";
  details.Site = "Main St";
  details.OwnerName = "Ann";
  EXPECT_TRUE(decoded->Details == details);
  ASSERT_TRUE(decoded->LocalSupport);
  EXPECT_TRUE(*decoded->LocalSupport == (localSupportDetails{"Front", "Counter", 3}));

  struct Case {
    const char* document;
    bool decodable;
    // Looked at only for rows that decode. An empty object counts as details with default values,
    // while null or a missing member means there are none.
    bool localDetails;
  };
  // revision must be a JSON integer that fits 64 signed bits: 1.0 and "1" are refused,
  // 9223372036854775808 is one above the maximum and refused, and -9223372036854775808 is the
  // minimum itself and accepted.
  const Case cases[] = {
      {R"({"local_support_details":null})", true, false},
      {"{}", true, false},
      {R"({"local_support_details":{}})", true, true},
      {R"({"local_support_details":[]})", false, false},
      {R"({"local_support_details":{"revision":"1"}})", false, false},
      {R"({"local_support_details":{"revision":1.0}})", false, false},
      {R"({"local_support_details":{"revision":9223372036854775808}})", false, false},
      {R"({"local_support_details":{"revision":-9223372036854775808}})", true, true},
      {R"({"config":{"automatic_enrollment":{"details":{"alias":5}}}})", false, false},
      {R"({"config":{"automatic_enrollment":{"details":null}}})", true, false},
      {R"({"config":{"automatic_enrollment":"on"}})", false, false},
      {R"({"config":{"managed_service":"yes"}})", false, false},
  };
  for (const Case& c : cases) {
    auto d = decodePreviousStationState(c.document);
    ASSERT_EQ(d.has_value(), c.decodable) << c.document;
    if (d) {
      EXPECT_EQ(d->LocalSupport.has_value(), c.localDetails) << c.document;
    }
  }
}

TEST(AgentStateFiles, LegacyViewAndLocalSession) {
  // hub is a number here and does no harm, because this view reads just the device id and the
  // protected token; decodeUpgradeState, which does read hub, refuses an object in its place.
  auto legacy = decodeLegacyRetirementState(R"({"config":{"device_id":"d","protected_token":"t","hub":5}})");
  ASSERT_TRUE(legacy);
  EXPECT_TRUE(*legacy == (legacyRetirementState{"d", "t"}));
  EXPECT_FALSE(decodeLegacyRetirementState(R"({"config":{"device_id":1}})"));

  const std::string token(64, 'a');
  struct Case {
    std::string document;
    std::optional<localSessionRecord> expected;
  };
  // The decoder checks types and not meaning. An empty object yields an empty record, so a caller
  // must still test the url and token before using them. An empty file is no JSON document and is
  // refused.
  const Case cases[] = {
      {R"({"url":"http://127.0.0.1:5000","token":")" + token + R"(","pid":12})",
       localSessionRecord{"http://127.0.0.1:5000", token}},
      {"{}", localSessionRecord{}},
      {R"({"url":null,"token":null})", localSessionRecord{}},
      {R"({"url":5000})", std::nullopt},
      {R"({"token":["x"]})", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto decoded = decodeLocalSessionRecord(c.document);
    ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.document;
    if (decoded) {
      EXPECT_TRUE(*decoded == *c.expected) << c.document;
    }
  }
}

// Every reader of the agent's files refuses a document holding a number beyond a double, wherever it
// stands, instead of throwing.
TEST(AgentStateFiles, EveryDecoderRefusesNumbersOutOfRange) {
  // The decoders return different types; wrapping each one down to a bool lets a single loop run
  // them all.
  const std::function<bool(std::string_view)> decoders[] = {
      [](std::string_view b) { return decodeUpgradeState(b).has_value(); },
      [](std::string_view b) { return decodePreChangeState(b).has_value(); },
      [](std::string_view b) { return decodePreviousStationState(b).has_value(); },
      [](std::string_view b) { return decodeLegacyRetirementState(b).has_value(); },
      [](std::string_view b) { return decodeLocalSessionRecord(b).has_value(); },
  };
  for (const char* number : {"1e400", "-1e400", "1e708"}) {
    // The shapes put the number in an unknown member, in a raw one, inside a nested array and in
    // the typed revision, so ignoring a member does not excuse its value.
    for (const char* shape : {R"({"uptime":%s})", R"({"pending":%s})", R"({"config":{"x":[%s]}})",
                              R"({"local_support_details":{"revision":%s}})"}) {
      std::string document = shape;
      // Each shape holds one %s, so the first shape with 1e400 becomes {"uptime":1e400}.
      document.replace(document.find("%s"), 2, number);
      for (const auto& decode : decoders) {
        // Starts as true so that a throw, which skips the assignment, fails the second check as
        // well.
        bool decoded = true;
        EXPECT_NO_THROW(decoded = decode(document)) << document;
        EXPECT_FALSE(decoded) << document;
      }
    }
  }
}

TEST(EnrollmentDetails, JsonFormKeepsOrderAndLeavesOutEmptyTexts) {
  enrollmentDetails all;
  // The members are set in the reverse of their written order, so the expected text shows that the
  // order comes from the writer and not from the assignments.
  all.DisplayLocation = "never written";
  all.OwnerName = "Ann \"A\"";
  all.Site = "Main St";
  all.Customer = "Bakery";
  all.StationNumber = "7";
  all.Alias = "Till 1";
  all.WindowsAccount = "SHOP\\ann";
  enrollmentDetails aliasOnly;
  aliasOnly.Alias = "Till 1";
  enrollmentDetails unicode;
  // The literal is split because a hex escape takes every hex digit that follows: without the
  // break, the c of ckerei would join \xa4. The two bytes are UTF-8 and are written out unescaped.
  unicode.Customer = "B\xc3\xa4""ckerei";
  struct Case {
    enrollmentDetails details;
    const char* json;
  };
  const Case cases[] = {
      {all, R"({"windows_account":"SHOP\\ann","alias":"Till 1","station_number":"7","customer":"Bakery",)"
            R"("site":"Main St","owner_name":"Ann \"A\""})"},
      {aliasOnly, R"({"alias":"Till 1"})"},
      {enrollmentDetails{}, "{}"},
      {unicode, "{\"customer\":\"B\xc3\xa4""ckerei\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(enrollmentDetailsJson(c.details), c.json);

  // What is written reads back the same, less the location that is never written.
  auto back = decodePreviousStationState(R"({"config":{"automatic_enrollment":{"details":)" +
                                         enrollmentDetailsJson(all) + "}}}");
  ASSERT_TRUE(back);
  enrollmentDetails expected = all;
  expected.DisplayLocation.reset();
  EXPECT_TRUE(back->Details == expected);
}

}  // namespace
}  // namespace velkast

namespace velkast {
namespace {

// Found by fuzzing: a number beyond any double made the JSON library throw out of every decoder.
TEST(AgentStateFiles, NumbersBeyondAnyDoubleAreRefusedNotThrown) {
  // Adds a bare number as the whole document, a capital E and the status reply decoder. No
  // EXPECT_NO_THROW is needed, since an exception that escapes fails the test anyway.
  for (const char* document : {"1e708", R"({"active_job":1e708})", R"({"config":{"hub":-1e999}})", R"({"x":[1E400]})"}) {
    EXPECT_FALSE(decodeUpgradeState(document)) << document;
    EXPECT_FALSE(decodePreChangeState(document)) << document;
    EXPECT_FALSE(decodePreviousStationState(document)) << document;
    EXPECT_FALSE(decodeLegacyRetirementState(document)) << document;
    EXPECT_FALSE(decodeLocalSessionRecord(document)) << document;
    EXPECT_FALSE(decodeStatusReply(document)) << document;
  }
}

}  // namespace
}  // namespace velkast
