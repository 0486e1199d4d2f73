#pragma once
// Where the test run's programs and scratch folders are, as Windows paths inside the shared prefix.
#include <string>

#include "support/text.h"

namespace velkast::winetest {

// UTF-8 text as the UTF-16 the W calls take.
inline std::wstring wide(const std::string& text) {
  std::u16string units = utf16(text);
  return std::wstring(units.begin(), units.end() - 1);
}

// A Linux path as Wine shows it on drive Z: ("/work/x" -> "Z:\work\x").
std::string windowsPathOf(const std::string& linuxPath);
// A program of the build named by an environment variable that holds its Linux path; fails the test
// (returns "") when the variable is missing.
std::string builtProgram(const char* variable);
// Removes a folder tree a test run made (never follows a link out of it); a missing one is no failure.
void removeTree(const std::string& folder);
// A fresh, empty folder under C:\velkast-wine for one test.
std::string scratchFolder(const std::string& name);
// The Linux link to a folder that the prefix's preparation made, and the folder it points to.
inline constexpr const char* kLinkedFolder = "C:\\velkast-wine\\linked-folder";
inline constexpr const char* kLinkTarget = "C:\\velkast-wine\\link-target";

}  // namespace velkast::winetest
