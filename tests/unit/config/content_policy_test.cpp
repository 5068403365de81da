/*
 * Tests complete_page_policy, which takes a configured CSP directive map and a page's text and
 * returns the header value plus the page text with nonce placeholders filled in. The Completion
 * table fixes the output. Directives appear in key order joined by "; ", and a completed source
 * list gets 'self' if absent, then one nonce per placeholder in page order, then the hashes.
 * counting() makes nonces predictable, while the last test uses the default source and checks only
 * their form and that they differ.
 */
#include "config/content_policy.h"

#include <gtest/gtest.h>

#include <set>

namespace qm::config {
namespace {

// Kind decides whether the hash joins script-src or style-src.
const ScriptHash kLoader{ScriptHash::Kind::kScript, "'sha256-L='"};
const ScriptHash kStyle{ScriptHash::Kind::kStyle, "'sha256-S='"};

// Completion on for every directive.
const PolicyCompletion kEnabled{PolicyCompletion::AllDirectives{.disabled = false}};

// Nonces 11, 12, 13, ... so that results are predictable.
NonceSource counting() {
  // mutable lets the lambda keep its own counter between calls, and each call to counting() starts
  // a new one.
  return [n = std::uint64_t{10}]() mutable { return ++n; };
}

CspDirectiveMap configured() {
  return {
      {"connect-src", std::string("'self' https://app.example http://localhost:3000")},
      {"default-src", std::string("'self'")},
      {"img-src", std::string("'self' data:")},
      {"script-src", std::string("'self'")},
      {"style-src", std::string("'self' 'unsafe-inline'")},
  };
}

// A placeholder is filled only when completion is on for its directive. A missing script-src or
// style-src is added only when it receives a nonce or hash, as the scripts-off row shows:
// style-src appears, script-src does not.
TEST(PagePolicy, Completion) {
  struct Case {
    const char* name;
    CspDirectiveMap policy;
    PolicyCompletion completion;
    std::string page;
    std::vector<ScriptHash> hashes;
    std::string header;
    std::string page_after;
  };
  const Case cases[] = {
      {"welcome page: loader hash after 'self', nothing else touched",
       configured(),
       kEnabled,
       "<html>",
       {kLoader},
       "connect-src 'self' https://app.example http://localhost:3000; default-src 'self'; img-src 'self' "
       "data:; "
       "script-src 'self' 'sha256-L='; style-src 'self' 'unsafe-inline'",
       "<html>"},
      {"no hashes and no placeholders: unchanged",
       configured(),
       kEnabled,
       "<html>",
       {},
       "connect-src 'self' https://app.example http://localhost:3000; default-src 'self'; img-src 'self' "
       "data:; "
       "script-src 'self'; style-src 'self' 'unsafe-inline'",
       "<html>"},
      {"each placeholder gets its own nonce, then hashes",
       {{"script-src", std::string("'none'")}},
       kEnabled,
       "<script nonce=\"__QUILLMARSH_SCRIPT_NONCE__\"></script><script "
       "nonce=\"__QUILLMARSH_SCRIPT_NONCE__\">",
       {kLoader},
       "script-src 'none' 'self' 'nonce-11' 'nonce-12' 'sha256-L='",
       "<script nonce=\"11\"></script><script nonce=\"12\">"},
      {"missing directives are added with 'self'",
       {{"default-src", std::string("'self'")}},
       kEnabled,
       "<style nonce=\"__QUILLMARSH_STYLE_NONCE__\">",
       {kLoader, kStyle},
       "default-src 'self'; script-src 'self' 'sha256-L='; style-src 'self' 'nonce-11' 'sha256-S='",
       "<style nonce=\"11\">"},
      {"list form gets further items",
       {{"script-src", std::vector<std::string>{"https://cdn.example", "'self'"}}},
       kEnabled,
       "",
       {kLoader},
       "script-src https://cdn.example 'self' 'sha256-L='",
       ""},
      {"'self' is matched as a whole source",
       {{"script-src", std::string("'self'x")}},
       kEnabled,
       "",
       {kLoader},
       "script-src 'self'x 'self' 'sha256-L='",
       ""},
      {"completion off everywhere",
       configured(),
       PolicyCompletion{PolicyCompletion::AllDirectives{.disabled = true}},
       "__QUILLMARSH_SCRIPT_NONCE__",
       {kLoader},
       "connect-src 'self' https://app.example http://localhost:3000; default-src 'self'; img-src 'self' "
       "data:; "
       "script-src 'self'; style-src 'self' 'unsafe-inline'",
       "__QUILLMARSH_SCRIPT_NONCE__"},
      {"completion off for scripts only",
       {},
       PolicyCompletion{PolicyCompletion::DisabledDirectives{"script-src"}},
       "__QUILLMARSH_SCRIPT_NONCE__ __QUILLMARSH_STYLE_NONCE__",
       {kLoader, kStyle},
       "style-src 'self' 'nonce-11' 'sha256-S='",
       "__QUILLMARSH_SCRIPT_NONCE__ 11"},
      {"empty list directive is written bare",
       {{"upgrade-insecure-requests", std::vector<std::string>{}}},
       kEnabled,
       "",
       {},
       "upgrade-insecure-requests",
       ""},
  };
  // A fresh counting() source for each row makes every row's first nonce 11.
  for (const Case& c : cases) {
    const CompletedPolicy done = complete_page_policy(c.policy, c.completion, c.page, c.hashes, counting());
    EXPECT_EQ(done.header_value, c.header) << c.name;
    EXPECT_EQ(done.page_text, c.page_after) << c.name;
  }
}

// Completion works on its own copy, so the caller's map must come back equal to what it was.
TEST(PagePolicy, LeavesTheConfiguredPolicyAlone) {
  const CspDirectiveMap policy = {{"default-src", std::string("'self'")}};
  const CspDirectiveMap before = policy;
  (void)complete_page_policy(policy, kEnabled, "", {kLoader, kStyle});
  EXPECT_EQ(policy, before);
}

TEST(PagePolicy, RandomNoncesDifferPerOccurrence) {
  const CompletedPolicy done =
      complete_page_policy({}, kEnabled, "__QUILLMARSH_SCRIPT_NONCE__|__QUILLMARSH_SCRIPT_NONCE__", {});
  // The bar between the two filled placeholders splits the page text, and nonces hold only digits,
  // so the bar cannot come from them.
  const std::size_t bar = done.page_text.find('|');
  ASSERT_NE(bar, std::string::npos);
  const std::string first = done.page_text.substr(0, bar);
  const std::string second = done.page_text.substr(bar + 1);
  EXPECT_NE(first, second);
  // A directive absent from the map is created with 'self', followed by the nonces in page order.
  EXPECT_EQ(done.header_value, "script-src 'self' 'nonce-" + first + "' 'nonce-" + second + "'");
  for (const std::string& n : {first, second}) {
    EXPECT_EQ(n.find_first_not_of("0123456789"), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace qm::config
