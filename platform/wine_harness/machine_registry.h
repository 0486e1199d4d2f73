#pragma once
// The few HKEY_LOCAL_MACHINE reads and writes the harness's stand-ins keep their state with (64-bit view).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace velkast::wineharness {

struct StoredValue {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> bytes;
};

// nullopt when the key or the value is missing.
platform::SysResult<std::optional<StoredValue>> readMachineValue(const std::string& key, const std::string& name);
// `createKey` false: the key must exist already (ERROR_FILE_NOT_FOUND otherwise).
platform::SysStatus writeMachineValue(const std::string& key, const std::string& name, std::uint32_t kind,
                                      const std::vector<std::uint8_t>& bytes, bool createKey);
// A missing value or key is no failure.
platform::SysStatus deleteMachineValue(const std::string& key, const std::string& name);
// The value names of a key; empty when the key is missing.
platform::SysResult<std::vector<std::string>> machineValueNames(const std::string& key);

std::vector<std::uint8_t> dwordBytes(std::uint32_t value);
std::vector<std::uint8_t> textBytes(const std::string& text);  // REG_SZ: UTF-16LE with its NUL
std::string textOf(const std::vector<std::uint8_t>& bytes);

}  // namespace velkast::wineharness
