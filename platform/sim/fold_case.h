#pragma once
// Keys for names Windows compares without regard to letter case (paths, registry keys, services, window
// classes).
#include <cctype>
#include <string>
#include <string_view>

#include "support/win_path.h"

namespace velkast::sim {

inline std::string caseKey(std::string_view text) {
  std::string key(text);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// A path's key: cleaned first, so "C:\a\\b\" and "c:/A/b" meet.
inline std::string pathKey(const std::string& path) { return caseKey(cleanPath(path)); }

}  // namespace velkast::sim
