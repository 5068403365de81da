/*
 * Tests the shell's desktop commands against FakeDesktop, which logs each call, collects posted
 * notifications and opened links, and fails the operations named in its failing set. The pure
 * helpers cut_characters, unread_tooltip, outside_link and app_info_json are checked on their
 * results; ring, notify, set_unread, app_info and open_external are checked through what the fake
 * recorded. Across the tests a title is cut to 120 characters, a notification body to 240, and an
 * unread count is capped at 9999 in both the tooltip and the badge.
 */
#include "shell/desktop_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_desktop.h"

namespace qm::shell {
namespace {

using testing::FakeDesktop;
using testing::Notification;
using Log = std::vector<std::string>;
using Notifications = std::vector<Notification>;

// Builds `piece` joined `times` times; zero gives an empty string. The tests use it to build long
// inputs and their expected cuts.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The limit counts Unicode scalar values, not bytes: "ab€d" with limit 3 keeps a, b and the three
// bytes of €, five bytes in all. A stray lead byte counts as one character without taking the next
// one with it. Stray continuation bytes count with the character before them, so "a", two
// continuation bytes and "b" make two characters. An unfinished sequence under the limit is kept
// as it is.
TEST(CutCharacters, KeepsTheFirstScalarValuesAndNeverSplitsASequence) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"shorter", "Call", 120, "Call"},
      {"exactly the limit", repeat("a", 120), 120, repeat("a", 120)},
      {"one over", repeat("a", 121), 120, repeat("a", 120)},
      {"empty", "", 120, ""},
      {"limit zero", "abc", 0, ""},
      // Two bytes each: 120 characters are 240 bytes and stay whole.
      {"two-byte letters at the limit", repeat("\u00e9", 120), 120, repeat("\u00e9", 120)},
      {"two-byte letters over", repeat("\u00e9", 130), 120, repeat("\u00e9", 120)},
      {"three-byte characters", repeat("\u20ac", 5), 3, repeat("\u20ac", 3)},
      {"four-byte characters", repeat("\U0001F4DE", 4), 2, repeat("\U0001F4DE", 2)},
      {"cut right before a multi-byte character", "ab\u20acd", 2, "ab"},
      {"cut right after one", "ab\u20acd", 3, "ab\u20ac"},
      // A combining accent is a scalar value of its own.
      {"combining mark", "e\u0301e\u0301", 3, "e\u0301e"},
      // Bytes that are not UTF-8 never make the cut fall inside what follows them.
      {"stray lead byte",
       "a\xc3"
       "bc",
       2, "a\xc3"},
      {"stray continuation bytes",
       "a\x80\x80"
       "bc",
       2,
       "a\x80\x80"
       "b"},
      {"truncated sequence at the end", "ab\xe2\x82", 5, "ab\xe2\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_characters(c.text, c.limit), c.expected) << c.name;
  }
}

// Zero gives the bare app name; each count above 9999, up to the largest 32-bit value, shows 9999.
TEST(UnreadTooltip, PlainNameForZeroElseTheTemplateWithTheCappedCount) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Quillmarsh"},
      {1, "Quillmarsh \u2014 1 unread"},
      {12, "Quillmarsh \u2014 12 unread"},
      {9999, "Quillmarsh \u2014 9999 unread"},
      {10000, "Quillmarsh \u2014 9999 unread"},
      {12000, "Quillmarsh \u2014 9999 unread"},
      {4294967295u, "Quillmarsh \u2014 9999 unread"},
  };
  for (const auto& [count, expected] : cases) {
    EXPECT_EQ(unread_tooltip(count), expected) << count;
  }
  // One blank on each side of an em dash, byte for byte.
  EXPECT_EQ(unread_tooltip(1), "Quillmarsh \xe2\x80\x94 1 unread");
}

// A passing link comes back as the parser's href, so the expectations show its normal form. Scheme
// and host are lowercased, an empty path becomes "/", and surrounding blanks are trimmed. Only
// http, https and mailto pass; a link with any other scheme, "httpss" included, gets the
// not-outside message rather than the not-a-link one. A NUL in the path is escaped as %00, but a
// NUL in the host makes the text no link; those strings pass their length because a C string would
// end at the NUL.
TEST(OutsideLink, WebAndMailLinksInParsedFormOthersRefused) {
  struct Case {
    std::string text;
    std::string expected;  // the href, or "error <text>"
  };
  const std::string not_a_link = "error Not a link.";
  const std::string not_outside = "error Only web and email links open outside the app.";
  const Case cases[] = {
      {"https://example.com/x", "https://example.com/x"},
      {"HTTPS://Example.COM/x", "https://example.com/x"},
      {"http://example.net", "http://example.net/"},
      {"mailto:support@example.com", "mailto:support@example.com"},
      {"MAILTO:a@b.c", "mailto:a@b.c"},
      {"  https://example.com/padded  ", "https://example.com/padded"},
      // Newlines and tabs are removed by the parser, a NUL is escaped: the link is never split or cut.
      {"https://exa\nmple.com/a\r\nb\tc", "https://example.com/abc"},
      {std::string("https://example.com/a\0b", 23), "https://example.com/a%00b"},
      {"https://example.com/<b>\"quoted\"", "https://example.com/%3Cb%3E%22quoted%22"},
      {"no scheme", not_a_link},
      {"", not_a_link},
      {"/relative/path", not_a_link},
      {"example.com", not_a_link},
      {"https://", not_a_link},
      {std::string("https://exa\0mple.com/", 21), not_a_link},
      {"tel:+4930123456", not_outside},
      {"file:///etc/passwd", not_outside},
      {"data:text/html,<script>alert(1)</script>", not_outside},
      {"javascript:alert(1)", not_outside},
      {"JavaScript:alert(1)", not_outside},
      {"ftp://example.com/", not_outside},
      {"quillmarsh://auth/callback?code=x", not_outside},
      {"httpss://example.com", not_outside},
  };
  for (const Case& c : cases) {
    Result<Url> link = outside_link(c.text);
    EXPECT_EQ(link.ok() ? link->href() : "error " + link.error().message, c.expected) << c.text;
  }
}

// With the window hidden, ring unminimizes, shows and asks for attention before posting. The
// 200-character title is cut to 120, and the body is fixed text.
TEST(Ring, ShowsRestoresAsksForAttentionAndPostsWithTheCutTitle) {
  FakeDesktop desktop;
  desktop.visible = false;
  ring(desktop, repeat("x", 200));
  EXPECT_EQ(desktop.log, (Log{"unminimize", "show", "request_user_attention", "post_notification"}));
  EXPECT_EQ(desktop.notifications, (Notifications{{repeat("x", 120), "Answer in Quillmarsh."}}));
}

// Failing window steps are still each attempted and logged, and the notification is still posted.
// Without a window, posting is the only call, even with an empty title.
TEST(Ring, FailuresAndAMissingWindowStillPost) {
  FakeDesktop failing;
  failing.failing = {"unminimize", "show", "request_user_attention"};
  ring(failing, "Call from Ada");
  EXPECT_EQ(failing.log, (Log{"unminimize", "show", "request_user_attention", "post_notification"}));
  EXPECT_EQ(failing.notifications, (Notifications{{"Call from Ada", "Answer in Quillmarsh."}}));

  FakeDesktop windowless;
  windowless.has_window = false;
  ring(windowless, "");
  EXPECT_EQ(windowless.log, (Log{"post_notification"}));
  EXPECT_EQ(windowless.notifications, (Notifications{{"", "Answer in Quillmarsh."}}));
}

// A notification is held back only when the window exists, is visible and is focused, and force is
// not true. Force false does not stop a post while the window is hidden, and a failed visibility
// or focus query counts as not looking.
TEST(Notify, PostsUnlessTheUserIsLookingAtTheWindow) {
  struct Case {
    const char* name;
    bool has_window;
    bool visible;
    bool focused;
    std::set<std::string> failing;
    std::optional<bool> force;
    bool posts;
  };
  const Case cases[] = {
      {"visible and focused", true, true, true, {}, std::nullopt, false},
      {"visible and focused, force false", true, true, true, {}, false, false},
      {"visible and focused, force true", true, true, true, {}, true, true},
      {"hidden", true, false, true, {}, std::nullopt, true},
      {"hidden, force false", true, false, false, {}, false, true},
      {"visible without focus", true, true, false, {}, std::nullopt, true},
      {"no window", false, true, true, {}, std::nullopt, true},
      {"visibility query fails", true, true, true, {"is_visible"}, std::nullopt, true},
      {"focus query fails", true, true, true, {"is_focused"}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    desktop.has_window = c.has_window;
    desktop.visible = c.visible;
    desktop.focused = c.focused;
    desktop.failing = c.failing;
    notify(desktop, "Invoice approved", std::string("INV-1042"), c.force);
    const Notifications expected =
        c.posts ? Notifications{{"Invoice approved", "INV-1042"}} : Notifications{};
    EXPECT_EQ(desktop.notifications, expected) << c.name;
  }
}

// The window is hidden so that every case posts. A missing body becomes empty, and 4 << 20 bytes,
// 4,194,304 characters of one byte, are cut to 120 for the title and 240 for the body.
TEST(Notify, CutsTitleAndBodyByCharactersAndAMissingBodyIsEmpty) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> body;
    Notification expected;
  };
  const Case cases[] = {
      {"no body", "Title", std::nullopt, {"Title", ""}},
      {"empty body", "Title", std::string(), {"Title", ""}},
      {"long body", "Title", repeat("b", 300), {"Title", repeat("b", 240)}},
      {"body at the limit", "Title", repeat("b", 240), {"Title", repeat("b", 240)}},
      {"long title", repeat("t", 121), std::nullopt, {repeat("t", 120), ""}},
      {"120 non-ASCII letters stay whole", repeat("\u00df", 120), std::nullopt, {repeat("\u00df", 120), ""}},
      {"non-ASCII body", "T", repeat("\u0416", 241), {"T", repeat("\u0416", 240)}},
      // Markup and control characters are text like any other here: cut, never interpreted.
      {"markup",
       "<b>bold</b> & <a href='x'>",
       std::string("<i>\x01\x1b[31m</i>"),
       {"<b>bold</b> & <a href='x'>", "<i>\x01\x1b[31m</i>"}},
      {"megabytes", repeat("m", 4 << 20), repeat("n", 4 << 20), {repeat("m", 120), repeat("n", 240)}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    desktop.visible = false;
    notify(desktop, c.title, c.body, std::nullopt);
    EXPECT_EQ(desktop.notifications, Notifications{c.expected}) << c.name;
  }
}

// The fake logs the tooltip before the badge; a count of zero clears the badge, logged as "none",
// and larger counts are capped as in the tooltip.
TEST(SetUnread, TooltipAndBadgeFollowTheCappedCount) {
  struct Case {
    std::uint32_t count;
    Log log;
  };
  const Case cases[] = {
      {0, {"set_tooltip Quillmarsh", "set_badge_count none"}},
      {1, {"set_tooltip Quillmarsh \u2014 1 unread", "set_badge_count 1"}},
      {9999, {"set_tooltip Quillmarsh \u2014 9999 unread", "set_badge_count 9999"}},
      {12000, {"set_tooltip Quillmarsh \u2014 9999 unread", "set_badge_count 9999"}},
      {4294967295u, {"set_tooltip Quillmarsh \u2014 9999 unread", "set_badge_count 9999"}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    set_unread(desktop, c.count);
    EXPECT_EQ(desktop.log, c.log) << c.count;
  }
}

// Without a tray only the badge is set, and without a window only the tooltip. When both calls
// fail, each is still attempted in order.
TEST(SetUnread, MissingOrFailingPiecesSkipOnlyTheirOwnStep) {
  FakeDesktop no_tray;
  no_tray.has_tray = false;
  set_unread(no_tray, 3);
  EXPECT_EQ(no_tray.log, (Log{"set_badge_count 3"}));

  FakeDesktop no_window;
  no_window.has_window = false;
  set_unread(no_window, 3);
  EXPECT_EQ(no_window.log, (Log{"set_tooltip Quillmarsh \u2014 3 unread"}));

  FakeDesktop failing;
  failing.failing = {"set_tooltip", "set_badge_count"};
  set_unread(failing, 0);
  EXPECT_EQ(failing.log, (Log{"set_tooltip Quillmarsh", "set_badge_count none"}));
}

// The JSON keys come in a fixed order: version, os, autostart. A failed autostart query reports
// false instead of an error. app_info_json takes the version and the flag directly.
TEST(AppInfo, VersionOsAutostartInOrderAndAFailedQueryIsFalse) {
  struct Case {
    bool autostart;
    bool query_fails;
    const char* expected;
  };
  const Case cases[] = {
      {false, false, R"({"version":"1.0.2","os":"linux","autostart":false})"},
      {true, false, R"({"version":"1.0.2","os":"linux","autostart":true})"},
      {true, true, R"({"version":"1.0.2","os":"linux","autostart":false})"},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    desktop.autostart = c.autostart;
    if (c.query_fails) desktop.failing = {"autostart_enabled"};
    EXPECT_EQ(app_info(desktop), c.expected);
  }
  EXPECT_EQ(app_info_json("2.10.0", true), R"({"version":"2.10.0","os":"linux","autostart":true})");
}

TEST(OpenExternal, OpensParsedWebAndMailLinksAndNothingElse) {
  FakeDesktop desktop;
  for (const char* url : {"https://example.com/x", "HTTPS://EXAMPLE.com/Y?q=1#f", "mailto:a@example.com"}) {
    EXPECT_TRUE(open_external(desktop, url).ok()) << url;
  }
  const char* refused[] = {"no scheme", "tel:+1", "file:///etc/hosts", "data:,x", "javascript:void(0)"};
  for (const char* url : refused) {
    Status opened = open_external(desktop, url);
    ASSERT_FALSE(opened.ok()) << url;
    // Only refused[0] has no scheme; comparing the pointer works because url comes from the same
    // array. The others have a scheme outside web and mail.
    EXPECT_EQ(opened.error().message, url == refused[0] ? kNotALink : kNotAnOutsideLink) << url;
  }
  EXPECT_EQ(desktop.opened, (std::vector<std::string>{"https://example.com/x", "https://example.com/Y?q=1#f",
                                                      "mailto:a@example.com"}));

  // A handler that fails to open is not the page's business.
  FakeDesktop failing;
  // A failing open is still recorded as opened, and open_external still answers ok.
  failing.failing = {"open_url"};
  EXPECT_TRUE(open_external(failing, "https://example.com/").ok());
  EXPECT_EQ(failing.opened, (std::vector<std::string>{"https://example.com/"}));
}

}  // namespace
}  // namespace qm::shell
