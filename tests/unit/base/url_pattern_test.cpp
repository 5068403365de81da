#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qm {
namespace {

TEST(UrlPattern, OriginWithWildcardPath) {
  const Result<UrlPattern> pattern = UrlPattern::compile("https://app.quillmarsh.com/*");
  ASSERT_TRUE(pattern) << pattern.error().message;
  struct Case {
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://app.quillmarsh.com/", true},
      {"https://app.quillmarsh.com", true},  // the parsed URL's path is "/"
      {"https://app.quillmarsh.com/dashboard?x=1#top", true},
      {"https://user:pw@app.quillmarsh.com/a/b", true},
      {"https://APP.Quillmarsh.COM/a", true},
      {"https://app.quillmarsh.com:443/a", true},  // the default port is the empty port
      {"https://app.quillmarsh.com:8443/a", false},
      {"http://app.quillmarsh.com/a", false},
      {"wss://app.quillmarsh.com/a", false},
      {"https://evil.app.quillmarsh.com/a", false},
      {"https://app.quillmarsh.com.evil.com/a", false},
      {"https://app.quillmarsh.co/a", false},
      {"https://app.quillmarsh.com@evil.com/", false},
      {"not a url", false},
      {"/relative", false},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches) << c.url;
}

TEST(UrlPattern, ExplicitPortAndLiteralPaths) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://localhost:8443/*", "https://localhost:8443/x", true},
      {"https://localhost:8443/*", "https://localhost/x", false},
      {"https://example.com:443/*", "https://example.com/x", true},  // a default port is no port
      {"http://127.1/*", "http://127.0.0.1/", true},                 // hosts are canonicalized
      {"https://b\xC3\xBC"
       "cher.de/*",
       "https://xn--bcher-kva.de/", true},
      {"https://example.com/", "https://example.com/", true},
      {"https://example.com/", "https://example.com/a", false},
      {"https://example.com/api/*", "https://example.com/api/v1", true},
      {"https://example.com/api/*", "https://example.com/api", false},
      {"https://example.com/api*", "https://example.com/api", true},
      {"https://example.com/api*", "https://example.com/apix/y", true},
      {"https://example.com/API/*", "https://example.com/api/v1", false},  // paths are case-sensitive
  };
  for (const Case& c : cases) {
    const Result<UrlPattern> pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->matches(std::string_view(c.url)), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPattern, RefusesWhatItDoesNotSupport) {
  const char* const refused[] = {
      "",
      "app.quillmarsh.com/*",
      "https://app.quillmarsh.com",          // no path
      "https://*.quillmarsh.com/*",          // host wildcard
      "http{s}?://app.quillmarsh.com/*",     // scheme pattern
      "https://app.quillmarsh.com/:id",      // named group
      "https://app.quillmarsh.com/(a|b)",    // regular expression
      "https://app.quillmarsh.com/*?x",      // query
      "https://app.quillmarsh.com/a#b",      // fragment
      "https://user@app.quillmarsh.com/*",   // credentials
      "https://app.quillmarsh.com:*/*",      // port wildcard
      "https://app.quillmarsh.com:99999/*",  // port out of range
      "https://app.quillmarsh.com/a*b",      // wildcard inside the path
      "https://app.quillmarsh.com/../*",     // dot segment
      "https://app.quillmarsh.com/%41",      // escapes
      "https://[::1]/*",                     // IPv6 literal
      "file:///tmp/*",
      "custom://host/*",
      "https://exa mple.com/*",  // invalid host
  };
  for (const char* text : refused) {
    const Result<UrlPattern> pattern = UrlPattern::compile(text);
    EXPECT_FALSE(pattern) << text;
    if (!pattern) {
      EXPECT_NE(pattern.error().message.find("unsupported URL pattern"), std::string::npos);
    }
  }
}

// The data holds a few lone UTF-16 surrogates ("\\ud83d" alone), which a JSON reader of UTF-8 text
// refuses; a browser's URL parser reads them as U+FFFD, so that is what they become here.
std::string replace_lone_surrogates(const std::string& json) {
  const auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
    return std::stoi(json.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i];
      continue;
    }
    const int unit = escape_at(i);
    if (unit < 0) {  // another escape: copy it whole so that "\\\\u..." is not misread
      out += json.substr(i, 2);
      ++i;
      continue;
    }
    const int next = escape_at(i + 6);
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out += json.substr(i, 12);
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += json.substr(i, 6);
      i += 5;
    }
  }
  return out;
}

// Cases of the web-platform-tests data whose pattern is a single constructor string: every one that
// compile accepts must describe the same components and answer the same for each URL input; those it
// refuses are counted as unsupported.
TEST(UrlPattern, Conformance) {
  const std::filesystem::path file =
      std::filesystem::path(QM_SHARED_TESTDATA) / "url" / "urlpatterntestdata.json";
  std::ifstream in(file);
  if (!in) GTEST_SKIP() << "no WPT URL pattern data at " << file;
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json data = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  ASSERT_FALSE(data.is_discarded());
  int string_patterns = 0, supported = 0, passed = 0;
  for (const nlohmann::json& test : data) {
    const nlohmann::json& args = test["pattern"];
    if (args.size() != 1 || !args[0].is_string()) continue;
    ++string_patterns;
    const std::string pattern_text = args[0].get<std::string>();
    const Result<UrlPattern> pattern = UrlPattern::compile(pattern_text);
    if (!pattern) continue;
    ++supported;
    bool ok = true;
    if (test["expected_obj"] == "error") {
      ADD_FAILURE() << pattern_text << " compiled, but the standard refuses it";
      continue;
    }
    const nlohmann::json& inputs = test.value("inputs", nlohmann::json::array());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (!inputs[i].is_string()) continue;  // URLPatternInit inputs are not part of this matcher
      const Result<Url> base = i + 1 < inputs.size() && inputs[i + 1].is_string()
                                   ? Url::parse(inputs[i + 1].get<std::string>())
                                   : Error{""};
      const Result<Url> url = Url::parse(inputs[i].get<std::string>(), base ? &*base : nullptr);
      const bool expected = test["expected_match"].is_object();
      const bool actual = url && pattern->matches(*url);
      if (actual != expected) {
        ok = false;
        ADD_FAILURE() << pattern_text << " vs " << inputs[i] << ": matches " << actual << ", expected "
                      << expected;
      }
      break;  // one input per case; the next string, if any, is its base
    }
    if (ok) ++passed;
  }
  std::cout << "urlpattern: " << passed << "/" << supported << " supported single-string cases passing ("
            << string_patterns << " single-string cases in the data, the rest refused as unsupported)\n";
  RecordProperty("urlpattern_passing", passed);
  RecordProperty("urlpattern_supported", supported);
  EXPECT_GT(supported, 0);
}

}  // namespace
}  // namespace qm
