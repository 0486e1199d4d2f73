/*
 * Feeds JSON text to json::decodeObject and checks either the values it fills in or the error it
 * returns. Nearly every test goes through decodeSample, whose callback binds each member of one
 * record to a typed reader call. The tables pair a document or a number literal with its expected
 * outcome. One test passes its own callback instead, to see what happens when that callback
 * throws.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/json_decode.h"
#include "tests/host/test_support.h"

namespace velkast {
namespace {

using testing_support::errorText;

// Every kind of member the helper reads, in one record.
struct Sample {
  std::string name;
  // The initial values matter: without them a scalar the reader leaves alone could hold anything,
  // and the tests for {} expect false and 0.
  bool flag = false;
  std::int64_t big = 0;
  std::int32_t small = 0;
  // Holds JSON text, not a decoded value, so an empty text (member missing) differs from the four
  // characters null.
  json::rawJson raw;
  std::string inner;
  std::map<std::string, json::rawJson> args;
};

// The callback reads the members in a fixed order. When name and flag both have a wrong type, the
// refusal table expects the error for name.
Result<Sample> decodeSample(std::string_view text) {
  return json::decodeObject<Sample>(text, [](json::ObjectReader& r, Sample& s) {
    r.text("name", s.name);
    r.boolean("flag", s.flag);
    r.integer("big", s.big);
    r.integer("small", s.small);
    r.raw("raw", s.raw);
    // The nested reader reports to the same result: a wrong type inside it is named by its full
    // path, nested.inner, and a missing or null nested leaves inner empty.
    r.object("nested").text("inner", s.inner);
    r.rawMembers("args", s.args);
  });
}

TEST(JsonDecode, MembersOfTheirTypeAreRead) {
  // The two numbers sit on the edge of their types, and the member unknown is read by no call, so
  // it must be skipped without an error.
  auto s = decodeSample(R"({"name":"a\u00e9","flag":true,"big":-9223372036854775808,"small":2147483647,)"
                        R"("raw":{"k":[1, 2]},"nested":{"inner":"x"},"args":{"b":1.5,"a":"t"},"unknown":[{}]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->name, "a\xc3\xa9");
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->big, INT64_MIN);
  EXPECT_EQ(s->small, INT32_MAX);
  // Raw text is written anew from the parsed value, not copied from the input: the space in [1, 2]
  // is gone.
  EXPECT_EQ(s->raw.text, R"({"k":[1,2]})");
  EXPECT_EQ(s->inner, "x");
  ASSERT_EQ(s->args.size(), 2u);
  // A raw string keeps its quotes, so the one-letter value t is three characters long here.
  EXPECT_EQ(s->args["a"].text, "\"t\"");
  EXPECT_EQ(s->args["b"].text, "1.5");
}

TEST(JsonDecode, MissingAndNullReadAsEmpty) {
  // The second document leaves out raw, because null there gives the text "null" and not an empty
  // one; the next test covers that.
  for (const char* text : {"{}", R"({"name":null,"flag":null,"big":null,"small":null,"nested":null,"args":null})"}) {
    auto s = decodeSample(text);
    ASSERT_TRUE(s) << text << ": " << s.error().message();
    EXPECT_EQ(s->name, "") << text;
    EXPECT_FALSE(s->flag) << text;
    EXPECT_EQ(s->big, 0) << text;
    EXPECT_EQ(s->inner, "") << text;
    EXPECT_TRUE(s->args.empty()) << text;
  }
}

TEST(JsonDecode, RawMembersKeepNullApartFromMissing) {
  struct Case {
    const char* document;
    const char* text;
    bool clear;
  };
  // Values that are merely empty or false, such as 0, "" and [], must not count as absent. The
  // string "null" keeps its quotes and so stays apart from the literal null.
  const Case cases[] = {
      {"{}", "", true},
      {R"({"raw":null})", "null", true},
      {R"({"raw":false})", "false", false},
      {R"({"raw":0})", "0", false},
      {R"({"raw":""})", "\"\"", false},
      {R"({"raw":{}})", "{}", false},
      {R"({"raw":[]})", "[]", false},
      {R"({"raw":"null"})", "\"null\"", false},
  };
  for (const Case& c : cases) {
    auto s = decodeSample(c.document);
    ASSERT_TRUE(s) << c.document;
    EXPECT_EQ(s->raw.text, c.text) << c.document;
    EXPECT_EQ(s->raw.absentOrNull(), c.clear) << c.document;
  }
}

TEST(JsonDecode, WrongTypesAndBadDocumentsAreRefused) {
  struct Case {
    const char* document;
    const char* error;
  };
  // Syntax is strict: trailing text, a trailing comma, a comment and a byte that is not UTF-8 are
  // all refused. An oversized number is refused even in a member nobody reads.
  const Case cases[] = {
      {R"({"name":1})", "JSON member name is not a string"},
      {R"({"name":["a"]})", "JSON member name is not a string"},
      {R"({"flag":"true"})", "JSON member flag is not a boolean"},
      {R"({"flag":0})", "JSON member flag is not a boolean"},
      {R"({"nested":"x"})", "JSON member nested is not an object"},
      {R"({"nested":{"inner":false}})", "JSON member nested.inner is not a string"},
      {R"({"args":[]})", "JSON member args is not an object"},
      {R"({"name":1,"flag":"x"})", "JSON member name is not a string"},  // the first problem is named
      {"", "invalid JSON at byte "},
      {"[]", "JSON document is not an object"},
      {"null", "JSON document is not an object"},
      {"\"text\"", "JSON document is not an object"},
      {R"({"name":"a"} x)", "invalid JSON at byte "},
      {R"({"name":"a",})", "invalid JSON at byte "},
      {"{\"name\":\"\xff\"}", "invalid JSON at byte "},
      {"{/* c */}", "invalid JSON at byte "},
      {R"({"unknown":1e400})", "invalid JSON number"},
      {R"({"unknown":[-1e999]})", "invalid JSON number"},
  };
  // Parse errors name the byte where the parser stopped; only the kind of error is compared here.
  for (const Case& c : cases) EXPECT_TRUE(errorText(decodeSample(c.document)).starts_with(c.error)) << c.document;
}

TEST(JsonDecode, IntegersMustBeIntegerLiteralsInRange) {
  struct Case {
    const char* member;
    const char* literal;
    bool accepted;
    std::int64_t value;
  };
  // The form of the literal decides, not only its value: 1e3 equals 1000 but is refused as a
  // floating-point literal. 9223372036854775808 is one above INT64_MAX, and -2147483649 fits big
  // but not small.
  const Case cases[] = {
      {"big", "0", true, 0},
      {"big", "-0", true, 0},
      {"big", "9223372036854775807", true, INT64_MAX},
      {"big", "-9223372036854775808", true, INT64_MIN},
      {"big", "9223372036854775808", false, 0},
      {"big", "-9223372036854775809", false, 0},
      {"big", "18446744073709551616", false, 0},
      {"big", "1.0", false, 0},
      {"big", "1.5e9", false, 0},
      {"big", "1e3", false, 0},
      {"big", "1E3", false, 0},
      {"big", "\"1\"", false, 0},
      {"big", "true", false, 0},
      {"small", "-2147483648", true, INT32_MIN},
      {"small", "2147483648", false, 0},
      {"small", "-2147483649", false, 0},
      {"big", "1e400", false, 0},
      {"big", "-1e400", false, 0},
      {"big", "1e-400", false, 0},
      {"big", "1e708", false, 0},
      {"big", "99999999999999999999", false, 0},
      {"small", "99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    std::string document = std::string("{\"") + c.member + "\":" + c.literal + "}";
    auto s = decodeSample(document);
    EXPECT_EQ(s.has_value(), c.accepted) << document;
    // A refused document has no value to look at, so the comparison runs only after success.
    if (s && c.accepted) {
      EXPECT_EQ(std::string(c.member) == "big" ? s->big : s->small, c.value) << document;
    }
  }
}

// Numbers beyond a double make the library throw; that must only make the document undecodable, wherever
// the number stands. Numbers the library can hold are read like any other value.
TEST(JsonDecode, NumbersBeyondADoubleMakeTheDocumentUndecodableWithoutThrowing) {
  struct Case {
    const char* literal;
    const char* error;  // empty: decodable when the member is not read as an integer
  };
  const Case cases[] = {
      {"1e400", "invalid JSON number"},
      {"-1e400", "invalid JSON number"},
      {"1e708", "invalid JSON number"},
      {"1e-400", ""},
      {"99999999999999999999", ""},
  };
  for (const Case& c : cases) {
    // The shapes put the number in an unread member, a raw member, a member of args, and an array
    // two levels deep.
    for (const char* shape : {R"({"unknown":%s})", R"({"raw":%s})", R"({"args":{"a":%s}})", R"({"name":"x","x":[[%s]]})"}) {
      std::string document = shape;
      document.replace(document.find("%s"), 2, c.literal);
      // Starts as a failure, so that an exception in the next line cannot leave a result that
      // looks decoded.
      Result<Sample> s = fail("not run");
      EXPECT_NO_THROW(s = decodeSample(document)) << document;
      // An empty error text marks a decodable literal: 1e-400 is merely too small, and
      // 99999999999999999999 exceeds 64 bits but fits a double.
      if (*c.error) {
        EXPECT_EQ(errorText(s), c.error) << document;
      } else {
        EXPECT_TRUE(s) << document << ": " << errorText(s);
      }
    }
  }
}

// The document {} is valid, so the exception can come only from the callback. The expected text is
// a fixed one, without the library's own message.
TEST(JsonDecode, AnyLibraryExceptionWhileFillingIsUndecodable) {
  auto thrown = json::decodeObject<int>("{}", [](json::ObjectReader&, int&) {
    throw nlohmann::json::type_error::create(302, "type must be string", nullptr);
  });
  EXPECT_EQ(errorText(thrown), "JSON document is undecodable");
}

TEST(JsonDecode, DeepNestingIsRefusedWithoutRecursingAway) {
  // A depth of 3 gives {"raw":[[[]]]}. The object is a level too, so kMaxNesting - 1 arrays make
  // kMaxNesting levels in all.
  auto nested = [](int depth) {
    return "{\"raw\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(decodeSample(nested(json::kMaxNesting - 1)));
  EXPECT_EQ(errorText(decodeSample(nested(json::kMaxNesting + 1))), "JSON nested too deeply");
  // A million levels would exhaust the stack of a parser that recurses per level; here it must end
  // in the ordinary error.
  EXPECT_EQ(errorText(decodeSample(nested(1000000))), "JSON nested too deeply");
}

TEST(JsonDecode, DuplicateMembersKeepTheLast) {
  auto s = decodeSample(R"({"name":"first","name":"second"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "second");
}

}  // namespace
}  // namespace velkast
