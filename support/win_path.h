#pragma once
// Windows paths as text: joined with one backslash and cleaned lexically.
#include <initializer_list>
#include <string>
#include <string_view>

namespace velkast {

// Lexical clean: '/' becomes '\', doubled separators, "." and ".." elements resolved, no trailing separator
// except after a root ("C:\", "\\server\share\").
std::string cleanPath(std::string_view path);
// Elements joined with one backslash, then cleaned. Empty elements are skipped.
std::string joinPath(std::string_view base, std::initializer_list<std::string_view> names);
// The path with its last element removed ("C:\a\b" -> "C:\a", "C:\a" -> "C:\").
std::string parentPath(std::string_view path);
// The last element ("C:\a\b.txt" -> "b.txt").
std::string baseName(std::string_view path);
// A path as GetFinalPathNameByHandleW gives it, without the "\\?\" prefix ("\\?\C:\a" -> "C:\a",
// "\\?\UNC\server\share\a" -> "\\server\share\a"), cleaned.
std::string withoutVerbatimPrefix(std::string_view path);
// The path is the folder or lies below it (both cleaned, letter case ignored).
bool isAtOrBelow(std::string_view path, std::string_view folder);

}  // namespace velkast
