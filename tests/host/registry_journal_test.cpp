#include <gtest/gtest.h>

#include "install/registry_journal.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;
using platform::RegistryRoot;

constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelkastQEL";

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t fill) { return std::vector<std::uint8_t>(n, fill); }

TEST(MachineRegistration, ReadsValuesAndAbsencesAtTheSizeBoundary) {
  struct Case {
    const char* what;
    bool addKey;
    std::optional<std::vector<std::uint8_t>> stored;
    std::string expected;  // error text, or "(succeeded)"
  };
  const Case cases[] = {
      {"missing key", false, std::nullopt, "(succeeded)"},
      {"missing value", true, std::nullopt, "(succeeded)"},
      {"empty value", true, std::vector<std::uint8_t>{}, "(succeeded)"},
      {"exactly 1 MiB", true, bytes(1'048'576, 0xA5), "(succeeded)"},
      {"one byte more", true, bytes(1'048'577, 0xA5), "A registration value is too large."},
  };
  for (const Case& c : cases) {
    sim::SimMachine m;
    if (c.addKey) m.registry().addKey(RegistryRoot::LocalMachine, kKey);
    if (c.stored) m.registry().putValue(RegistryRoot::LocalMachine, kKey, "DisplayVersion", 3, *c.stored);
    auto read = machineRegistration(kKey, "displayversion");
    EXPECT_EQ(errorText(read), c.expected) << c.what;
    if (read) {
      EXPECT_EQ(read->exists, c.stored.has_value()) << c.what;
      if (c.stored) {
        EXPECT_EQ(read->kind, 3u) << c.what;
        EXPECT_TRUE(read->data == *c.stored) << c.what;
      }
    }
    EXPECT_EQ(m.registry().openKeys(), 0u) << c.what << ": the key is closed on every path";
    EXPECT_FALSE(!c.addKey && m.registry().keyExists(RegistryRoot::LocalMachine, kKey)) << "reading creates nothing";
  }
}

TEST(MachineRegistration, OtherFailuresAreReturnedAndTheKeyClosed) {
  struct Case { const char* call; unsigned nth; WinCode code; std::string expected; };
  const Case cases[] = {
      {"RegOpenKeyExW", 1, kErrorAccessDenied, "Access is denied."},
      {"RegQueryValueExW", 1, kErrorAccessDenied, "Access is denied."},
      {"RegQueryValueExW", 2, platform::reg::kMoreData, "More data is available."},
  };
  for (const Case& c : cases) {
    sim::SimMachine m;
    m.registry().putValue(RegistryRoot::LocalMachine, kKey, "DisplayVersion", 1, registryText("23.0.0").data);
    m.faults.inject(c.call, c.nth, c.code);
    auto read = machineRegistration(kKey, "DisplayVersion");
    EXPECT_EQ(errorText(read), c.expected) << c.call << " #" << c.nth;
    if (!read) {
      EXPECT_TRUE(hasCode(read.error(), c.code));
    }
    EXPECT_EQ(m.registry().openKeys(), 0u) << c.call;
  }
}

TEST(SetMachineRegistration, WritesBackWhatWasReadByteForByte) {
  // Any type read is carried unchanged: binary, multi-string, expandable text, a number, nothing at all.
  struct Stored { const char* name; std::uint32_t kind; std::vector<std::uint8_t> data; };
  const Stored originals[] = {
      {"Blob", 3, {0x00, 0xFF, 0x10, 0x00}},
      {"List", 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {"Path", 2, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {"NoModify", 4, {1, 0, 0, 0}},
      {"Empty", 1, {}},
  };
  sim::SimMachine m;
  for (const Stored& s : originals) m.registry().putValue(RegistryRoot::LocalMachine, kKey, s.name, s.kind, s.data);
  const auto before = m.registry().snapshot();

  std::vector<registryChange> journal;
  for (const Stored& s : originals) {
    auto old = machineRegistration(kKey, s.name);
    ASSERT_TRUE(old && old->exists) << s.name;
    journal.push_back({kKey, s.name, *old});
    ASSERT_TRUE(setMachineRegistration(kKey, s.name, registryText("replaced"))) << s.name;
  }
  auto absent = machineRegistration(kKey, "DisplayName");
  ASSERT_TRUE(absent && !absent->exists);
  journal.push_back({kKey, "DisplayName", *absent});
  ASSERT_TRUE(setMachineRegistration(kKey, "DisplayName", registryText("Velkast QEL Windows Service")));
  EXPECT_NE(m.registry().snapshot(), before);

  for (auto change = journal.rbegin(); change != journal.rend(); ++change) {
    EXPECT_TRUE(setMachineRegistration(change->path, change->name, change->old)) << change->name;
  }
  EXPECT_EQ(m.registry().snapshot(), before) << "types and bytes as before; the added value deleted again";
  EXPECT_EQ(m.registry().openKeys(), 0u);
}

TEST(SetMachineRegistration, DeletingCreatesAMissingKeyAndAcceptsAMissingValue) {
  sim::SimMachine m;
  EXPECT_TRUE(setMachineRegistration(kKey, "NoRepair", registryValue{}));
  EXPECT_TRUE(m.registry().keyExists(RegistryRoot::LocalMachine, kKey)) << "RegCreateKeyExW, even to delete";
  EXPECT_EQ(m.faults.uses("RegCreateKeyExW"), 1u);
  EXPECT_EQ(m.faults.uses("RegDeleteValueW"), 1u);
  EXPECT_EQ(m.registry().openKeys(), 0u);
}

TEST(SetMachineRegistration, FailuresAreTheSystemErrorAndTheKeyIsClosed) {
  struct Case { const char* call; bool exists; };
  const Case cases[] = {{"RegCreateKeyExW", true}, {"RegSetValueExW", true}, {"RegDeleteValueW", false}};
  for (const Case& c : cases) {
    sim::SimMachine m;
    m.registry().putValue(RegistryRoot::LocalMachine, kKey, "Publisher", 1, registryText("Velkast").data);
    m.faults.inject(c.call, 1, kErrorAccessDenied);
    registryValue value = c.exists ? registryText("Other") : registryValue{};
    EXPECT_EQ(errorText(setMachineRegistration(kKey, "Publisher", value)), "Access is denied.") << c.call;
    EXPECT_EQ(m.registry().value(RegistryRoot::LocalMachine, kKey, "Publisher")->bytes, registryText("Velkast").data);
    EXPECT_EQ(m.registry().openKeys(), 0u) << c.call;
  }
}

TEST(RegistryText, EncodesUtf16WithOneTerminatingNul) {
  struct Case { std::string text; std::vector<std::uint8_t> data; };
  const Case cases[] = {
      {"", {0, 0}},
      {"23.0.0", {'2', 0, '3', 0, '.', 0, '0', 0, '.', 0, '0', 0, 0, 0}},
      {"\xC3\xA9\xF0\x9F\x98\x80", {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
  };
  for (const Case& c : cases) {
    registryValue value = registryText(c.text);
    EXPECT_TRUE(value.exists);
    EXPECT_EQ(value.kind, 1u);
    EXPECT_EQ(value.data, c.data) << c.text;
  }
  EXPECT_EQ(registryDword(0x01020304).data, (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(registryDword(0).kind, 4u);
}

}  // namespace
}  // namespace velkast
