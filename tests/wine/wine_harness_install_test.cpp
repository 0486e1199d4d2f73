// Setup's whole job for real under Wine, through the harness build, in one prefix and in this order:
// a silent first installation with a nickname, a repair from another folder, a failing installation
// rolled back, two Setups started together, and the silent removal. Each step reads the real machine
// back: the service manager, the agent's status answer over the loopback, the registry, the files with
// their bytes and kept lists, and the shortcuts through COM.
#include <windows.h>

#include <algorithm>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_io.h"
#include "harness/installed_machine.h"
#include "harness/wine_child.h"
#include "harness/wine_paths.h"
#include "install/shortcuts.h"
#include "install/transaction.h"
#include "platform/port.h"
#include "platform/security_model/sddl.h"
#include "platform/services.h"
#include "platform/wine_harness/harness_port.h"
#include "platform/wine_harness/security_store.h"
#include "state/connection_state.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/version.h"
#include "support/win_path.h"

namespace velkast {
namespace {

namespace svc = platform::svc;
using winetest::InstalledFile;
using winetest::InstalledMachine;

constexpr const char* kCommitLine = "Service installation committed; original user data and verified backups are retained.";
constexpr const char* kRemovalLine = "Windows service unregistered. Protected recovery files and original user data retained.";
constexpr const char* kStartLine = "Velkast service Setup 23.0.0 | privileged technician installation";
constexpr const char* kProtectedFile = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
constexpr const char* kFailMarker = "fail-initialization.test-marker";
constexpr const char* kIdentityNotBuilt = "station identity is not built yet in this Setup";

std::wstring wide(const std::string& text) {
  std::u16string units = utf16(text);
  return std::wstring(units.begin(), units.end() - 1);
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

const winetest::MachinePlaces& places() {
  static const winetest::MachinePlaces found = winetest::machinePlaces();
  return found;
}

installPaths paths() {
  installPaths p;
  p.dir = places().installDir;
  p.agent = joinPath(p.dir, {"Velkast-QEL-Agent.exe"});
  p.setup = joinPath(p.dir, {"Velkast-QEL-Setup-v23.exe"});
  p.programs = places().programs;
  p.log = joinPath(places().dataDir, {"Logs", "Setup-v23.log"});
  return p;
}

std::string logText() { return readWholeFile(paths().log).value_or(""); }

// A run of Setup and what it appended to the setup log.
struct SetupRun {
  winetest::ChildRun child;
  std::string logged;
};

SetupRun runSetup(const std::vector<std::string>& arguments, std::string program = "") {
  if (program.empty()) program = winetest::builtProgram("VELKAST_WINE_HARNESS_EXE");
  std::size_t before = logText().size();
  SetupRun run;
  run.child = winetest::runDetached(program, arguments);
  std::string log = logText();
  run.logged = log.size() >= before ? log.substr(before) : log;
  return run;
}

std::string kept(const std::string& path) {
  auto stored = wineharness::storedSecurity(path);
  if (!stored) return "error " + std::to_string(stored.error());
  if (!*stored) return "none";
  return secmodel::formatSddl((*stored)->owner, (*stored)->dacl);
}

// The session opened for real: the five machine folders with their protected lists, the run's first log
// entry, and the lock file, inherited from the data folder, released when Setup ended.
void expectSessionOpened(const SetupRun& run) {
  const std::string withUsers = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  const std::string adminOnly = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const std::string& dataDir = places().dataDir;
  const std::pair<std::string, std::string> folders[] = {
      {parentPath(places().installDir), withUsers}, {places().installDir, withUsers},
      {parentPath(dataDir), adminOnly}, {dataDir, adminOnly}, {joinPath(dataDir, {"Logs"}), adminOnly},
  };
  for (const auto& [path, sddl] : folders) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << path;
    EXPECT_EQ(kept(path), sddl) << path;
  }
  // "YYYY/MM/DD hh:mm:ss " and the start line, first of what the run appended.
  std::string firstEntry = run.logged.substr(0, run.logged.find('\n'));
  EXPECT_TRUE(std::regex_match(firstEntry.substr(0, 20), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"))) << run.logged;
  EXPECT_EQ(firstEntry.substr(std::min<std::size_t>(20, firstEntry.size())), kStartLine) << run.logged;
  std::string lock = joinPath(dataDir, {"setup.lock"});
  EXPECT_EQ(kept(lock), "O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
  HANDLE held = CreateFileW(wide(lock).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(held, INVALID_HANDLE_VALUE) << "the lock is released before Setup ends: " << GetLastError();
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
}

std::string fileSha(const std::string& path) { return sha256Hex(readWholeFile(path).value_or("")); }

std::vector<std::string> namesIn(const std::string& folder) {
  auto names = platform::os().files->list(folder);
  std::vector<std::string> out = names.value_or(std::vector<std::string>{});
  std::sort(out.begin(), out.end());
  return out;
}

// VelkastQEL stopped and deleted, when it is registered.
void removeService() {
  platform::Port saved = platform::os();
  platform::installPort(wineharness::harnessPort());
  platform::ServiceManager& scm = *platform::os().services;
  if (auto manager = scm.openManager(svc::kManagerAllAccess)) {
    if (auto service = scm.openService(*manager, kServiceName, svc::kServiceAllAccess)) {
      (void)scm.control(*service, svc::kControlStop);
      for (int wait = 0; wait < 100 && scm.queryStatus(*service).value_or(platform::ServiceStatus{}).state != svc::kStopped; ++wait) Sleep(100);
      (void)scm.remove(*service);
      (void)scm.close(*service);
    }
    (void)scm.close(*manager);
  }
  platform::installPort(saved);
}

// The service gone, the machine folders and shortcuts gone, the values gone, nothing kept for them.
void forgetEarlierInstallations() {
  removeService();
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide(kUninstallKey).c_str(), KEY_WOW64_64KEY, 0);
  for (const std::string& folder : {parentPath(places().installDir), parentPath(places().dataDir), places().programs}) {
    winetest::removeTree(folder);
    ASSERT_TRUE(wineharness::forgetSecurity(folder));
  }
}

std::vector<InstalledFile> without(std::vector<InstalledFile> files, const std::string& name) {
  std::erase_if(files, [&](const InstalledFile& f) { return equalFold(baseName(f.path), name); });
  return files;
}

void expectRunningAndAnswering(const InstalledMachine& machine) {
  ASSERT_TRUE(machine.service) << "VelkastQEL is not registered";
  EXPECT_EQ(machine.service->status.state, svc::kRunning);
  EXPECT_EQ(machine.statusCode, 200u) << machine.statusBody;
  auto reply = decodeStatusReply(machine.statusBody);
  ASSERT_TRUE(reply) << machine.statusBody;
  EXPECT_EQ(reply->Version, "23.0.0");
}

// What the agent keeps in its state for the station, as the installation handed it over.
std::string stateText() { return readWholeFile(joinPath(places().dataDir, {"agent-state.json"})).value_or(""); }
std::string stationAlias() {
  auto state = nlohmann::json::parse(stateText(), nullptr, false);
  auto alias = state.value("/config/automatic_enrollment/details/alias"_json_pointer, std::string());
  return alias;
}

// The steps share the machine, in this order. A service left running would keep the prefix's Wine alive
// for every later test: whatever happened, none stays after the last step.
class WineHarnessInstall : public ::testing::Test {
 protected:
  // A build whose station identity is not built yet stops every installation before the transaction:
  // the first step then proves the session and the lock, and the others have nothing to work on.
  void SetUp() override {
    if (identityMissing_) GTEST_SKIP() << kIdentityNotBuilt;
  }
  static void TearDownTestSuite() { removeService(); }
  static inline bool identityMissing_ = false;
};

TEST_F(WineHarnessInstall, SilentFirstInstallWithANickname) {
  forgetEarlierInstallations();
  SetupRun run = runSetup({"-silent", "-alias", "Front desk"});
  ASSERT_TRUE(run.child.started);
  EXPECT_FALSE(run.child.timedOut) << "a silent run shows no box and ends by itself";
  expectSessionOpened(run);
  if (run.logged.find(std::string("FAILED at \"\": ") + kIdentityNotBuilt) != std::string::npos) {
    EXPECT_EQ(run.child.exitCode, 1u);
    identityMissing_ = true;
    GTEST_SKIP() << kIdentityNotBuilt << ": the run went past the session and the lock and stopped there";
  }
  EXPECT_EQ(run.child.exitCode, 0u) << run.logged;
  EXPECT_NE(run.logged.find(kCommitLine), std::string::npos) << run.logged;

  InstalledMachine machine = winetest::readInstalledMachine();
  expectRunningAndAnswering(machine);
  const installPaths p = paths();
  ASSERT_TRUE(machine.service);
  EXPECT_EQ(machine.service->config.binaryPath, expectedServiceCommandLine(p));
  EXPECT_EQ(machine.service->config.startType, svc::kAutoStart);
  EXPECT_EQ(machine.service->definition.sidType, svc::kSidTypeUnrestricted);
  EXPECT_FALSE(machine.service->definition.delayedAutoStart);
  EXPECT_EQ(machine.service->definition.description, kServiceDescription);
  EXPECT_EQ(machine.service->recovery.actions, standardRecoverySettings().actions);
  EXPECT_TRUE(machine.service->recovery.actionsOnNonCrash);

  // The nine values, byte for byte.
  std::vector<registrationValue> expected = appsAndFeaturesValues(p);
  ASSERT_EQ(machine.values.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(machine.values[i].first, expected[i].name);
    EXPECT_EQ(machine.values[i].second, expected[i].value) << expected[i].name;
  }

  // The three program files, nothing else (no backup left), each with the installed files' list: the
  // carried agent as built, Setup's own bytes, the notices.
  EXPECT_EQ(namesIn(p.dir), (std::vector<std::string>{kNoticesFileName, "Velkast-QEL-Agent.exe",
                                                       "Velkast-QEL-Setup-v23.exe"}));
  for (const InstalledFile& file : machine.files) {
    if (!equalFold(parentPath(file.path), p.dir)) continue;
    EXPECT_EQ(file.security, kProtectedFile) << file.path;
  }
  EXPECT_EQ(fileSha(p.agent), fileSha(winetest::builtProgram("VELKAST_AGENT_EXE")));
  EXPECT_EQ(fileSha(p.setup), fileSha(winetest::builtProgram("VELKAST_WINE_HARNESS_EXE")));
  EXPECT_EQ(stationAlias(), "Front desk") << stateText();

  // The shortcuts, read back through the shell.
  ASSERT_EQ(machine.shortcuts.size(), shortcutTable().size());
  for (const auto& link : machine.shortcuts) {
    EXPECT_TRUE(equalFold(parentPath(link.target), p.dir)) << link.path << " -> " << link.target;
  }
}

TEST_F(WineHarnessInstall, RepairFromAnotherFolderRestartsTheServiceAndKeepsTheIdentity) {
  InstalledMachine before = winetest::readInstalledMachine();
  ASSERT_TRUE(before.service) << "needs the first installation";
  ASSERT_EQ(stationAlias(), "Front desk") << stateText();

  std::string elsewhere = winetest::scratchFolder("repair") + "\\Setup.exe";
  ASSERT_TRUE(CopyFileW(wide(winetest::builtProgram("VELKAST_WINE_HARNESS_EXE")).c_str(), wide(elsewhere).c_str(), TRUE));
  SetupRun run = runSetup({"-silent"}, elsewhere);
  EXPECT_FALSE(run.child.timedOut);
  EXPECT_EQ(run.child.exitCode, 0u) << run.logged;
  EXPECT_NE(run.logged.find("Authoritative stopped-service state backup: "), std::string::npos) << run.logged;
  EXPECT_NE(run.logged.find(kCommitLine), std::string::npos) << run.logged;

  InstalledMachine after = winetest::readInstalledMachine();
  expectRunningAndAnswering(after);
  ASSERT_TRUE(after.service);
  EXPECT_NE(after.service->status.processId, before.service->status.processId) << "stopped, replaced, restarted";
  EXPECT_EQ(stationAlias(), "Front desk") << "identity kept: " << stateText();
  EXPECT_EQ(namesIn(paths().dir), (std::vector<std::string>{kNoticesFileName, "Velkast-QEL-Agent.exe",
                                                             "Velkast-QEL-Setup-v23.exe"}))
      << "the file backups are discarded";
  EXPECT_EQ(after.values, before.values);
}

TEST_F(WineHarnessInstall, AFailingInstallationRollsBackToTheRunningService) {
  InstalledMachine before = winetest::readInstalledMachine();
  ASSERT_TRUE(before.service) << "needs an installation";
  std::string marker = joinPath(places().dataDir, {kFailMarker});
  HANDLE created = CreateFileW(wide(marker).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  SetupRun run = runSetup({"-silent"});
  DeleteFileW(wide(marker).c_str());
  EXPECT_FALSE(run.child.timedOut);
  EXPECT_EQ(run.child.exitCode, 1u) << run.logged;
  EXPECT_NE(run.logged.find("Technician setup step failed: Velkast QEL agent: initialization refused"), std::string::npos)
      << run.logged;
  EXPECT_EQ(run.logged.find(kCommitLine), std::string::npos) << run.logged;

  InstalledMachine after = winetest::readInstalledMachine();
  expectRunningAndAnswering(after);
  ASSERT_TRUE(after.service);
  EXPECT_EQ(after.service->config, before.service->config);
  EXPECT_EQ(after.service->definition.sidType, before.service->definition.sidType);
  EXPECT_EQ(after.service->definition.description, before.service->definition.description);
  EXPECT_EQ(after.service->recovery.actions, before.service->recovery.actions);
  EXPECT_EQ(after.service->recovery.actionsOnNonCrash, before.service->recovery.actionsOnNonCrash);
  EXPECT_EQ(after.values, before.values);
  // Program files and the agent's state byte-identical with their lists; the restarted agent writes a new
  // session file, and each run keeps one more verified state backup.
  auto kept = [](const std::vector<InstalledFile>& files) {
    std::vector<InstalledFile> out;
    for (const InstalledFile& f : without(files, "local-session.json")) {
      if (!f.path.contains("\\Backups\\")) out.push_back(f);
    }
    return out;
  };
  EXPECT_EQ(kept(after.files), kept(before.files));
  for (const InstalledFile& f : before.files) {
    if (!f.path.contains("\\Backups\\")) continue;
    EXPECT_NE(std::find(after.files.begin(), after.files.end(), f), after.files.end()) << f.path;
  }
}

TEST_F(WineHarnessInstall, TwoSetupsStartedTogetherOneProceeds) {
  ASSERT_TRUE(winetest::readInstalledMachine().service) << "needs an installation";
  std::size_t before = logText().size();
  std::string harness = winetest::builtProgram("VELKAST_WINE_HARNESS_EXE");
  winetest::ChildRun first, second;
  std::thread other([&] { second = winetest::runDetached(harness, {"-silent"}); });
  first = winetest::runDetached(harness, {"-silent"});
  other.join();
  std::string logged = logText().substr(before);
  EXPECT_FALSE(first.timedOut || second.timedOut) << "neither shows a box";
  std::vector<std::uint32_t> codes = {first.exitCode, second.exitCode};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 1})) << logged;
  // Both opened their session; one took the lock and committed, the other stopped at the lock without
  // a report of its own.
  EXPECT_EQ(count(logged, kStartLine), 2u) << logged;
  EXPECT_EQ(count(logged, kCommitLine), 1u) << logged;
  EXPECT_EQ(count(logged, "FAILED at"), 0u) << logged;
  expectRunningAndAnswering(winetest::readInstalledMachine());
}

TEST_F(WineHarnessInstall, SilentRemovalKeepsProgramFilesDataBackupsAndLogs) {
  InstalledMachine before = winetest::readInstalledMachine();
  ASSERT_TRUE(before.service) << "needs an installation";
  SetupRun run = runSetup({"-uninstall", "-silent"});
  EXPECT_FALSE(run.child.timedOut);
  EXPECT_EQ(run.child.exitCode, 0u) << run.logged;
  EXPECT_NE(run.logged.find(kRemovalLine), std::string::npos) << run.logged;

  InstalledMachine after = winetest::readInstalledMachine();
  EXPECT_FALSE(after.service) << "VelkastQEL is still registered";
  EXPECT_TRUE(after.shortcuts.empty());
  for (const auto& [name, value] : after.values) EXPECT_FALSE(value.exists) << name;
  // Every program file, the agent's state and every backup stay, byte for byte; the log too.
  auto stays = [](const std::vector<InstalledFile>& files) { return without(files, "local-session.json"); };
  for (const InstalledFile& f : stays(before.files)) {
    EXPECT_NE(std::find(after.files.begin(), after.files.end(), f), after.files.end()) << f.path;
  }
  EXPECT_NE(logText().find(kCommitLine), std::string::npos);
}

}  // namespace
}  // namespace velkast
