/*
 * Tests how the embedded page server finds and answers pages. page_candidates turns a request path
 * into four keys, find_page tries those keys in order through a FileLookup, content_type_for picks
 * a type by extension, and answer_page_request adds headers and lets a policy callback complete
 * HTML pages. FakeTable serves files from a map and records every key it is asked for, so tests
 * can check the order of lookups. The last test runs the same path through the built-in file table
 * and context.
 */
#include "platform/page_server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/context.h"

namespace qm::platform {
namespace {

// Copies the text into a byte vector so it compares directly with served bodies.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A table of files by exact key; records every key asked for.
struct FakeTable {
  // The transparent comparator lets find take the string_view path without building a std::string.
  std::map<std::string, std::string, std::less<>> files;
  std::vector<std::string> asked;
  FileLookup lookup() {
    return [this](std::string_view path) -> std::optional<std::vector<std::uint8_t>> {
      // The key is recorded before the lookup, so misses show up in asked too.
      asked.emplace_back(path);
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return bytes(it->second);
    };
  }
};

TEST(PageCandidates, NormalisesThePathAndListsTheKeysInOrder) {
  struct Case {
    std::string_view request;
    std::vector<std::string> keys;
  };
  // Worked example: "/about" gives the exact key, then ".html" appended, then "/index.html"
  // appended, then the welcome page "/index.html". Empty input and "/" both become "/index.html",
  // and duplicate keys are kept. One trailing slash is removed before decoding, so "/x%2F" keeps
  // its decoded slash. Decoding happens once, so "/%2541" becomes "/%41", and a malformed escape
  // is left as written.
  const std::vector<Case> cases = {
      {"", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/index.html", {"/index.html", "/index.html.html", "/index.html/index.html", "/index.html"}},
      {"/loader.js", {"/loader.js", "/loader.js.html", "/loader.js/index.html", "/index.html"}},
      {"/about", {"/about", "/about.html", "/about/index.html", "/index.html"}},
      // One trailing slash goes, a second one stays.
      {"/docs/", {"/docs", "/docs.html", "/docs/index.html", "/index.html"}},
      {"/docs//", {"/docs/", "/docs/.html", "/docs//index.html", "/index.html"}},
      // Nested paths keep their inner slashes; only one leading slash goes.
      {"/a/b/c.css", {"/a/b/c.css", "/a/b/c.css.html", "/a/b/c.css/index.html", "/index.html"}},
      {"//x", {"//x", "//x.html", "//x/index.html", "/index.html"}},
      // Percent-escapes are decoded once, after the trailing slash was removed.
      {"/my%20page", {"/my page", "/my page.html", "/my page/index.html", "/index.html"}},
      {"/a%2Fb", {"/a/b", "/a/b.html", "/a/b/index.html", "/index.html"}},
      {"/x%2F", {"/x/", "/x/.html", "/x//index.html", "/index.html"}},
      {"/%2541", {"/%41", "/%41.html", "/%41/index.html", "/index.html"}},
      {"/bad%zzescape%",
       {"/bad%zzescape%", "/bad%zzescape%.html", "/bad%zzescape%/index.html", "/index.html"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_candidates(c.request), c.keys) << c.request;
  }
}

TEST(FindPage, FirstKeyFoundWinsAndUnknownPathsGetTheWelcomePage) {
  FakeTable table;
  table.files = {{"/index.html", "welcome"},
                 {"/loader.js", "js"},
                 {"/guide.html", "guide"},
                 {"/docs/index.html", "docs"},
                 {"/guide", "exact"}};
  struct Case {
    std::string_view request;
    std::string_view key;
    std::string_view body;
  };
  // The exact key comes first, so "/guide" serves "exact" although "/guide.html" exists. Keys are
  // case-sensitive, so "/LOADER.JS" falls back to the welcome page. "/../loader.js" is not
  // resolved against the root and also falls back.
  const std::vector<Case> cases = {
      {"/", "/index.html", "welcome"},          {"/index.html", "/index.html", "welcome"},
      {"/loader.js", "/loader.js", "js"},       {"/guide", "/guide", "exact"},
      {"/guide.html", "/guide.html", "guide"},  {"/docs", "/docs/index.html", "docs"},
      {"/docs/", "/docs/index.html", "docs"},   {"/nothing/here", "/index.html", "welcome"},
      {"/LOADER.JS", "/index.html", "welcome"}, {"/../loader.js", "/index.html", "welcome"},
  };
  for (const Case& c : cases) {
    auto page = find_page(c.request, table.lookup());
    ASSERT_TRUE(page.has_value()) << c.request;
    EXPECT_EQ(page->path, c.key) << c.request;
    EXPECT_EQ(page->bytes, bytes(c.body)) << c.request;
  }
}

TEST(FindPage, NothingWhenTheTableHasNoWelcomePage) {
  FakeTable table;
  EXPECT_FALSE(find_page("/x", table.lookup()).has_value());
  // Without a welcome page, find_page gives nothing, and only after it has tried all four keys in
  // order.
  EXPECT_EQ(table.asked, (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
}

TEST(ContentTypeFor, ByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // Extensions match in any case. A path with no extension or an unknown one gets
  // application/octet-stream, and "/v1.2/readme" shows that a dot in an earlier segment does not
  // count.
  const std::vector<Case> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/loader.js", "text/javascript; charset=utf-8"},
      {"/loader.css", "text/css; charset=utf-8"},
      {"/mark.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/data.json", "application/json"},
      {"/font.woff2", "font/woff2"},
      {"/MARK.PNG", "image/png"},
      {"/archive", "application/octet-stream"},
      {"/v1.2/readme", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(AnswerPageRequest, HeadersOnlyForHtmlPagesWithTheCompletedText) {
  FakeTable table;
  table.files = {{"/index.html", "<p>N</p>"}, {"/loader.js", "js"}};
  std::vector<std::string> asked_for;
  // Asked only for HTML pages, with the key actually served: "/unknown" is completed as
  // "/index.html". What it returns decides both the CSP header and the body.
  PolicyForPage policy = [&](std::string_view path,
                             std::string_view text) -> std::optional<config::CompletedPolicy> {
    asked_for.emplace_back(path);
    std::string page(text);
    // Replacing the stored 'N' with "42" lets the body show that the completed text was served
    // instead of the stored one.
    page.replace(page.find('N'), 1, "42");
    return config::CompletedPolicy{"script-src 'self'", page};
  };
  auto html = answer_page_request("/unknown", table.lookup(), policy);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->content_type, "text/html; charset=utf-8");
  // The opener policy comes first and the policy's CSP second.
  EXPECT_EQ(html->headers, (std::vector<std::pair<std::string, std::string>>{
                               {"Cross-Origin-Opener-Policy", "same-origin"},
                               {"Content-Security-Policy", "script-src 'self'"}}));
  EXPECT_EQ(html->body, bytes("<p>42</p>"));

  auto script = answer_page_request("/loader.js", table.lookup(), policy);
  ASSERT_TRUE(script.has_value());
  EXPECT_TRUE(script->headers.empty());
  EXPECT_EQ(script->body, bytes("js"));
  // The policy was asked once, for the HTML page and not for the script.
  EXPECT_EQ(asked_for, std::vector<std::string>{"/index.html"});
}

TEST(AnswerPageRequest, NoPolicyMeansNoPolicyHeader) {
  FakeTable table;
  table.files = {{"/index.html", "page"}};
  // A policy that answers nothing still leaves the opener-policy header and serves the stored text
  // unchanged.
  auto html = answer_page_request("/", table.lookup(), [](std::string_view, std::string_view) {
    return std::optional<config::CompletedPolicy>();
  });
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(
      html->headers,
      (std::vector<std::pair<std::string, std::string>>{{"Cross-Origin-Opener-Policy", "same-origin"}}));
  EXPECT_EQ(html->body, bytes("page"));
}

// The built-in pages through the real context: the welcome page for the root, an unknown path and
// its own name, with the loader script's hash added to "script-src".
TEST(AnswerPageRequest, BuiltInWelcomePageCarriesTheLoaderHash) {
  config::Context context = config::build_context(config::EmbeddedFileTable::built_in());
  auto welcome = context.embedded_files.get_embedded_file("/index.html");
  ASSERT_TRUE(welcome.has_value());
  auto hashes = context.embedded_files.page_script_hashes("/index.html");
  // The welcome page carries exactly one script hash, which the CSP check below relies on.
  ASSERT_EQ(hashes.size(), 1u);

  // Each of these requests resolves to the welcome page, so each must get the same body and
  // headers.
  for (std::string_view request : {"/", "", "/index.html", "/no/such/page"}) {
    auto page = answer_page_request(context, request);
    ASSERT_TRUE(page.has_value()) << request;
    EXPECT_EQ(page->body, *welcome) << request;
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    ASSERT_EQ(page->headers.size(), 2u) << request;
    EXPECT_EQ(page->headers[0].first, "Cross-Origin-Opener-Policy");
    EXPECT_EQ(page->headers[0].second, "same-origin");
    EXPECT_EQ(page->headers[1].first, "Content-Security-Policy");
    const std::string& csp = page->headers[1].second;
    // The hash source must follow 'self' directly inside script-src, and no nonce source may
    // appear.
    EXPECT_NE(csp.find("script-src 'self' " + hashes[0].source), std::string::npos) << csp;
    EXPECT_EQ(csp.find("'nonce-"), std::string::npos) << csp;
  }
  auto script = answer_page_request(context, "/loader.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  // A script gets its type but none of the page headers.
  EXPECT_TRUE(script->headers.empty());
}

}  // namespace
}  // namespace qm::platform
