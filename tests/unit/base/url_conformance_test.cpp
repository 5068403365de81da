// The URL parser against the web-platform-tests data in the shared test-data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "base/url.h"
#include "conformance_tally.h"
#include "required_under_ci.h"

namespace qm {
namespace {

const std::filesystem::path kDataDir = std::filesystem::path(QM_SHARED_TESTDATA) / "url";

std::optional<nlohmann::json> load(const std::string& name) {
  std::ifstream in(kDataDir / name);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

// Inputs that this parser deliberately answers differently, each with its reason. All are hosts that
// UTS #46 accepts but libidn2 2.3.3 refuses: libidn2 applies IDNA2008's list of disallowed code points
// (symbols such as U+2603 and U+2020, emoji) on top of the UTS #46 mapping, and it has no flag to turn
// that off. The host is refused, so such a URL never parses rather than parsing to something else.
const std::map<std::string, std::string>& known_differences() {
  static const std::map<std::string, std::string> cases = {
      // urltestdata: the URL input.
      {"ftp://%e2%98%83", "U+2603 is disallowed by IDNA2008"},
      {"https://%e2%98%83", "U+2603 is disallowed by IDNA2008"},
      // toascii: the host input.
      {"a†--", "U+2020 is disallowed by IDNA2008; libidn2 also checks the hyphens of this label"},
      {"-†", "U+2020 is disallowed by IDNA2008; libidn2 also checks the hyphens of this label"},
      {"x01234567890123456789012345678901234567890123456789012345678901†",
       "U+2020 is disallowed by IDNA2008; libidn2 also checks the length of this label"},
  };
  return cases;
}

using conformance::Tally;

// The number of cases in a data array: its objects (the strings between them are comments).
std::size_t case_count(const nlohmann::json& data) {
  std::size_t count = 0;
  for (const nlohmann::json& entry : data) count += entry.is_object() ? 1 : 0;
  return count;
}

// A known difference must be a refusal, never a different URL: it is unsupported input, not a wrong
// answer. Anything else that does not match fails.
void count_mismatch(Tally& tally, const std::string& input, bool refused, const std::string& mismatch) {
  const auto known = known_differences().find(input);
  if (known == known_differences().end()) {
    tally.fail("\"" + input + "\": " + mismatch);
  } else if (!refused) {
    tally.fail("\"" + input + "\" is a known difference but was not refused: " + mismatch);
  } else {
    tally.unsupported("refused where UTS #46 accepts: " + known->second);
  }
}

std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : ""; }

std::string hostname_text(const Url& url) { return std::string(url.host().value_or("")); }

std::string host_text(const Url& url) {
  std::string out = hostname_text(url);
  if (url.port()) out += ":" + std::to_string(*url.port());
  return out;
}

// The component getters as browsers name them, for comparing with the data's fields.
std::map<std::string, std::string> getters(const Url& url) {
  return {
      {"href", url.href()},
      {"protocol", std::string(url.scheme()) + ":"},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", host_text(url)},
      {"hostname", hostname_text(url)},
      {"port", port_text(url)},
      {"pathname", std::string(url.pathname())},
      {"search", url.search()},
      {"hash", url.hash()},
      {"origin", url.origin()},
  };
}

// Checks one urltestdata case; returns the first mismatch, or nullopt when it passes.
std::optional<std::string> check_case(const nlohmann::json& test) {
  const std::string input = test["input"].get<std::string>();
  std::optional<Url> base;
  if (test["base"].is_string()) {
    Result<Url> parsed_base = Url::parse(test["base"].get<std::string>());
    if (!parsed_base) return "base does not parse: " + parsed_base.error().message;
    base = std::move(*parsed_base);
  }
  Result<Url> url = Url::parse(input, base ? &*base : nullptr);
  if (test.value("failure", false)) {
    if (url) return "expected failure, got " + url->href();
    return std::nullopt;
  }
  if (!url) return "expected success, got " + url.error().message;
  const std::map<std::string, std::string> actual = getters(*url);
  for (const auto& [name, value] : actual) {
    if (!test.contains(name)) continue;
    const std::string expected = test[name].get<std::string>();
    if (value != expected) return name + " is \"" + value + "\", expected \"" + expected + "\"";
  }
  return std::nullopt;
}

TEST(UrlConformance, UrlTestData) {
  const std::optional<nlohmann::json> data = load("urltestdata.json");
  if (!data)
    QM_SKIP_OUTSIDE_CI("no WPT URL data at " << kDataDir << " (the shared folder beside the checkout)");
  Tally tally("urltestdata");
  for (const nlohmann::json& test : *data) {
    if (!test.is_object()) continue;  // comments
    const std::string input = test["input"].get<std::string>();
    const std::optional<std::string> mismatch = check_case(test);
    if (!mismatch) {
      tally.pass();
    } else {
      count_mismatch(tally, input, !Url::parse(input), "base " + test["base"].dump() + ": " + *mismatch);
    }
  }
  tally.report(case_count(*data));
}

// A failure case marked "relativeTo" fails only without a base: it is a relative reference that
// parses against a base with a list path ("non-opaque-path-base") or against any base ("any-base").
// Some are relative only to a base of their own scheme ("http:@/x"), so list-path bases of both web
// schemes are tried.
TEST(UrlConformance, RelativeFailuresParseAgainstABase) {
  const std::optional<nlohmann::json> data = load("urltestdata.json");
  if (!data) QM_SKIP_OUTSIDE_CI("no WPT URL data at " << kDataDir);
  const Result<Url> http_base = Url::parse("http://example.com/a/b");
  const Result<Url> https_base = Url::parse("https://example.com/a/b");
  const Result<Url> opaque_base = Url::parse("sc:opaque");
  ASSERT_TRUE(http_base && https_base && opaque_base);
  for (const nlohmann::json& test : *data) {
    if (!test.is_object() || !test.contains("relativeTo")) continue;
    const std::string input = test["input"].get<std::string>();
    EXPECT_TRUE(Url::parse(input, &*http_base) || Url::parse(input, &*https_base)) << input;
    if (test["relativeTo"] == "any-base") {
      EXPECT_TRUE(Url::parse(input, &*opaque_base)) << input;
    }
  }
}

// The setters the URL has, run as a browser's attribute setter is: the pathname setter. A setter the
// URL does not have counts its cases as unsupported.
const std::map<std::string, std::string>& missing_setters() {
  static const std::map<std::string, std::string> reasons = {
      {"href", "no href setter: a new URL is parsed instead"},
      {"protocol", "no protocol setter: the program never changes a URL's scheme"},
      {"username", "no username setter: the program never sets credentials"},
      {"password", "no password setter: the program never sets credentials"},
      {"host", "no host setter: the program never changes a URL's host"},
      {"hostname", "no hostname setter: the program never changes a URL's host"},
      {"port", "no port setter: the program never changes a URL's port"},
      {"search", "no search setter: set_query takes a query the caller has already encoded"},
      {"hash", "no hash setter: the program never sets a fragment"},
  };
  return reasons;
}

// Checks one setter case; returns the first mismatch, or nullopt when it passes.
std::optional<std::string> check_pathname_setter(const nlohmann::json& test) {
  Result<Url> url = Url::parse(test["href"].get<std::string>());
  if (!url) return "href does not parse: " + url.error().message;
  // The answer only says whether the URL could take a path; the getters below tell what it holds.
  (void)url->set_pathname(test["new_value"].get<std::string>());
  const std::map<std::string, std::string> actual = getters(*url);
  for (const auto& [name, expected] : test["expected"].items()) {
    const auto found = actual.find(name);
    if (found == actual.end()) return "no getter " + name;
    if (found->second != expected.get<std::string>()) {
      return name + " is \"" + found->second + "\", expected " + expected.dump();
    }
  }
  return std::nullopt;
}

TEST(UrlConformance, Setters) {
  const std::optional<nlohmann::json> data = load("setters_tests.json");
  if (!data) QM_SKIP_OUTSIDE_CI("no WPT URL data at " << kDataDir);
  Tally tally("setters");
  std::size_t cases = 0;
  for (const auto& [setter, group] : data->items()) {
    if (setter == "comment") continue;
    cases += group.size();
    for (const nlohmann::json& test : group) {
      if (setter != "pathname") {
        const auto missing = missing_setters().find(setter);
        if (missing == missing_setters().end()) {
          tally.fail("a group for a setter this test does not know: " + setter);
        } else {
          tally.unsupported(missing->second);
        }
        continue;
      }
      if (const std::optional<std::string> mismatch = check_pathname_setter(test)) {
        tally.fail(test["href"].dump() + " pathname = " + test["new_value"].dump() + ": " + *mismatch);
      } else {
        tally.pass();
      }
    }
  }
  tally.report(cases);
}

// The host half of each case: the URL parser's host of "https://<input>/x". (The data also runs each
// input through a host setter, which the URL does not have.)
TEST(UrlConformance, ToAscii) {
  const std::optional<nlohmann::json> data = load("toascii.json");
  if (!data) QM_SKIP_OUTSIDE_CI("no WPT URL data at " << kDataDir);
  Tally tally("toascii");
  for (const nlohmann::json& test : *data) {
    if (!test.is_object()) continue;
    const std::string input = test["input"].get<std::string>();
    Result<Url> url = Url::parse("https://" + input + "/x");
    std::optional<std::string> mismatch;
    if (test["output"].is_null()) {
      if (url) mismatch = "expected failure, got host " + hostname_text(*url);
    } else if (!url) {
      mismatch = "expected " + test["output"].get<std::string>() + ", got " + url.error().message;
    } else if (hostname_text(*url) != test["output"].get<std::string>()) {
      mismatch = "host is " + hostname_text(*url) + ", expected " + test["output"].get<std::string>();
    }
    if (!mismatch) {
      tally.pass();
    } else {
      count_mismatch(tally, input, !url, *mismatch);
    }
  }
  tally.report(case_count(*data));
}

}  // namespace
}  // namespace qm
