#pragma once
// Tables for quoting and case-insensitive comparison; sorted by code point.
#include <cstddef>
#include <cstdint>

namespace velkast::unicode {

struct CodeRange { char32_t first, last; };
struct FoldPair { char32_t from, to; };

extern const CodeRange kPrintable[];
extern const std::size_t kPrintableCount;
extern const FoldPair kSimpleFold[];
extern const std::size_t kSimpleFoldCount;

}  // namespace velkast::unicode
