/*
 * Parses a JSON text and lets the caller's function pull typed members out of the top-level object
 * through an ObjectReader. A typed member that is missing or null yields an empty value, while one
 * of the wrong type records a failure in the Context that nested readers share. Reading goes on
 * after a failure, and decodeObjectWith checks the record once the function returns, so what was
 * filled in counts only if the Status is good.
 */
#include "support/json_decode.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "support/text.h"

namespace velkast::json {

namespace {
// Thrown out of the parser callback to abandon the parse; being no nlohmann exception, it reaches
// its own handler.
struct TooDeep {};
}  // namespace

const nlohmann::json* ObjectReader::member(std::string_view key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string ObjectReader::pathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

void ObjectReader::wrongType(std::string_view key, const char* expected) {
  // Only the first mismatch is kept; later ones do not overwrite it.
  if (context_->failure.empty()) context_->failure = "JSON member " + pathOf(key) + " is not " + expected;
}

void ObjectReader::text(std::string_view key, std::string& out) {
  const nlohmann::json* value = member(key);
  if (!value) return out.clear();
  if (!value->is_string()) return wrongType(key, "a string");
  out = value->get_ref<const std::string&>();
}

void ObjectReader::optionalText(std::string_view key, std::optional<std::string>& out) {
  const nlohmann::json* value = member(key);
  out.reset();
  if (!value) return;
  if (!value->is_string()) return wrongType(key, "a string");
  out = value->get_ref<const std::string&>();
}

void ObjectReader::boolean(std::string_view key, bool& out) {
  const nlohmann::json* value = member(key);
  if (!value) {
    out = false;
    return;
  }
  if (!value->is_boolean()) return wrongType(key, "a boolean");
  out = value->get<bool>();
}

namespace {
// The parser keeps a number as an integer only when its token had no fraction and no exponent and fits
// 64 bits; everything else arrives as a floating-point number and is refused here.
template <class T>
bool integerInRange(const nlohmann::json& value, T& out) {
  // Tested first because is_number_integer is also true for unsigned values: read as int64_t,
  // 9223372036854775808 would turn negative and pass the range check. With T as int32_t,
  // 2147483648 is refused here.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(v);
    return true;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
  return false;
}
}  // namespace

void ObjectReader::integer(std::string_view key, std::int64_t& out) {
  const nlohmann::json* value = member(key);
  if (!value) {
    out = 0;
    return;
  }
  if (!integerInRange(*value, out)) wrongType(key, "a 64-bit integer");
}

void ObjectReader::integer(std::string_view key, std::int32_t& out) {
  const nlohmann::json* value = member(key);
  if (!value) {
    out = 0;
    return;
  }
  if (!integerInRange(*value, out)) wrongType(key, "a 32-bit integer");
}

namespace {
std::string compact(const nlohmann::json& value) {
  // Written without indentation; the replace handler substitutes invalid UTF-8, where the default
  // one would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void ObjectReader::raw(std::string_view key, rawJson& out) {
  if (!object_) return out.text.clear();
  // Looked up directly rather than through member(), so an explicit null gives the text "null" and
  // only a missing key gives an empty one.
  auto it = object_->find(key);
  out.text = it == object_->end() ? std::string() : compact(*it);
}

void ObjectReader::rawMembers(std::string_view key, std::map<std::string, rawJson>& out) {
  out.clear();
  const nlohmann::json* value = member(key);
  if (!value) return;
  if (!value->is_object()) return wrongType(key, "an object");
  for (const auto& [name, item] : value->items()) out[name] = rawJson{compact(item)};
}

ObjectReader ObjectReader::object(std::string_view key) {
  const nlohmann::json* value = member(key);
  if (value && !value->is_object()) {
    wrongType(key, "an object");
    // The nested reader then acts as if the object were missing, so the caller can read on without
    // a check.
    value = nullptr;
  }
  return ObjectReader(value, pathOf(key), *context_);
}

bool ObjectReader::present(std::string_view key) const {
  const nlohmann::json* value = member(key);
  return value && value->is_object();
}

Status decodeObjectWith(std::string_view bytes, const std::function<void(ObjectReader&)>& fill) {
  // Any exception of the library (a number out of range, say) makes the document undecodable, never escapes.
  try {
    nlohmann::json document =
        nlohmann::json::parse(bytes, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxNesting) throw TooDeep{};
          return true;
        });
    if (!document.is_object()) return fail("JSON document is not an object");
    ObjectReader::Context context;
    // Readers point into document and context, so none may be kept after fill returns.
    ObjectReader root(&document, "", context);
    fill(root);
    if (!context.failure.empty()) return fail(context.failure);
    return ok();
  } catch (const nlohmann::json::parse_error& e) {
    return fail(format("invalid JSON at byte %zu", e.byte));
  } catch (const nlohmann::json::out_of_range&) {
    return fail("invalid JSON number");  // beyond a double (1e400): out of range, not a parse error
  } catch (const nlohmann::json::exception&) {
    // Must stay below the two handlers above, whose types derive from this one.
    return fail("JSON document is undecodable");
  } catch (const TooDeep&) {
    return fail("JSON nested too deeply");
  }
}

}  // namespace velkast::json
