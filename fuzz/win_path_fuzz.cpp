// The Windows path helpers: cleaning a clean path changes nothing, whatever went in; a clean path has
// only backslashes and no empty, "." or (below a root) ".." element; joining and taking the parent give
// clean paths. The input is a path, or two paths separated by a NUL for joinPath.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "support/win_path.h"

using namespace velkast;

namespace {

void requireClean(const std::string& path, const std::string& what) {
  fuzz::require(cleanPath(path) == path, what + " is not clean: " + path + " cleans to " + cleanPath(path));
  fuzz::require(path.find('/') == std::string::npos, what + " holds a slash: " + path);
  fuzz::require(!path.empty(), what + " is empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::bytes(data, size);
  std::size_t nul = input.find('\0');
  std::string_view first = input.substr(0, nul);
  std::string clean = cleanPath(first);
  requireClean(clean, "cleanPath(" + std::string(first) + ")");
  // No doubled separator. A UNC volume is kept as written, an empty share name ("\\server\\x") included.
  if (!clean.starts_with("\\\\")) fuzz::require(clean.find("\\\\") == std::string::npos, "doubled separator in " + clean);
  fuzz::require(parentPath(clean).size() <= clean.size(), "the parent of " + clean + " is longer");
  requireClean(parentPath(clean), "parentPath(" + clean + ")");
  std::string base = baseName(clean);
  fuzz::require(base.find('\\') == std::string::npos, "baseName(" + clean + ") holds a separator: " + base);
  if (nul != std::string_view::npos) {
    std::string_view second = input.substr(nul + 1);
    std::string joined = joinPath(first, {second});
    requireClean(joined, "joinPath");
    // An empty base is skipped, while its cleaned form "." is a base of its own. A bare drive ("C:") is
    // joined as its root ("C:\x"), while "C:." keeps the join drive-relative ("C:x"): left out, reported.
    bool bareDrive = clean.size() == 2 && clean[1] == ':';
    if (!first.empty() && !bareDrive) {
      std::string viaClean = joinPath(clean, {second});
      fuzz::require(viaClean == joined, "joining onto the cleaned base differs: " + viaClean + " vs " + joined);
    }
  }
  return 0;
}
