// Byte-level helpers shared by the URL parser, the form-urlencoded codec and the URL pattern matcher:
// UTF-8 repair, percent-encoding with the URL Standard's encode sets, and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace qm::url_detail {

// The URL Standard's percent-encode sets; each one contains the bytes of the one before it, except
// `kFormUrlencoded`, which is its own set.
enum class EncodeSet {
  kC0Control,       // C0 controls and every byte above 0x7E
  kFragment,        // kC0Control, space, " < > `
  kQuery,           // kC0Control, space, " # < >
  kSpecialQuery,    // kQuery and '
  kPath,            // kQuery and ? ^ ` { }
  kUserinfo,        // kPath and / : ; = @ [ \ ] |
  kFormUrlencoded,  // every byte except ASCII alphanumerics and * - . _
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte`, percent-encoded ("%XX", upper-case hex) when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view text, EncodeSet set);

// Replaces "%XX" (two hex digits) by the byte it names; every other byte passes unchanged.
std::string percent_decode(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD, the way the WHATWG Encoding
// Standard's UTF-8 decoder reads bytes (maximal subparts).
std::string repair_utf8(std::string_view text);

bool is_ascii_alpha(unsigned char c);
bool is_ascii_digit(unsigned char c);
bool is_ascii_hex_digit(unsigned char c);
bool is_ascii_alphanumeric(unsigned char c);
char ascii_lower(char c);
std::string ascii_lowercase(std::string_view text);

}  // namespace qm::url_detail
