/*
 * Implements the byte helpers declared in url_encoding.h, all stateless and working on raw bytes.
 * Character tests are plain ASCII range checks that ignore the locale. Percent-encoding tests each
 * byte against a set built by chaining smaller sets. Percent-decoding turns each valid "%XX"
 * triple into one byte, and UTF-8 repair checks each lead byte against the allowed ranges of its
 * continuation bytes.
 */
#include "base/url_encoding.h"

namespace qm::url_detail {

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Only 'A'-'Z' change; bytes at or above 0x80 pass through, so UTF-8 sequences stay intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Handled first because this set is not built on kC0Control: it also encodes printable
  // punctuation, so a space becomes "%20" and '+' becomes "%2B".
  if (set == EncodeSet::kFormUrlencoded) {
    return !(is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_');
  }
  // The common base of every other set: controls, DEL and every byte of a multi-byte UTF-8
  // sequence, so non-ASCII text always comes out as one "%XX" per byte.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      // Each set recurses into the set it extends (kUserinfo to kPath to kQuery to the base
      // check), so a byte added to kQuery is also encoded by kSpecialQuery, kPath and kUserinfo.
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '|';
    case EncodeSet::kFormUrlencoded:
      break;
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Example: '#' with kQuery gives "%23", while with kFragment it is copied as is.
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

namespace {

// Only called after both bytes passed is_ascii_hex_digit, so the last branch sees only 'A'-'F'.
int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A '%' without two hex digits after it, including one among the last two bytes, is copied
    // literally, so "%4" and "%zz" survive and "%41" becomes "A". Decoded bytes are not scanned
    // again, so "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size() && is_ascii_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string repair_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Number of continuation bytes and the allowed range of the first one (which rules out
    // overlong forms, surrogates and values above U+10FFFF).
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // Leads 0x80-0xC1 (stray continuation bytes and overlong two-byte forms) and 0xF5-0xFF take
    // the else branch and become one replacement each.
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    // The loop stops at the first byte outside its range without consuming it, so that byte starts
    // the next sequence. For example, "\xE2\x82A" gives one U+FFFD and then "A". "\xE0\x80" gives
    // two, because 0x80 is below the lower bound for E0 and is then a bad lead itself.
    for (std::size_t k = 0; k < needed; ++k, ++j) {
      const unsigned char lo = (k == 0) ? lower : 0x80;
      const unsigned char hi = (k == 0) ? upper : 0xBF;
      if (j >= text.size() || static_cast<unsigned char>(text[j]) < lo ||
          static_cast<unsigned char>(text[j]) > hi) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(text.substr(i, needed + 1));
    } else {
      out += kReplacement;  // the maximal subpart [i, j) becomes one replacement character
    }
    i = j;
  }
  return out;
}

}  // namespace qm::url_detail
