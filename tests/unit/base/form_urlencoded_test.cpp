/*
 * Tests form_urlencoded::serialize and parse with hand-written tables, with a round trip, and with
 * the shared conformance data under QM_SHARED_TESTDATA/url. load returns a discarded JSON value
 * when the file is missing or malformed, which the two data-driven tests take as absent data. The
 * parser test counts each case in a conformance::Tally, and the search-params test goes through
 * Url::parse to get each URL's query.
 */
#include "base/form_urlencoded.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/url.h"
#include "conformance_tally.h"
#include "required_under_ci.h"

namespace qm {
namespace {

using form_urlencoded::Pairs;

const std::filesystem::path kDataDir = std::filesystem::path(QM_SHARED_TESTDATA) / "url";

nlohmann::json load(const std::string& name) {
  std::ifstream in(kDataDir / name);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions gives a discarded value on error; a missing file gives empty text,
  // which is discarded too.
  return nlohmann::json::parse(text.str(), nullptr, false);
}

TEST(FormUrlencoded, SerializesTheByteSet) {
  struct Case {
    Pairs pairs;
    std::string expected;
  };
  // The cases show the rules: letters, digits and "-_.*" are kept, a space becomes '+', every
  // other byte becomes %XX in uppercase hex, and an empty name or value still writes its '='.
  const Case cases[] = {
      {{}, ""},
      {{{"challenge", "aZ09-_.*"}}, "challenge=aZ09-_.*"},
      {{{"code", "a b+c&d=e"}}, "code=a+b%2Bc%26d%3De"},
      {{{"x", "~!'()/?#%"}}, "x=%7E%21%27%28%29%2F%3F%23%25"},
      {{{"k", "\xC3\xA9\xE2\x82\xAC"}}, "k=%C3%A9%E2%82%AC"},  // é€ as UTF-8 bytes
      {{{"", ""}, {"a", ""}}, "=&a="},
      {{{"code", "c"}, {"verifier", "v"}}, "code=c&verifier=v"},
      {{{"nul", std::string("\0\x7F", 2)}}, "nul=%00%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_urlencoded::serialize(c.pairs), c.expected);
}

TEST(FormUrlencoded, ParsesPairs) {
  struct Case {
    std::string input;
    Pairs expected;
  };
  // The cases show the rules: empty pieces are skipped, the first '=' splits name from value, a
  // piece with no '=' gets an empty value, '+' reads as a space, and a malformed escape is kept as
  // written.
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"code=abc&state=1", {{"code", "abc"}, {"state", "1"}}},
      {"a==b&c", {{"a", "=b"}, {"c", ""}}},
      {"a+b=c%20d%2B", {{"a b", "c d+"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"u=%FF%C3", {{"u", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // invalid UTF-8 becomes U+FFFD
      {std::string("raw=\xC3(", 6), {{"raw", "\xEF\xBF\xBD("}}},
  };
  for (const Case& c : cases) EXPECT_EQ(form_urlencoded::parse(c.input), c.expected) << c.input;
}

TEST(FormUrlencoded, RoundTripsArbitraryText) {
  const Pairs pairs = {{"code", "A+B/C=D&E F%"}, {"\xE2\x9C\x93", "\t\n"}};
  EXPECT_EQ(form_urlencoded::parse(form_urlencoded::serialize(pairs)), pairs);
}

TEST(FormUrlencoded, ParserConformance) {
  const nlohmann::json data = load("urlencoded-parser-data.json");
  if (data.is_discarded()) QM_SKIP_OUTSIDE_CI("no WPT URL data at " << kDataDir);
  conformance::Tally tally("urlencoded-parser-data");
  for (const nlohmann::json& test : data) {
    Pairs expected;
    // Each entry of "output" is a two-element [name, value] array.
    for (const nlohmann::json& pair : test["output"]) expected.emplace_back(pair[0], pair[1]);
    const Pairs actual = form_urlencoded::parse(test["input"].get<std::string>());
    if (actual == expected) {
      tally.pass();
    } else {
      tally.fail("input " + test["input"].dump() + " read as " + nlohmann::json(actual).dump() +
                 ", expected " + test["output"].dump());
    }
  }
  // Reporting against the file's size makes any case that no branch counted fail the test.
  tally.report(data.size());
}

// The URL data gives, for some URLs, what a browser's URLSearchParams writes back for the query:
// reading the query and writing it again must give that text.
TEST(FormUrlencoded, SearchParamsOfUrlTestData) {
  const nlohmann::json data = load("urltestdata.json");
  if (data.is_discarded()) QM_SKIP_OUTSIDE_CI("no WPT URL data at " << kDataDir);
  for (const nlohmann::json& test : data) {
    // Only object entries that give a "searchParams" text can be checked.
    if (!test.is_object() || !test.contains("searchParams")) continue;
    // With no base string, the base is an error, so nullptr is passed to Url::parse below.
    Result<Url> base = test["base"].is_string() ? Url::parse(test["base"].get<std::string>()) : Error{""};
    Result<Url> url = Url::parse(test["input"].get<std::string>(), base ? &*base : nullptr);
    ASSERT_TRUE(url) << test["input"];
    // A URL without a query is read as an empty query.
    const std::string query(url->query().value_or(""));
    EXPECT_EQ(form_urlencoded::serialize(form_urlencoded::parse(query)),
              test["searchParams"].get<std::string>())
        << test["input"];
  }
}

}  // namespace
}  // namespace qm
