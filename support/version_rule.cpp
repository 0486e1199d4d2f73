#include "support/version_rule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/text.h"
#include "support/version.h"

namespace velkast {

namespace {

using Version = std::array<std::uint32_t, 3>;

// One part: the canonical decimal form of a number below 2^32.
std::optional<std::uint32_t> versionPart(std::string_view part) {
  if (part.empty() || part.size() > 10 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Exactly three parts, every one of them checked.
std::optional<Version> parseVersion(std::string_view text) {
  Version version{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto value = versionPart(part);
    if (!value || count == version.size()) return std::nullopt;
    version[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != version.size()) return std::nullopt;
  return version;
}

}  // namespace

Status checkUpgradeVersion(std::string_view installedVersion) {
  auto installed = parseVersion(installedVersion);
  auto own = parseVersion(kProductVersion);
  if (!installed) return fail("unrecognized existing host version " + quote(installedVersion));
  if (*installed > *own) {
    return fail("this station already runs newer host " + std::string(installedVersion) + "; Setup " +
                kProductVersion + " cannot replace it");
  }
  return ok();
}

}  // namespace velkast
