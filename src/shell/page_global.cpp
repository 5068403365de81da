#include "shell/page_global.h"

#include <glib.h>

#include <cstdio>

namespace qm::shell {
namespace {

constexpr gunichar kReplacementCharacter = 0xFFFD;

// Reads one code point at `pos` and advances past it; a malformed or truncated sequence yields U+FFFD and
// advances by one byte, so that every input ends in a finite, valid literal.
gunichar next_code_point(std::string_view text, std::size_t& pos) {
  if (text[pos] == '\0') {
    ++pos;  // GLib's validating reader refuses NUL bytes, which are a valid character here
    return 0;
  }
  const auto* start = reinterpret_cast<const gchar*>(text.data() + pos);
  const gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - pos));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += static_cast<std::size_t>(g_utf8_next_char(start) - start);
  return c;
}

// Printable in the sense of a debug string: letters, marks, numbers, punctuation, symbols and the ASCII
// space. Controls, format characters, surrogates, private-use and unassigned code points, and separators
// other than the space (no-break space, line and paragraph separators...) are not.
bool is_printable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return false;
    case G_UNICODE_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

// Characters that attach to the one before them and so would silently change how the quote or letter
// before them renders: non-spacing and enclosing marks (combining accents, variation selectors), and the
// few other characters that extend a grapheme cluster although they are spacing marks, format
// characters or letters (Indic length marks, the zero-width non-joiner, the half-width katakana sound
// marks, musical stems and flags, tags).
struct CodePointRange {
  gunichar first;
  gunichar last;
};
constexpr CodePointRange kOtherGraphemeExtenders[] = {
    {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
    {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},   {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},
    {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},   {0x1B35, 0x1B35},   {0x200C, 0x200C},   {0x302E, 0x302F},
    {0xFF9E, 0xFF9F},   {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
    {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172}, {0xE0020, 0xE007F},
};

bool extends_grapheme_cluster(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
      return true;
    default:
      for (const CodePointRange& range : kOtherGraphemeExtenders) {
        if (range.first <= c && c <= range.last) return true;
      }
      return false;
  }
}

void append_utf8(std::string& out, gunichar c) {
  char buffer[6];
  const gint length = g_unichar_to_utf8(c, buffer);
  out.append(buffer, static_cast<std::size_t>(length));
}

void append_code_point_escape(std::string& out, gunichar c) {
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string quoted_string_literal(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < value.size()) {
    const gunichar c = next_code_point(value, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        // In a script, "\0" followed by a digit would read as a legacy octal escape (another character in
        // sloppy code, a syntax error in strict code), so that one case takes the long form.
        if (pos < value.size() && g_ascii_isdigit(value[pos])) {
          append_code_point_escape(out, c);
        } else {
          out += "\\0";
        }
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (!is_printable(c) || extends_grapheme_cluster(c)) {
          append_code_point_escape(out, c);
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string page_global_script(std::string_view version, std::string_view app_url_text, std::string_view os) {
  return "window.__QUILLMARSH_DESKTOP__ = Object.freeze({ version: " + quoted_string_literal(version) +
         ", appUrl: " + quoted_string_literal(app_url_text) + ", os: " + quoted_string_literal(os) + " });";
}

}  // namespace qm::shell
