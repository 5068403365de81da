#include "shell/link_router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::shell {
namespace {

Url parse(std::string_view text) {
  Result<Url> url = Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? url.value() : Url::parse("quillmarsh://").value();
}

TEST(WebAppPath, FormedFromHostAndPathOrRefused) {
  struct Case {
    std::string link;
    std::optional<std::string> path;  // nothing: refused
  };
  const std::vector<Case> cases = {
      {"quillmarsh://invoices/42?tab=notes#frag", "/invoices/42?tab=notes"},
      {"quillmarsh://invoices/", "/invoices"},
      {"quillmarsh://invoices", "/invoices"},
      {"quillmarsh://invoices/42/", "/invoices/42/"},
      {"quillmarsh://", "/"},
      {"quillmarsh:", "/"},
      {"quillmarsh:invoices/42", "/invoices/42"},
      {"quillmarsh:///invoices/42", "/invoices/42"},
      {"quillmarsh:////invoices//42///x", "/invoices/42/x"},
      {"quillmarsh:/invoices/42", "/invoices/42"},
      // User name, password and port play no part.
      {"quillmarsh://user:secret@invoices:8080/42", "/invoices/42"},
      // The query is kept as the link wrote it, empty ones too; the fragment never is.
      {"quillmarsh://invoices?", "/invoices?"},
      {"quillmarsh://invoices/42?a=%20b&c=d+e#x", "/invoices/42?a=%20b&c=d+e"},
      {"quillmarsh://invoices/42?q=caf\xc3\xa9", "/invoices/42?q=caf%C3%A9"},
      {"quillmarsh://a-b_c.d~e/F-0", "/a-b_c.d~e/F-0"},
      // Host case is kept: an opaque host is not lower-cased.
      {"quillmarsh://AUTH/callback?code=x", "/AUTH/callback?code=x"},
      {"quillmarsh://auth/callback/?code=x", "/auth/callback/?code=x"},
      {"quillmarsh://auth", "/auth"},
      // Only the API itself is off limits, in any position of the host or path that forms it.
      {"quillmarsh://api/keys", std::nullopt},
      {"quillmarsh://api", std::nullopt},
      {"quillmarsh://api/", std::nullopt},
      {"quillmarsh:///api/keys", std::nullopt},
      {"quillmarsh:api", std::nullopt},
      {"quillmarsh://apikeys", "/apikeys"},
      {"quillmarsh://apis/x", "/apis/x"},
      {"quillmarsh://API/keys", "/API/keys"},
      {"quillmarsh://x/api", "/x/api"},
      // Characters outside the path set.
      {"quillmarsh://invoices/a%20b", std::nullopt},
      {"quillmarsh://invoices/a b", std::nullopt},
      {"quillmarsh://invoices/caf\xc3\xa9", std::nullopt},
      {"quillmarsh://caf\xc3\xa9/x", std::nullopt},
      {"quillmarsh://invoices/a:b", std::nullopt},
      {"quillmarsh://invoices/a@b", std::nullopt},
      {"quillmarsh://invoices/a;b", std::nullopt},
      {"quillmarsh://invoices/a'b", std::nullopt},
      {"quillmarsh://invoices/a\\b", std::nullopt},
      {"quillmarsh://invoices/\xff", std::nullopt},
      // ".." anywhere, inside a segment's name or as the host included. Dot segments of the path itself
      // ("..", "%2e%2e") are already resolved by the parser, within the host's part.
      {"quillmarsh://invoices/a..b", std::nullopt},
      {"quillmarsh://invoices/a../b", std::nullopt},
      {"quillmarsh://..", std::nullopt},
      {"quillmarsh://a..b/c", std::nullopt},
      {"quillmarsh://invoices/../api/keys", "/invoices/api/keys"},
      {"quillmarsh://invoices/%2e%2e/x", "/invoices/x"},
      {"quillmarsh://invoices/./42", "/invoices/42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web_app_path(parse(c.link)), c.path) << c.link;
  }
}

TEST(RouteReturnLink, SignInOpenRefusedOrNotOurs) {
  const Url base = parse("https://app.quillmarsh.test");
  using Kind = ReturnLinkRoute::Kind;
  struct Case {
    std::string link;
    Kind kind;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"quillmarsh://invoices/42?tab=notes#frag", Kind::kOpen,
       "https://app.quillmarsh.test/invoices/42?tab=notes"},
      {"quillmarsh://", Kind::kOpen, "https://app.quillmarsh.test/"},
      {"QUILLMARSH://invoices", Kind::kOpen, "https://app.quillmarsh.test/invoices"},
      {"quillmarsh://auth/callback?code=abc", Kind::kSignIn, std::nullopt},
      {"quillmarsh://auth/callback", Kind::kSignIn, std::nullopt},
      {"quillmarsh://auth:99/callback?code=abc", Kind::kSignIn, std::nullopt},
      {"quillmarsh://AUTH/callback?code=abc", Kind::kOpen,
       "https://app.quillmarsh.test/AUTH/callback?code=abc"},
      {"quillmarsh://auth/callback/?code=abc", Kind::kOpen,
       "https://app.quillmarsh.test/auth/callback/?code=abc"},
      {"quillmarsh://api/keys", Kind::kRefused, std::nullopt},
      // Single-dot segments pass the path checks but vanish when the path is resolved: the API rule
      // holds for the resolved path too.
      {"quillmarsh:.//api/keys", Kind::kRefused, std::nullopt},
      {"quillmarsh://./api", Kind::kRefused, std::nullopt},
      {"quillmarsh://./apis", Kind::kOpen, "https://app.quillmarsh.test/apis"},
      {"quillmarsh://invoices/./42", Kind::kOpen, "https://app.quillmarsh.test/invoices/42"},
      {"quillmarsh://invoices/%41", Kind::kRefused, std::nullopt},
      {"https://app.quillmarsh.test/invoices", Kind::kOtherScheme, std::nullopt},
      {"quillmarshx://invoices", Kind::kOtherScheme, std::nullopt},
      {"mailto:x@example.com", Kind::kOtherScheme, std::nullopt},
  };
  for (const Case& c : cases) {
    const ReturnLinkRoute route = route_return_link(parse(c.link), base);
    EXPECT_EQ(route.kind, c.kind) << c.link;
    EXPECT_EQ(route.target ? std::optional<std::string>(route.target->href()) : std::nullopt, c.target)
        << c.link;
  }
}

TEST(RouteReturnLink, KeepsTheBaseOriginAndPort) {
  const Url base = parse("http://127.0.0.1:47801");
  const ReturnLinkRoute route = route_return_link(parse("quillmarsh://user@evil.example:1/x?y"), base);
  ASSERT_EQ(route.kind, ReturnLinkRoute::Kind::kOpen);
  EXPECT_EQ(route.target->href(), "http://127.0.0.1:47801/evil.example/x?y");
}

TEST(ReturnLinkPrefix, FirstThirteenBytesExactly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"quillmarsh://invoices/42", true},
      {"quillmarsh://", true},
      {"quillmarsh:/", false},
      {"quillmarsh:invoices", false},
      {"QUILLMARSH://invoices", false},
      {"Quillmarsh://invoices", false},
      {" quillmarsh://x", false},
      {"quillmarsh:\\\\x", false},
      {"--hidden", false},
      {"/usr/bin/quillmarsh", false},
      {"", false},
      {std::string("quillmarsh://\0x", 15), true},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(has_return_link_prefix(argument), expected) << argument;
  }
}

TEST(NewLinksPayload, AnArrayOfAbsoluteUrlsOrNothing) {
  struct Case {
    std::string payload;
    std::optional<std::vector<std::string>> links;
  };
  const std::vector<Case> cases = {
      {R"(["quillmarsh://invoices/42"])", std::vector<std::string>{"quillmarsh://invoices/42"}},
      {" \t\r\n[\"quillmarsh://a\", \"https://x.test/\"] \n",
       std::vector<std::string>{"quillmarsh://a", "https://x.test/"}},
      {"[]", std::vector<std::string>{}},
      {R"(["QUILLMARSH://a"])", std::vector<std::string>{"quillmarsh://a"}},
      // Anything wrong anywhere drops the whole event.
      {R"(["quillmarsh://a", 1])", std::nullopt},
      {R"(["quillmarsh://a", "not a url"])", std::nullopt},
      {R"(["quillmarsh://a", "/relative"])", std::nullopt},
      {R"(["quillmarsh://a"] x)", std::nullopt},
      {R"(["quillmarsh://a"],)", std::nullopt},
      {R"({"url": "quillmarsh://a"})", std::nullopt},
      {R"("quillmarsh://a")", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[\"quillmarsh://a\xff\"]", std::nullopt},      // not UTF-8: not JSON
      {"\xc2\xa0[\"quillmarsh://a\"]", std::nullopt},  // only JSON's own four blanks are allowed
      {"/* c */ [\"quillmarsh://a\"]", std::nullopt},
      {std::string("[\"quillmarsh://a\"]\0", 19), std::nullopt},
      {std::string("[\"quillmarsh://a\0\"]", 19), std::nullopt},
      {R"([["quillmarsh://a"]])", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<Url>> links = read_new_links_payload(c.payload);
    std::optional<std::vector<std::string>> hrefs;
    if (links) {
      hrefs.emplace();
      for (const Url& link : *links) hrefs->push_back(link.href());
    }
    EXPECT_EQ(hrefs, c.links) << c.payload;
  }
}

TEST(NewLinksPayload, DeepNestingAndLongTextsAreRefusedWithoutHarm) {
  EXPECT_EQ(read_new_links_payload(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
  const std::string long_link = "quillmarsh://x/" + std::string(1 << 20, 'a');
  std::optional<std::vector<Url>> links = read_new_links_payload("[\"" + long_link + "\"]");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->at(0).href(), long_link);
}

}  // namespace
}  // namespace qm::shell
