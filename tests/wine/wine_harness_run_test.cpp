// The Wine harness build running Setup for real: the session opens (machine folders created with their
// protected lists, log started), the lock is taken and released, and the run goes on to the work.
#include <windows.h>

#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/machine_lookups.h"
#include "harness/wine_child.h"
#include "harness/wine_paths.h"
#include "platform/security_model/sddl.h"
#include "platform/wine_harness/security_store.h"
#include "support/text.h"
#include "support/win_path.h"

namespace velkast {
namespace {

std::wstring wide(const std::string& text) {
  std::u16string units = utf16(text);
  return std::wstring(units.begin(), units.end() - 1);
}

std::string fileText(const std::string& path) { return readWholeFile(path).value_or(""); }

std::string kept(const std::string& path) {
  auto stored = wineharness::storedSecurity(path);
  if (!stored) return "error " + std::to_string(stored.error());
  if (!*stored) return "none";
  return secmodel::formatSddl((*stored)->owner, (*stored)->dacl);
}

// A machine Setup never touched: no folders of its own, nothing kept for them.
void forgetEarlierRuns(const std::string& programFiles, const std::string& programData) {
  for (const std::string& folder : {joinPath(programFiles, {"Velkast"}), joinPath(programData, {"Velkast"})}) {
    winetest::removeTree(folder);
    ASSERT_TRUE(wineharness::forgetSecurity(folder));
  }
}

TEST(WineHarnessRun, SilentRunOpensTheSessionForReal) {
  std::string harness = winetest::builtProgram("VELKAST_WINE_HARNESS_EXE");
  ASSERT_FALSE(harness.empty());
  auto programFiles = folder(platform::KnownFolder::ProgramFiles);
  auto programData = folder(platform::KnownFolder::ProgramData);
  auto desktop = folder(platform::KnownFolder::Desktop);
  ASSERT_TRUE(programFiles && programData && desktop);
  forgetEarlierRuns(*programFiles, *programData);
  std::string report = joinPath(*desktop, {"Velkast-QEL-Installation-Error-v23.txt"});
  DeleteFileW(wide(report).c_str());

  winetest::ChildRun run = winetest::runChild(harness, {"-silent", "-alias", "Front desk"}, "", 60000);
  ASSERT_TRUE(run.started) << run.startError;
  EXPECT_FALSE(run.timedOut) << "a silent run shows no box and ends by itself";
  EXPECT_EQ(run.exitCode, 1u);

  // The five machine folders, created with their protected lists.
  const std::string withUsers = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  const std::string adminOnly = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  std::string dataDir = joinPath(*programData, {"Velkast", "QEL"});
  const std::pair<std::string, std::string> folders[] = {
      {joinPath(*programFiles, {"Velkast"}), withUsers},
      {joinPath(*programFiles, {"Velkast", "QEL"}), withUsers},
      {joinPath(*programData, {"Velkast"}), adminOnly},
      {dataDir, adminOnly},
      {joinPath(dataDir, {"Logs"}), adminOnly},
  };
  for (const auto& [path, sddl] : folders) {
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << path;
    EXPECT_EQ(kept(path), sddl) << path;
  }

  // The log and the lock file inherit the data folder's list; the lock was released.
  std::string log = joinPath(dataDir, {"Logs", "Setup-v23.log"});
  std::string lock = joinPath(dataDir, {"setup.lock"});
  EXPECT_EQ(kept(log), "O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
  EXPECT_EQ(kept(lock), "O:BAD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)");
  HANDLE held = CreateFileW(wide(lock).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(held, INVALID_HANDLE_VALUE) << "the lock is released before Setup ends: " << GetLastError();
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  // The run's first entry, then the work's end as this build has it.
  std::string text = fileText(log);
  std::istringstream lines(text);
  std::string first;
  std::getline(lines, first);
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Velkast service Setup 23\.0\.0 \| privileged technician installation)")))
      << text;
  EXPECT_NE(text.find("FAILED at \"\": station identity is not built yet in this Setup"), std::string::npos) << text;
  EXPECT_NE(fileText(report).find("station identity is not built yet in this Setup"), std::string::npos);
}

}  // namespace
}  // namespace velkast
