// Setup starts elevated from a Downloads folder, beside whatever else was downloaded there. Libraries
// planted beside it under the names of the system libraries it uses must never be loaded.
//
// Wine itself prefers its own libraries to ones found beside a program, which Windows does not for
// libraries outside its known list. While these tests run, Wine is told to prefer native libraries for the
// planted names, so programs behave as on Windows; the control program shows that a plant is taken then.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/earlier_installations.h"
#include "harness/wine_child.h"
#include "harness/wine_paths.h"
#include "support/text.h"

namespace velkast {
namespace {

// System libraries Setup uses that are not on Windows' list of known libraries.
const std::vector<std::string> kPlantedNames = {"winhttp", "bcrypt", "wtsapi32", "comctl32", "version", "dbghelp"};

using winetest::wide;

constexpr const wchar_t* kOverridesKey = L"Software\\Wine\\DllOverrides";

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

class DllPlanting : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = winetest::scratchFolder("planting");
    const std::string planted = winetest::builtProgram("VELKAST_WINE_PLANTED_DLL");
    ASSERT_FALSE(planted.empty());
    for (const std::string& name : kPlantedNames) {
      ASSERT_TRUE(CopyFileW(wide(planted).c_str(), wide(folder_ + "\\" + name + ".dll").c_str(), FALSE)) << name;
    }
    // Wine's own setting for which libraries to prefer, read by every process it starts.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOverridesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides_, nullptr),
              ERROR_SUCCESS);
    for (const std::string& name : kPlantedNames) {
      const std::wstring value = L"native,builtin";
      RegSetValueExW(overrides_, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
  }
  void TearDown() override {
    if (overrides_) {
      for (const std::string& name : kPlantedNames) RegDeleteValueW(overrides_, wide(name).c_str());
      RegCloseKey(overrides_);
    }
    winetest::removeTree(folder_);
  }

  // A copy of a built program in the planted folder.
  std::string placed(const char* variable, const std::string& name) {
    const std::string built = winetest::builtProgram(variable);
    const std::string copy = folder_ + "\\" + name;
    EXPECT_TRUE(CopyFileW(wide(built).c_str(), wide(copy).c_str(), FALSE)) << name;
    return copy;
  }
  std::vector<std::string> loadedPlants() {
    std::vector<std::string> loaded;
    for (const std::string& name : kPlantedNames) {
      if (exists(folder_ + "\\" + name + ".dll.loaded")) loaded.push_back(name);
    }
    return loaded;
  }
  void forgetMarks() {
    for (const std::string& name : kPlantedNames) DeleteFileW(wide(folder_ + "\\" + name + ".dll.loaded").c_str());
  }

  std::string folder_;
  HKEY overrides_ = nullptr;
};

TEST_F(DllPlanting, AProgramImportingTheOrdinaryWayTakesThePlant) {
  winetest::ChildRun run = winetest::runChild(placed("VELKAST_WINE_ORDINARY_IMPORT", "control.exe"), {});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(loadedPlants(), std::vector<std::string>{"winhttp"})
      << "without this the test below could not see a planted library being loaded";
}

TEST_F(DllPlanting, SetupLoadsNoPlantedLibrary) {
  const std::string setup = placed("VELKAST_SETUP_EXE", "Velkast-QEL-Setup-v23.exe");
  winetest::ChildRun version = winetest::runChild(setup, {"-version"});
  ASSERT_TRUE(version.started);
  EXPECT_EQ(version.exitCode, 0u);
  EXPECT_EQ(loadedPlants(), std::vector<std::string>{}) << "-version";

  // Under Wine the product's silent run stops at the session's ownership check and writes its report.
  winetest::ChildRun silent = winetest::runDetached(setup, {"-silent"});
  ASSERT_TRUE(silent.started);
  EXPECT_EQ(silent.exitCode, 1u);
  EXPECT_EQ(loadedPlants(), std::vector<std::string>{}) << "-silent";
}

// The harness build runs the product's whole installation and removal, using every library above: the
// digest through bcrypt, the agent's probe through winhttp, the shortcuts through COM.
TEST_F(DllPlanting, AWholeInstallationAndRemovalLoadNoPlantedLibrary) {
  winetest::forgetEarlierInstallations();
  const std::string harness = placed("VELKAST_WINE_HARNESS_EXE", "Velkast-QEL-Setup-v23.exe");
  winetest::ChildRun install = winetest::runDetached(harness, {"-silent", "-alias", "Planting"});
  ASSERT_TRUE(install.started);
  EXPECT_EQ(install.exitCode, 0u);
  EXPECT_EQ(loadedPlants(), std::vector<std::string>{}) << "installation";
  forgetMarks();
  winetest::ChildRun removal = winetest::runDetached(harness, {"-uninstall", "-silent"});
  ASSERT_TRUE(removal.started);
  EXPECT_EQ(removal.exitCode, 0u);
  EXPECT_EQ(loadedPlants(), std::vector<std::string>{}) << "removal";
  winetest::removeService();
}

}  // namespace
}  // namespace velkast
