/*
 * Tests the json module: parse on well-formed and malformed text and on very deep nesting, the
 * typed readers with their exact error messages, and dump and describe on ordered objects and
 * invalid UTF-8. The parsed helper records a failure when the text does not parse and returns
 * null, so that the test can go on. The readers' messages name the JSON type found and echo the
 * value for scalars, as the tables show.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::json {
namespace {

nlohmann::json parsed(std::string_view text) {
  Result<nlohmann::json> r = parse(text);
  EXPECT_TRUE(r.ok()) << text;
  // A null value lets the caller go on after a failure has been recorded.
  return r.ok() ? *r : nlohmann::json();
}

TEST(JsonParse, AcceptsDocumentsAndReportsMalformedText) {
  EXPECT_EQ(parsed(R"({"a":[1,2.5,"x",null,true]})")["a"][2], "x");
  // Empty text, an unclosed object, a trailing comma, text after the document, a cut-off literal,
  // an invalid byte inside a string, and a leading zero.
  for (std::string_view bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xff\"", "01"}) {
    Result<nlohmann::json> r = parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(JsonParse, DeepNestingIsAnAnswerNotACrash) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 100000 nested arrays, closed, must parse; the same depth left unclosed must come back as an
  // error rather than a crash.
  EXPECT_TRUE(parse(deep).ok());
  EXPECT_FALSE(parse(std::string(100000, '[')).ok());
}

TEST(JsonReaders, StringAndOptionalString) {
  struct Case {
    const char* json;
    bool ok;
    const char* want;  // value, or the reason
  };
  // The message names the kind found: integer, boolean, map for an object, sequence for an array.
  const Case cases[] = {
      {R"("hi")", true, "hi"},
      {R"("")", true, ""},
      {"null", false, "invalid type: null, expected a string"},
      {"5", false, "invalid type: integer 5, expected a string"},
      {"true", false, "invalid type: boolean true, expected a string"},
      {"{}", false, "invalid type: map, expected a string"},
      {"[]", false, "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = read_string(parsed(c.json));
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    EXPECT_EQ(r.ok() ? *r : r.error().message, c.want) << c.json;
  }

  // null reads as nullopt rather than an error, unlike read_string above.
  EXPECT_EQ(*read_optional_string(parsed("null")), std::nullopt);
  EXPECT_EQ(*read_optional_string(parsed(R"("b")")), "b");
  Result<std::optional<std::string>> bad = read_optional_string(parsed("1.5"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "invalid type: floating point 1.5, expected a string");
}

TEST(JsonReaders, OptionalBoolRefusesStrings) {
  EXPECT_EQ(*read_optional_bool(parsed("null")), std::nullopt);
  EXPECT_EQ(*read_optional_bool(parsed("true")), true);
  EXPECT_EQ(*read_optional_bool(parsed("false")), false);
  // A quoted "true" and the number 1 are not taken as booleans.
  const std::pair<const char*, const char*> refused[] = {
      {R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {"1", "invalid type: integer 1, expected a boolean"},
      {"[]", "invalid type: sequence, expected a boolean"},
  };
  for (auto [json, reason] : refused) {
    Result<std::optional<bool>> r = read_optional_bool(parsed(json));
    ASSERT_FALSE(r.ok()) << json;
    EXPECT_EQ(r.error().message, reason);
  }
}

TEST(JsonReaders, U32TakesOnlyIntegerText) {
  struct Case {
    const char* json;
    bool ok;
    std::uint32_t value;
    const char* reason;
  };
  // "-0" counts as the integer 0, while "2.0" and "1e3" count as floating point even though their
  // values are whole; "1e3" shows in the message as 1000.0, and numbers above 4294967295 are
  // refused with their value.
  const Case cases[] = {
      {"0", true, 0, ""},
      {"9999", true, 9999, ""},
      {"4294967295", true, 4294967295u, ""},
      {"-0", true, 0, ""},
      {"4294967296", false, 0, "invalid value: integer 4294967296, expected u32"},
      {"18446744073709551615", false, 0, "invalid value: integer 18446744073709551615, expected u32"},
      {"-1", false, 0, "invalid value: integer -1, expected u32"},
      {"2.5", false, 0, "invalid type: floating point 2.5, expected u32"},
      {"2.0", false, 0, "invalid type: floating point 2.0, expected u32"},
      {"1e3", false, 0, "invalid type: floating point 1000.0, expected u32"},
      {R"("7")", false, 0, R"(invalid type: string "7", expected u32)"},
      {"null", false, 0, "invalid type: null, expected u32"},
  };
  for (const Case& c : cases) {
    Result<std::uint32_t> r = read_u32(parsed(c.json));
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(*r, c.value) << c.json;
    } else {
      EXPECT_EQ(r.error().message, c.reason) << c.json;
    }
  }
}

TEST(JsonDump, KeepsInsertionOrderAndSurvivesInvalidUtf8) {
  nlohmann::ordered_json answer;
  answer["maximized"] = true;
  answer["controls"] = false;
  // Keys come out in the order they were set, with no spaces.
  EXPECT_EQ(dump(answer), R"({"maximized":true,"controls":false})");
  // The lone 0xFF byte comes out as EF BF BD, the UTF-8 bytes of U+FFFD, instead of the dump
  // failing.
  EXPECT_EQ(dump(nlohmann::json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
  // describe names the type and then quotes the value, with the same replacement.
  EXPECT_EQ(describe(nlohmann::json(std::string("\xff"))), "string \"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace qm::json
