/*
 * Drives the deep-link entry points against a fake main window that logs each focus and
 * navigation, then compares the log with an expected sequence. For links of the app's scheme,
 * handle_deep_link focuses the window first and then navigates to the matching web-app address, or
 * stops after the focus when the path is refused. Links of other schemes log nothing. A sign-in
 * return link is redeemed once, through the pending verifier. on_deep_link_event takes a JSON
 * array of links, and on_second_instance focuses once for the launch and then hands on each
 * argument that carries the scheme prefix.
 */
#include "shell/return_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/navigation_policy.h"

namespace qm::shell {
namespace {

// The main window as a log of what was asked of it.
struct FakeTarget : ReturnLinkTarget {
  // When false, find_main_window reports no window, and the tests then see only the focus calls.
  bool has_window = true;
  std::vector<std::string> log;
  // A real PendingVerifier, so return links are checked against its actual replace and take
  // behaviour.
  PendingVerifier pending;

  void focus_main_window() override { log.push_back("focus"); }
  bool find_main_window() override { return has_window; }
  void navigate_main_webview(const Url& url) override { log.push_back("navigate " + url.href()); }
  PendingVerifier& pending_verifier() override { return pending; }
};

using Log = std::vector<std::string>;

// The web app's address for a path and query.
std::string at(const std::string& path_and_query) {
  // Resolving against app_url() keeps the expected strings in step with the configured web-app
  // address.
  Url base = app_url();
  return Url::parse(path_and_query, &base).value().href();
}

// .value() assumes the text parses, and every link passed to it here is a valid URL.
Url parse(std::string_view text) { return Url::parse(text).value(); }

TEST(HandleDeepLink, ForwardFirstThenOpenRefuseOrIgnore) {
  struct Case {
    std::string link;
    Log log;
  };
  // The fragment is dropped while path and query are kept, and an empty link goes to the root.
  // Paths under api, or with an escaped space, a double dot or non-ASCII bytes, are refused after
  // the focus. Other schemes, file included, cause no calls at all.
  const std::vector<Case> cases = {
      {"quillmarsh://invoices/42?tab=notes#frag", {"focus", "navigate " + at("/invoices/42?tab=notes")}},
      {"quillmarsh://", {"focus", "navigate " + at("/")}},
      {"quillmarsh://api/keys", {"focus"}},
      {"quillmarsh://invoices/a%20b", {"focus"}},
      {"quillmarsh://invoices/a..b", {"focus"}},
      {"quillmarsh://invoices/caf\xc3\xa9", {"focus"}},
      {"https://example.com/x", {}},
      {"file:///etc/passwd", {}},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    handle_deep_link(target, parse(c.link));
    EXPECT_EQ(target.log, c.log) << c.link;
  }
}

// Without a main window, neither the navigation nor the redemption runs, so the verifier V stays
// pending.
TEST(HandleDeepLink, WithoutAMainWindowOnlyTheForwardingIsAsked) {
  FakeTarget target;
  target.has_window = false;
  target.pending.replace("V");
  handle_deep_link(target, parse("quillmarsh://invoices/42"));
  handle_deep_link(target, parse("quillmarsh://auth/callback?code=x"));
  EXPECT_EQ(target.log, (Log{"focus", "focus"}));
  EXPECT_EQ(target.pending.take(), "V");  // the sign-in was never reached
}

// The second delivery only focuses, because the first one took the verifier. The code keeps its
// written form a+b%2B, and the verifier follows it in the redeem query.
TEST(HandleDeepLink, ASignInReturnRedeemsOnceAndEveryDeliveryComesForward) {
  FakeTarget target;
  target.pending.replace("V");
  const Url link = parse("quillmarsh://auth/callback?code=a+b%2B");
  handle_deep_link(target, link);
  handle_deep_link(target, link);
  EXPECT_EQ(target.log,
            (Log{"focus", "navigate " + at("/api/v1/auth/desktop/redeem?code=a+b%2B&verifier=V"), "focus"}));
}

TEST(OnDeepLinkEvent, HandlesAWellFormedPayloadInOrderAndNothingOfAnyOther) {
  struct Case {
    std::string payload;
    Log log;
  };
  // A single non-string element, a string that is not a URL, a non-array payload, trailing text or
  // bytes that are not JSON rejects the whole payload, so not even the first valid link is
  // handled. A URL of another scheme is only skipped.
  const std::vector<Case> cases = {
      {R"(["quillmarsh://a", "quillmarsh://b/c"])",
       {"focus", "navigate " + at("/a"), "focus", "navigate " + at("/b/c")}},
      {R"(["https://example.com/", "quillmarsh://a"])", {"focus", "navigate " + at("/a")}},
      {R"(["quillmarsh://a", 7])", {}},
      {R"(["quillmarsh://a", "no url"])", {}},
      {R"({"quillmarsh://a": 1})", {}},
      {"[\"quillmarsh://a\"] trailing", {}},
      {"\xff\xfe", {}},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    on_deep_link_event(target, c.payload);
    EXPECT_EQ(target.log, c.log) << c.payload;
  }
}

TEST(OnSecondInstance, AlwaysForwardThenEachArgumentWithTheSchemePrefix) {
  struct Case {
    std::vector<std::string> args;
    Log log;
  };
  // Each log starts with one focus for the launch, even with no arguments. Each argument that
  // carries the byte-exact prefix adds its own focus, and then a navigation when its path is
  // accepted.
  const std::vector<Case> cases = {
      {{"/usr/bin/quillmarsh"}, {"focus"}},
      {{}, {"focus"}},
      {{"/usr/bin/quillmarsh", "--hidden"}, {"focus"}},
      {{"/usr/bin/quillmarsh", "--hidden", "quillmarsh://invoices/1"},
       {"focus", "focus", "navigate " + at("/invoices/1")}},
      {{"/usr/bin/quillmarsh", "quillmarsh://a", "quillmarsh://b"},
       {"focus", "focus", "navigate " + at("/a"), "focus", "navigate " + at("/b")}},
      // Left to the new-links event: the prefix test is byte for byte.
      {{"/usr/bin/quillmarsh", "QUILLMARSH://invoices/1"}, {"focus"}},
      {{"/usr/bin/quillmarsh", "quillmarsh:invoices/1"}, {"focus"}},
      {{"/usr/bin/quillmarsh", "https://example.com/"}, {"focus"}},
      // Arguments of any bytes never lead outside the web app.
      {{"/usr/bin/quillmarsh", "quillmarsh://\xff\xfe/x"}, {"focus", "focus"}},
      {{"/usr/bin/quillmarsh", "quillmarsh://x/a b"}, {"focus", "focus"}},
      // These do not parse at all: only the launch itself brings the window forward.
      {{"/usr/bin/quillmarsh", std::string("quillmarsh://a\0b", 16)}, {"focus"}},
      {{"/usr/bin/quillmarsh", "quillmarsh://a b"}, {"focus"}},
      {{"/usr/bin/quillmarsh", "quillmarsh://[::1"}, {"focus"}},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    on_second_instance(target, c.args);
    EXPECT_EQ(target.log, c.log) << ::testing::PrintToString(c.args);
  }
}

// A mebibyte path of letters is navigated in full, with no length cut. The same length of percent
// signs parses but is refused, which leaves only the launch focus and the link's focus.
TEST(OnSecondInstance, AMegabyteLongArgumentIsHandledLikeAnyOther) {
  FakeTarget target;
  on_second_instance(target, {"/p", "quillmarsh://x/" + std::string(1 << 20, 'a')});
  ASSERT_EQ(target.log.size(), 3u);
  EXPECT_EQ(target.log[2], "navigate " + at("/x/" + std::string(1 << 20, 'a')));
  FakeTarget refused;
  on_second_instance(refused, {"/p", "quillmarsh://x/" + std::string(1 << 20, '%')});
  EXPECT_EQ(refused.log, (Log{"focus", "focus"}));
}

}  // namespace
}  // namespace qm::shell
