#pragma once
// The two fixed text patterns of the approved self-update, prepared once at compile time:
//   identifier "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"
//   digest     "^[0-9a-f]{64}$"
// Only lower-case hexadecimal matches, and the whole text must match (no trailing line feed).
#include <array>
#include <cstddef>
#include <string_view>

namespace velkast {

// Groups of lower-case hexadecimal digits of fixed lengths, joined by hyphens.
class HexGroupsPattern {
 public:
  template <class... Lengths>
  constexpr explicit HexGroupsPattern(Lengths... lengths) : lengths_{static_cast<std::size_t>(lengths)...},
                                                            groups_(sizeof...(lengths)) {}
  constexpr bool matches(std::string_view text) const {
    std::size_t pos = 0;
    for (std::size_t g = 0; g < groups_; ++g) {
      if (g > 0) {
        if (pos >= text.size() || text[pos] != '-') return false;
        ++pos;
      }
      for (std::size_t i = 0; i < lengths_[g]; ++i, ++pos) {
        if (pos >= text.size()) return false;
        char c = text[pos];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
      }
    }
    return pos == text.size();
  }

 private:
  std::array<std::size_t, 5> lengths_{};
  std::size_t groups_ = 0;
};

inline constexpr HexGroupsPattern kIdentifierPattern{8, 4, 4, 4, 12};
inline constexpr HexGroupsPattern kDigestPattern{64};

inline constexpr bool matchesIdentifierPattern(std::string_view text) { return kIdentifierPattern.matches(text); }
inline constexpr bool matchesDigestPattern(std::string_view text) { return kDigestPattern.matches(text); }

}  // namespace velkast
