/*
 * Checks that notification titles and bodies come out as valid UTF-8 free of control characters,
 * with markup escaped only for a server that advertises body markup. A table pairs each input with
 * its expected title, plain body and markup body. body_format chooses the format from a server's
 * capability list. A final loop feeds every one- and two-byte text through all three outputs and
 * checks those invariants with GLib's UTF-8 functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/notifications.h"

namespace qm::platform {
namespace {

using namespace std::string_literals;

struct TextCase {
  const char* what;
  std::string in;
  std::string title;
  std::string plain_body;
  std::string markup_body;  // the same as plain_body where left empty
};

// `n` replacement characters (U+FFFD): each byte that is not part of a valid character is one.
std::string replaced(int n) {
  std::string out;
  // For n of zero or below the loop never runs and the text is empty.
  for (int i = 0; i < n; ++i) out += "\xEF\xBF\xBD";
  return out;
}

TEST(NotificationText, TitleAndBodyAreSafeTextInTheServersFormat) {
  // The title folds line breaks and tabs into single spaces, with "a\nb\tc\r\nd" becoming "a b c
  // d". The body keeps \n and \t but turns \r\n into \n. In markup, &, < and > are escaped and
  // quotes are not, and an entity already in the input is escaped again so it shows as written.
  const TextCase cases[] = {
      {"plain text passes", "Invoice 42 is due", "Invoice 42 is due", "Invoice 42 is due", ""},
      {"markup is shown, not read", "<b>bold</b> & <a href=\"x\">link</a>",
       "<b>bold</b> & <a href=\"x\">link</a>", "<b>bold</b> & <a href=\"x\">link</a>",
       "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;link&lt;/a&gt;"},
      {"signs that markup would read", "Net < 30 days & overdue", "Net < 30 days & overdue",
       "Net < 30 days & overdue", "Net &lt; 30 days &amp; overdue"},
      {"an entity stays the text it is", "&amp; &lt;", "&amp; &lt;", "&amp; &lt;", "&amp;amp; &amp;lt;"},
      {"quotes need no escaping", "it's \"fine\"", "it's \"fine\"", "it's \"fine\"", ""},
      {"line breaks: one line in the title, kept in the body", "a\nb\tc\r\nd", "a b c d", "a\nb\tc\nd", ""},
      {"NUL and other C0 controls are left out", "a\0b\x01\x1b[31mc\x7f"s, "ab[31mc", "ab[31mc", ""},
      {"C1 controls are left out",
       "a\xC2\x85\xC2\x9B"
       "b",
       "ab", "ab", ""},
      {"non-ASCII text passes whole", "Rechnung für Zoë — 請求書 🧾",
       "Rechnung für Zoë — 請求書 🧾", "Rechnung für Zoë — 請求書 🧾", ""},
      {"a stray continuation byte", "a\x80z", "a" + replaced(1) + "z", "a" + replaced(1) + "z", ""},
      {"a lone lead byte before ASCII", "\xC3(", replaced(1) + "(", replaced(1) + "(", ""},
      {"a sequence cut short at the end", "ok\xE2\x82", "ok" + replaced(2), "ok" + replaced(2), ""},
      {"an overlong encoding of '<'", "\xC0\xBC", replaced(2), replaced(2), ""},
      {"an encoded surrogate", "\xED\xA0\x80", replaced(3), replaced(3), ""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", replaced(4), replaced(4), ""},
      {"noncharacters", "\xEF\xBF\xBE\xEF\xB7\x90", replaced(2), replaced(2), ""},
      {"empty", "", "", "", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(notification_title_text(c.in), c.title) << c.what;
    EXPECT_EQ(notification_body_text(c.in, BodyFormat::kPlainText), c.plain_body) << c.what;
    // An empty markup_body means the same as plain_body, so only a case whose plain body is also
    // empty can expect empty markup output.
    const std::string& markup_body = c.markup_body.empty() ? c.plain_body : c.markup_body;
    EXPECT_EQ(notification_body_text(c.in, BodyFormat::kMarkup), markup_body) << c.what;
  }
}

// Matching is exact: "Body-Markup", with different case, and "body-markup ", with a trailing
// space, both leave plain text.
TEST(NotificationText, OnlyAServerThatListsBodyMarkupGetsMarkup) {
  const struct {
    std::vector<std::string> capabilities;
    BodyFormat format;
  } cases[] = {
      {{"body", "body-markup", "actions"}, BodyFormat::kMarkup},
      {{"body-markup"}, BodyFormat::kMarkup},
      {{"body", "body-hyperlinks", "actions"}, BodyFormat::kPlainText},
      {{"Body-Markup", "body-markup "}, BodyFormat::kPlainText},
      {{}, BodyFormat::kPlainText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_format(c.capabilities), c.format) << testing::PrintToString(c.capabilities);
  }
}

TEST(NotificationText, OutputIsAlwaysValidUtf8WithoutControls) {
  // Every single byte value, and every pair of them, as a whole text.
  for (int first = 0; first < 256; ++first) {
    // second starts at -1 so each pass over first also tries the one-byte text, giving 256 + 256 ×
    // 256 inputs in all.
    for (int second = -1; second < 256; ++second) {
      std::string in(1, static_cast<char>(first));
      if (second >= 0) in += static_cast<char>(second);
      for (const std::string& out :
           {notification_title_text(in), notification_body_text(in, BodyFormat::kPlainText),
            notification_body_text(in, BodyFormat::kMarkup)}) {
        ASSERT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr))
            << "bytes " << first << "," << second;
        for (const char* p = out.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
          const gunichar c = g_utf8_get_char(p);
          // Below 0x20 only \n and \t may appear, and DEL through the C1 range (0x7F–0x9F) never
          // may.
          ASSERT_FALSE((c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F))
              << "bytes " << first << "," << second;
        }
        // The walk above stops at the first NUL, so this search over the whole string catches a
        // NUL that would hide the bytes after it.
        ASSERT_EQ(out.find('\0'), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace qm::platform
