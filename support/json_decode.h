#pragma once
// Strict typed decoding of JSON objects, shared by every record Setup reads:
// - a missing or null member reads as its empty value (empty text, false, zero, no object);
// - a member of another JSON type makes the whole document undecodable;
// - integers must be integer literals (no fraction, no exponent) within the target's range;
// - raw members keep their value's JSON text: empty when absent, "null" when null;
// - unknown members are ignored.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"

namespace velkast::json {

// A member whose value is kept as compact JSON text rather than decoded.
struct rawJson {
  std::string text;

  // The member is missing, or its value is the literal null.
  bool absentOrNull() const { return text.empty() || text == "null"; }
  bool operator==(const rawJson&) const = default;
};

// Documents nested deeper than this are refused, so that no reader recurses without bound.
inline constexpr int kMaxNesting = 512;

// Reads the members of one object. The first member of a wrong type marks the whole decoding failed;
// later reads still run but change nothing that matters, since the document is then refused.
class ObjectReader {
 public:
  void text(std::string_view key, std::string& out);
  // A text member that may be absent: nothing when it is missing or null, an empty text when it is "".
  void optionalText(std::string_view key, std::optional<std::string>& out);
  void boolean(std::string_view key, bool& out);
  void integer(std::string_view key, std::int64_t& out);
  void integer(std::string_view key, std::int32_t& out);
  void raw(std::string_view key, rawJson& out);
  // Every member of a nested object, each kept raw.
  void rawMembers(std::string_view key, std::map<std::string, rawJson>& out);
  // A nested object; missing or null reads as an object without members.
  ObjectReader object(std::string_view key);
  // True when the nested object is present (neither missing nor null) and of the right type.
  bool present(std::string_view key) const;

 private:
  struct Context {
    std::string failure;  // the first problem found, empty while decoding succeeds
  };
  ObjectReader(const nlohmann::json* object, std::string path, Context& context)
      : object_(object), path_(std::move(path)), context_(&context) {}

  // The member's value, or null when it is missing or null.
  const nlohmann::json* member(std::string_view key) const;
  void wrongType(std::string_view key, const char* expected);
  std::string pathOf(std::string_view key) const;

  const nlohmann::json* object_;
  std::string path_;
  Context* context_;

  friend Status decodeObjectWith(std::string_view, const std::function<void(ObjectReader&)>&);
};

// Parses `bytes` as one JSON object in UTF-8 and hands its members to `fill`.
Status decodeObjectWith(std::string_view bytes, const std::function<void(ObjectReader&)>& fill);

// Decodes `bytes` into a T through `fill(reader, value)`; the error names the first problem found.
template <class T, class Fill>
Result<T> decodeObject(std::string_view bytes, Fill fill) {
  T value{};
  auto decoded = decodeObjectWith(bytes, [&](ObjectReader& reader) { fill(reader, value); });
  if (!decoded) return fail(decoded.error());
  return value;
}

}  // namespace velkast::json
