#pragma once
// A variable of this test process's environment, set for one scope and then put back as it was: the
// children started meanwhile inherit it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/wine_paths.h"

namespace velkast::winetest {

class ScopedVariable {
 public:
  // `value` nothing: the variable is removed for the scope.
  ScopedVariable(std::string name, const std::optional<std::string>& value) : name_(wide(name)) {
    DWORD n = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (n > 0) {
      std::vector<wchar_t> buffer(n);
      GetEnvironmentVariableW(name_.c_str(), buffer.data(), n);
      saved_ = std::wstring(buffer.data());
    }
    set(value ? std::optional<std::wstring>(wide(*value)) : std::nullopt);
  }
  ~ScopedVariable() { set(saved_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
  }

  std::wstring name_;
  std::optional<std::wstring> saved_;
};

}  // namespace velkast::winetest
