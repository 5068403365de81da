/*
 * Table tests for glob_match: exact text, '*', '?', bracket classes with ranges and '!' negation,
 * brackets that never close, and bytes that are not valid UTF-8, followed by a check that many
 * stars do not make matching slow.
 */
#include "base/glob.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Per these cases, '?' takes one UTF-8 code point but also a lone invalid byte, a ']' first in a
  // class is a member, a '-' at the end is literal, and an unclosed '[' matches itself.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-settings", "user-settings", true},
      {"*-settings", "user-settings2", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYbZZ", false},
      {"?", "é", true},  // one code point, two bytes
      {"??", "é", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "c", true},
      {"[a-c]", "C", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"*[", "x[", true},
      {"*?*", "", false},
      {"**", "x", true},
      {"\xff", "\xff", true},
      {"?", "\xff", true},
      {"\xff", "\xfe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << '"' << c.pattern << "\" vs \"" << c.text << '"';
  }
}

TEST(GlobMatch, ManyStarsStayFast) {
  // Fifty stars before a 'b' that never comes would make a naive backtracking matcher try a huge
  // number of splits of 100000 characters; both the miss and the match must come back.
  const std::string pattern = std::string(50, '*') + "b";
  const std::string text(100000, 'a');
  EXPECT_FALSE(glob_match(pattern, text));
  EXPECT_TRUE(glob_match(pattern, text + "b"));
}

}  // namespace
}  // namespace qm
