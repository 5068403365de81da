#include "base/url_pattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "conformance_tally.h"
#include "required_under_ci.h"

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

// Why a case's constructor call is outside what compile() takes (one constructor string), or nullopt
// when it is exactly that.
std::optional<std::string> unsupported_constructor(const nlohmann::json& args) {
  if (args.empty()) return "no constructor string (a pattern of every URL)";
  if (!args[0].is_string()) return "a constructor dictionary";
  if (args.size() > 1 && args[1].is_string()) return "a base URL for the constructor string";
  if (args.size() > 1) return "constructor options (ignoreCase)";
  return std::nullopt;
}

// One case of the data against compile() and matches(), the matcher's whole interface. A pattern the
// matcher refuses passes where the standard refuses it too, and is unsupported otherwise, with the
// refusal's reason. A pattern it accepts must be valid, and its answer for the case's URL (a string
// with an optional base) must be the standard's: a match or none. The components the standard's
// object shows and the groups of a match are not part of this matcher.
void check_pattern_case(const nlohmann::json& test, conformance::Tally& tally) {
  const nlohmann::json& args = test["pattern"];
  if (const std::optional<std::string> why = unsupported_constructor(args)) {
    tally.unsupported(*why);
    return;
  }
  const std::string text = args[0].get<std::string>();
  const bool valid = test["expected_obj"] != "error";
  const Result<UrlPattern> pattern = UrlPattern::compile(text);
  if (!pattern) {
    const std::string prefix = "unsupported URL pattern \"" + text + "\": ";
    const std::string& message = pattern.error().message;
    if (!message.starts_with(prefix) || message.size() == prefix.size()) {
      tally.fail(text + " was refused without a clear reason: " + message);
    } else if (!valid) {
      tally.pass("refused, and the standard refuses it too");
    } else {
      tally.unsupported(message.substr(prefix.size()));
    }
    return;
  }
  if (!valid) {
    tally.fail(text + " compiled, but the standard refuses it");
    return;
  }
  const nlohmann::json& inputs = test.value("inputs", nlohmann::json::array());
  if (inputs.empty()) {
    tally.pass("accepted, and valid in the standard (no input to match)");
    return;
  }
  if (!inputs[0].is_string() || (inputs.size() > 1 && !inputs[1].is_string()) || inputs.size() > 2) {
    tally.unsupported("an input other than a URL string with an optional base (a dictionary)");
    return;
  }
  if (test["expected_match"] == "error") {
    tally.unsupported("an input the standard answers with an exception");
    return;
  }
  Result<Url> base = Error{"no base"};
  if (inputs.size() > 1) base = Url::parse(inputs[1].get<std::string>());
  const Result<Url> url = Url::parse(inputs[0].get<std::string>(), base ? &*base : nullptr);
  const bool expected = test["expected_match"].is_object();
  const bool actual = url && pattern->matches(*url);
  if (actual != expected) {
    tally.fail(text + " vs " + inputs.dump() + ": matches " + (actual ? "true" : "false") + ", expected " +
               (expected ? "true" : "false"));
  } else {
    tally.pass(expected ? "accepted, and matches its input" : "accepted, and does not match its input");
  }
}

TEST(UrlPattern, Conformance) {
  const std::filesystem::path file =
      std::filesystem::path(QM_SHARED_TESTDATA) / "url" / "urlpatterntestdata.json";
  std::ifstream in(file);
  if (!in) QM_SKIP_OUTSIDE_CI("no WPT URL pattern data at " << file);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json data = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  ASSERT_FALSE(data.is_discarded());
  conformance::Tally tally("urlpatterntestdata");
  for (const nlohmann::json& test : data) check_pattern_case(test, tally);
  tally.report(data.size());
}

}  // namespace
}  // namespace qm
