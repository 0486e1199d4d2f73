// The file and registry journals on Wine's real files and registry.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "harness/wine_paths.h"
#include "install/file_journal.h"
#include "install/registry_journal.h"
#include "platform/port.h"
#include "platform/registry.h"
#include "support/text.h"

namespace velkast {
namespace {

// Every file of the folder with its content.
std::map<std::string, std::string> folder(const std::string& path) {
  // A map sorts by name, so two snapshots compare equal whatever order the listing came in.
  std::map<std::string, std::string> out;
  auto names = platform::os().files->list(path);
  EXPECT_TRUE(names) << path;
  if (!names) return out;
  for (const std::string& name : *names) {
    auto content = readWholeFile(path + "\\" + name);
    // An unreadable file keeps its entry, so it still counts in the size and shows up in a
    // comparison.
    out[name] = content ? *content : "<unreadable>";
  }
  return out;
}

TEST(FileJournalOnWine, DeploysAndRollsBackRealFiles) {
  const std::string dir = winetest::scratchFolder("file-journal");
  const std::string agent = dir + "\\Velkast-QEL-Agent.exe", notices = dir + "\\THIRD-PARTY-NOTICES.txt";
  // The length is given because the text contains a zero byte: 12 characters, then 00 0D 0A FF,
  // then the literal's own terminator make 17. Without it the string would end after 12.
  const std::string old("MZ old agent\0\r\n\xff", 17);
  ASSERT_TRUE(writeWholeFile(agent, old));
  const auto before = folder(dir);

  std::vector<changedFile> journal;
  // The agent is deployed twice on purpose. Its second backup holds "MZ new agent", so the
  // rollback reaches the original only if it undoes the later entry before the earlier one.
  for (const auto& [path, content] : {std::pair{agent, std::string("MZ new agent")}, std::pair{notices, std::string("notices")},
                                      std::pair{agent, std::string("MZ newer agent")}}) {
    auto entry = deployFile(path, content);
    ASSERT_TRUE(entry) << entry.error().message();
    journal.push_back(*entry);
  }
  EXPECT_TRUE(journal[0].existed);
  EXPECT_FALSE(journal[1].existed);
  // Has to be read before the rollback, which uses the backups up.
  EXPECT_EQ(*readWholeFile(journal[0].backup), old) << "the backup holds the old bytes exactly";
  EXPECT_EQ(*readWholeFile(agent), "MZ newer agent");
  EXPECT_EQ(*readWholeFile(notices), "notices");
  // The first and third steps each made a backup of the agent; the notices file did not exist
  // before, so it has none.
  EXPECT_EQ(folder(dir).size(), 4u) << "the target files and the two backups";

  ASSERT_TRUE(rollbackFiles(journal));
  EXPECT_EQ(folder(dir), before) << "byte for byte, backups used up, the new file gone";
}

TEST(FileJournalOnWine, AFailingFinalRenameLeavesTheFolderAsItWas) {
  const std::string dir = winetest::scratchFolder("file-journal-rename");
  const std::string agent = dir + "\\Velkast-QEL-Agent.exe";
  ASSERT_TRUE(writeWholeFile(agent, "running agent"));
  const auto before = folder(dir);
  // A reader that shares neither writing nor deletion: MoveFileExW cannot replace the file.
  HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(utf16(agent).c_str()), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto deployed = deployFile(agent, "new agent");
  // Closed before the first ASSERT on the result, which would otherwise leave the test with the
  // file still held.
  CloseHandle(held);
  ASSERT_FALSE(deployed);
  // The code is optional; the next line dereferences it, so its presence is asserted first.
  ASSERT_TRUE(deployed.error().code()) << deployed.error().message();
  EXPECT_EQ(deployed.error().message(), systemMessage(*deployed.error().code())) << "the system's words alone";
  EXPECT_EQ(folder(dir), before) << "no staging or backup file remains";
}

constexpr const char* kTestKey = "Software\\Velkast\\WineJournalTest";

TEST(RegistryJournalOnWine, ValuesAreWrittenAndRestoredByteForByteInThe64BitView) {
  struct Stored { const char* name; std::uint32_t kind; std::vector<std::uint8_t> data; };
  // The kinds are picked for what a text conversion would damage: zero and FF bytes, a list with
  // its double terminator, a plain number, and a string of no bytes, which must not be mistaken
  // for an absent value.
  const Stored originals[] = {
      {"Blob", REG_BINARY, {0x00, 0xFF, 0x10, 0x00, 0x7F}},
      {"List", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"Number", REG_DWORD, {1, 2, 3, 4}},
      {"Empty", REG_SZ, {}},
  };
  for (const Stored& s : originals) {
    ASSERT_TRUE(setMachineRegistration(kTestKey, s.name, registryValue{true, s.kind, s.data})) << s.name;
  }
  std::vector<registryChange> journal;
  // The last name is not among the originals: its old state is "absent", and writing that state
  // back deletes the value.
  for (const char* name : {"Blob", "List", "Number", "Empty", "DisplayVersion"}) {
    auto old = machineRegistration(kTestKey, name);
    ASSERT_TRUE(old) << name;
    // The old value is recorded before the overwrite below; the other way round the journal would
    // hold the new one.
    journal.push_back({kTestKey, name, *old});
    ASSERT_TRUE(setMachineRegistration(kTestKey, name, registryText("23.0.0"))) << name;
  }
  auto written = machineRegistration(kTestKey, "DisplayVersion");
  ASSERT_TRUE(written && written->exists);
  EXPECT_EQ(written->kind, static_cast<std::uint32_t>(REG_SZ));
  // "23.0.0" is six characters, plus the terminating zero seven UTF-16 units, at two bytes each
  // 14.
  EXPECT_EQ(written->data.size(), 14u);

  // Newest change first. With each name changed once the order makes no difference here, but a
  // name changed twice would need its oldest state written last.
  for (auto change = journal.rbegin(); change != journal.rend(); ++change) {
    ASSERT_TRUE(setMachineRegistration(change->path, change->name, change->old)) << change->name;
  }
  for (const Stored& s : originals) {
    auto back = machineRegistration(kTestKey, s.name);
    ASSERT_TRUE(back && back->exists) << s.name;
    EXPECT_EQ(back->kind, s.kind) << s.name;
    EXPECT_EQ(back->data, s.data) << s.name;
  }
  auto gone = machineRegistration(kTestKey, "DisplayVersion");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->exists) << "a value that was absent is deleted again";

  // The same key seen through the 32-bit view is another key: the adapter wrote the 64-bit one.
  HKEY key32 = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(utf16(kTestKey).c_str()), 0,
                                 KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key32);
  if (status == ERROR_SUCCESS) RegCloseKey(key32);
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
}

TEST(RegistryJournalOnWine, AbsentKeysAndTheSizeLimit) {
  auto missing = machineRegistration("Software\\Velkast\\WineJournalTest\\Missing", "DisplayVersion");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->exists);
  // A default registryValue does not exist, so setting it is a request to delete.
  EXPECT_TRUE(setMachineRegistration("Software\\Velkast\\WineJournalTest\\Created", "NoRepair", registryValue{}))
      << "deleting creates the key and accepts the missing value";
  auto created = platform::os().registry->openKey(platform::RegistryRoot::LocalMachine,
                                                   "Software\\Velkast\\WineJournalTest\\Created", platform::reg::kQueryValue);
  ASSERT_TRUE(created);
  (void)platform::os().registry->closeKey(*created);

  // Writing accepts both sizes; the limit is enforced on reading, where one byte more turns the
  // value into an error.
  for (std::uint32_t size : {kLargestRegistryValue, kLargestRegistryValue + 1}) {
    registryValue big{true, REG_BINARY, std::vector<std::uint8_t>(size, 0x5A)};
    ASSERT_TRUE(setMachineRegistration(kTestKey, "Big", big)) << size;
    auto read = machineRegistration(kTestKey, "Big");
    if (size == kLargestRegistryValue) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->data.size(), size);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), "A registration value is too large.");
    }
  }
  // Removes the oversized value, which would otherwise stay behind under the shared test key.
  EXPECT_TRUE(setMachineRegistration(kTestKey, "Big", registryValue{}));
}

}  // namespace
}  // namespace velkast
