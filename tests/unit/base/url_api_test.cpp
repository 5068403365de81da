// The Url accessors that the rest of the program relies on, beyond what the conformance data checks.
#include <gtest/gtest.h>

#include <string>

#include "base/url.h"

namespace qm {
namespace {

// Records a failure when the text does not parse, but returns a fallback URL so the calling test
// can go on comparing.
Url parse_ok(std::string_view text, const Url* base = nullptr) {
  Result<Url> url = Url::parse(text, base);
  EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error().message);
  return url ? std::move(url).value() : Url::parse("invalid:").value();
}

TEST(UrlApi, Components) {
  // Scheme and host come out lower-cased, dot segments are removed and the port stays because it
  // is not the https default, while the credentials keep their case.
  const Url url = parse_ok("HTTPS://User:Pw@App.Example.COM:8443/a/./b/../c?q=1#frag");
  EXPECT_EQ(url.href(), "https://User:Pw@app.example.com:8443/a/c?q=1#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "User");
  EXPECT_EQ(url.password(), "Pw");
  EXPECT_EQ(url.host(), "app.example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.pathname(), "/a/c");
  // The path segments are the parts between slashes after dot segments are removed: "/a/c" gives
  // "a" and "c".
  EXPECT_EQ(url.path_segments(), (std::vector<std::string_view>{"a", "c"}));
  EXPECT_FALSE(url.has_opaque_path());
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_EQ(url.search(), "?q=1");
  EXPECT_EQ(url.hash(), "#frag");
  EXPECT_EQ(url.origin(), "https://app.example.com:8443");
}

TEST(UrlApi, AbsentVersusEmpty) {
  struct Case {
    const char* input;
    // nullopt means the component is absent, while an empty string means it is present but empty.
    std::optional<std::string_view> host, query, fragment;
    std::optional<std::uint16_t> port;
  };
  // An https port of 443 is the default and reads back as no port, while 80 on https is kept. A
  // file URL has an empty host and mailto has none.
  const Case cases[] = {
      {"https://example.com:443/", "example.com", std::nullopt, std::nullopt, std::nullopt},
      {"https://example.com:80/?#", "example.com", "", "", 80},
      {"file:///etc/hosts", "", std::nullopt, std::nullopt, std::nullopt},
      {"mailto:a@example.com", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"quillmarsh://auth/callback?code=x", "auth", "code=x", std::nullopt, std::nullopt},
      {"http://[::1]:8080/", "[::1]", std::nullopt, std::nullopt, 8080},
  };
  for (const Case& c : cases) {
    const Url url = parse_ok(c.input);
    EXPECT_EQ(url.host(), c.host) << c.input;
    EXPECT_EQ(url.query(), c.query) << c.input;
    EXPECT_EQ(url.fragment(), c.fragment) << c.input;
    EXPECT_EQ(url.port(), c.port) << c.input;
  }
  // With "?" and "#" present but empty, search and hash still give "" rather than a lone "?" or
  // "#".
  const Url empty_query = parse_ok("https://example.com/?#");
  EXPECT_EQ(empty_query.search(), "");
  EXPECT_EQ(empty_query.hash(), "");
}

TEST(UrlApi, OpaquePaths) {
  const Url url = parse_ok("mailto:someone@example.com?subject=Hi");
  EXPECT_TRUE(url.has_opaque_path());
  EXPECT_EQ(url.pathname(), "someone@example.com");
  EXPECT_TRUE(url.path_segments().empty());
  EXPECT_EQ(url.origin(), "null");
  Url copy = url;
  // An opaque path takes no new path: the call answers false and the copy stays equal to the
  // original.
  EXPECT_FALSE(copy.set_pathname("/other"));
  EXPECT_EQ(copy, url);
}

TEST(UrlApi, SetPathnameAndQuery) {
  Url url = parse_ok("https://app.example.com?old=1#f");
  EXPECT_TRUE(url.set_pathname("/desktop/sign-in"));
  url.set_query("challenge=abc&provider=google");
  EXPECT_EQ(url.href(), "https://app.example.com/desktop/sign-in?challenge=abc&provider=google#f");
  // The space is escaped and "../" removes its segment, so only "c" is left; a leading slash is
  // added and "?" and "#" are escaped so they stay part of the path.
  EXPECT_TRUE(url.set_pathname("a b/../c?#"));
  EXPECT_EQ(url.pathname(), "/c%3F%23");
  url.set_query("a=1#x y");  // a stray "#" must not start a fragment
  EXPECT_EQ(url.href(), "https://app.example.com/c%3F%23?a=1%23x%20y#f");
  // Parsing the href again gives back the same escaped query, showing that the escaped "#" did not
  // start a fragment.
  EXPECT_EQ(Url::parse(url.href())->query(), "a=1%23x%20y");
  // nullopt drops the query and its "?" entirely, unlike an empty query.
  url.set_query(std::nullopt);
  EXPECT_EQ(url.query(), std::nullopt);
  EXPECT_EQ(url.href(), "https://app.example.com/c%3F%23#f");
}

TEST(UrlApi, Origins) {
  struct Case {
    const char* input;
    const char* origin;
  };
  // Default ports are left out of an origin, file and non-special schemes give "null", and a blob
  // URL takes the origin of the URL inside it.
  const Case cases[] = {
      {"https://example.com:443/x", "https://example.com"},
      {"ws://example.com:81/", "ws://example.com:81"},
      {"ftp://example.com/", "ftp://example.com"},
      {"file:///tmp/x", "null"},
      {"quillmarsh://auth/callback", "null"},
      {"blob:https://example.com/uuid", "https://example.com"},
      {"blob:file:///uuid", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ok(c.input).origin(), c.origin) << c.input;
}

TEST(UrlApi, DefaultPortsAndSpecialSchemes) {
  EXPECT_EQ(Url::default_port("http"), 80);
  EXPECT_EQ(Url::default_port("ws"), 80);
  EXPECT_EQ(Url::default_port("https"), 443);
  EXPECT_EQ(Url::default_port("wss"), 443);
  EXPECT_EQ(Url::default_port("ftp"), 21);
  EXPECT_EQ(Url::default_port("file"), std::nullopt);
  // Lookup is exact, so an upper-case scheme has no default port.
  EXPECT_EQ(Url::default_port("HTTP"), std::nullopt);  // schemes are compared after lower-casing
  EXPECT_TRUE(Url::is_special_scheme("file"));
  EXPECT_FALSE(Url::is_special_scheme("quillmarsh"));
}

TEST(UrlApi, ArbitraryBytesGiveAValueOrAnError) {
  struct Case {
    std::string input;
    // An empty expected href marks an input that must be refused.
    std::string href;  // empty: must be refused
  };
  const Case cases[] = {
      {std::string("https://example.com/\xFF\xC3(", 23), "https://example.com/%EF%BF%BD%EF%BF%BD("},
      {std::string("https://exa\0mple.com/", 21), ""},
      {"https://example.com:65536/", ""},
      {"https://example.com:000000000000000000443/", "https://example.com/"},
      {"http://0x100000000/", ""},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"relative/path", ""},
      {"", ""},
      {"https://", ""},
      {"https://[::1/", ""},
  };
  for (const Case& c : cases) {
    const Result<Url> url = Url::parse(c.input);
    if (c.href.empty()) {
      ASSERT_FALSE(url) << c.input;
      // rfind with position 0 finds only a match at the very start, so the error message must
      // begin with "invalid URL".
      EXPECT_EQ(url.error().message.rfind("invalid URL", 0), 0u) << url.error().message;
    } else {
      ASSERT_TRUE(url) << c.input;
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(UrlApi, RelativeResolution) {
  const Url base = parse_ok("https://app.example.com/a/b?q#f");
  struct Case {
    const char* input;
    const char* href;
  };
  // Against the base: "../" cannot climb above the root, "?z" replaces only the query, "#g" keeps
  // the query, "//" keeps only the scheme, and an absolute URL ignores the base.
  const Case cases[] = {
      {"c", "https://app.example.com/a/c"},           {"../../../x", "https://app.example.com/x"},
      {"?z", "https://app.example.com/a/b?z"},        {"#g", "https://app.example.com/a/b?q#g"},
      {"//other.example/", "https://other.example/"}, {"mailto:x@y", "mailto:x@y"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ok(c.input, &base).href(), c.href) << c.input;
}

}  // namespace
}  // namespace qm
