/*
 * Turns the host text of a URL into its serialized host through parse_host. Bracketed input goes
 * to the IPv6 parser, which fills eight 16-bit pieces that serialize_ipv6 writes back with "::"
 * compression. Opaque hosts are only checked for forbidden bytes and percent-encoded. Any other
 * host is percent-decoded, UTF-8-repaired and converted label by label with libidn2 in
 * domain_to_ascii; when the last label is numeric, the IPv4 parser reads it and writes dotted
 * decimal. Nothing is shared between calls, and each failure comes back as an Error whose message
 * begins "invalid URL: ".
 */
#include "base/url_host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/url_encoding.h"

namespace qm::url_detail {
namespace {

Error host_error(std::string_view what) { return Error{"invalid URL: " + std::string(what)}; }

// '%' is absent here, so opaque hosts may keep percent-escapes; is_forbidden_domain_byte adds it
// for domains.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always yields at least one part: "" gives {""}, "a." gives {"a", ""} and "a..b" gives {"a", "",
// "b"}.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 number; values above 2^32 are clamped to 2^32 + 1, which every caller rejects.
constexpr std::uint64_t kTooBig = (std::uint64_t{1} << 32) + 1;

// "0x" or "0X" selects hex and a leading "0" followed by more characters selects octal, so "0x7f"
// is 127, "010" is 8 and "08" fails. A lone "0" is decimal, and a bare "0x" yields 0. Clamping
// after every digit keeps the 64-bit accumulator from overflowing on long input.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit = -1;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = ascii_lower(static_cast<char>(c)) - 'a' + 10;
    }
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// Decides whether the domain must go through parse_ipv4. One trailing empty label is ignored, so
// "1.2.3.4." counts, while the empty domain does not. "example.0x1f" counts through the hex parse,
// and "example.com" does not.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (const char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Counted after one trailing empty part is dropped; an empty part anywhere else fails in
  // parse_ipv4_number.
  if (parts.size() > 4) return host_error("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return host_error("invalid IPv4 address part");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return host_error("IPv4 address part out of range");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  // kTooBig is above every possible limit, 2^32 included, so a clamped number always fails here.
  if (numbers.back() >= limit) return host_error("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// Runs of two or more zeros are compressed, because best_length starts at 1, and a tie keeps the
// earlier run because the test is strict. Example: {0x2001, 0xdb8, 0, 0, 1, 0, 0, 0} has runs of
// two and three, and the longer one wins: "[2001:db8:0:0:1::]".
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (i == compress) {
      // The previous piece already wrote its ':', so one more makes "::"; at index 0 both colons
      // must be written here.
      out += (i == 0) ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = pieces[i];
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // -1 marks the end of input, so look-ahead past the last byte reads nothing.
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return host_error("IPv6 address starts with a single colon");
    p += 2;
    // Piece 0 stays zero and the pieces that follow are later moved to the end of the array.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return host_error("IPv6 address has too many pieces");
    if (at(p) == ':') {
      if (compress) return host_error("IPv6 address has more than one \"::\"");
      ++p;
      compress = ++piece_index;
      continue;
    }
    int value = 0, length = 0;
    // At most four hex digits per piece; a fifth is neither '.' nor ':' and fails below.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      const auto c = static_cast<unsigned char>(at(p));
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : ascii_lower(static_cast<char>(c)) - 'a' + 10);
      ++p;
      ++length;
    }
    // A '.' means the digits just read start an embedded IPv4 address, so they are reread as
    // decimal. That address needs two free pieces, hence the limit of piece index 6.
    if (at(p) == '.') {
      if (length == 0) return host_error("invalid IPv4 part in IPv6 address");
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return host_error("IPv4 part of IPv6 address comes too late");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return host_error("invalid IPv4 part in IPv6 address");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          return host_error("invalid IPv4 part in IPv6 address");
        }
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return host_error("invalid IPv4 part in IPv6 address");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return host_error("IPv4 part of IPv6 address out of range");
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return host_error("IPv4 part of IPv6 address too short");
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return host_error("IPv6 address ends with a colon");
    } else if (at(p) != -1) {
      return host_error("invalid character in IPv6 address");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces written after "::" to the end of the array, back to front, leaving zeros
  // between. For "1::2", compress is 2 and piece_index is 3, so one swap moves address[2] to
  // address[7], giving {1, 0, 0, 0, 0, 0, 0, 2}.
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return host_error("IPv6 address too short");
  }
  return serialize_ipv6(address);
}

// Opaque hosts are neither decoded nor run through IDNA: controls and bytes above 0x7E are
// percent-encoded, and existing escapes such as "%20" stay as written.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      return host_error("forbidden character in host");
    }
  }
  return percent_encode(input, EncodeSet::kC0Control);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Case-insensitive; such labels are ASCII but still go through label_to_ascii so libidn2 can check
// them.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// Lets the unique_ptr release the buffer that libidn2 returns with std::free.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// One label through libidn2's UTS #46 processing. libidn2 2.3.3 applies stricter rules than the URL
// Standard asks for and offers no flag to relax them: it always checks hyphens (CheckHyphens) and label
// lengths (VerifyDnsLength), and it refuses code points that IDNA2008 disallows even where UTS #46
// maps them as valid (symbols such as U+2603 or emoji). Only labels that need IDNA processing come
// here, so the first two reach only non-ASCII and "xn--" labels.
Result<std::string> label_to_ascii(std::string_view label) {
  // Copied so the C API receives a NUL-terminated string.
  const std::string text(label);
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(text.c_str()),
                                reinterpret_cast<uint8_t**>(&raw), IDN2_NONTRANSITIONAL);
  // Taken into ownership before rc is checked, so the buffer is freed on every path.
  const std::unique_ptr<char, FreeDeleter> output(raw);
  if (rc != IDN2_OK || output == nullptr) {
    return host_error(std::string("domain \"") + text + "\" is not a valid international name (" +
                      idn2_strerror(rc) + ")");
  }
  return std::string(output.get());
}

}  // namespace

// "Example.COM" becomes "example.com" without libidn2, while a label such as "bücher" goes through
// label_to_ascii. The forbidden-byte scan runs on the final ASCII text, after every label has been
// converted.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // Labels split on "." only: the other full stops (U+3002, U+FF0E, U+FF61) are mapped to "." inside
  // the label's own IDNA processing, which then handles the labels they separate.
  std::string result;
  bool first = true;
  for (const std::string_view label : split_dots(domain)) {
    if (!first) result += '.';
    first = false;
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      // UTS #46 maps ASCII to lower case and leaves it otherwise alone when STD3 rules are off.
      result += ascii_lowercase(label);
      continue;
    }
    Result<std::string> ascii = label_to_ascii(label);
    if (!ascii) return ascii.error();
    result += *ascii;
  }
  // An empty domain splits into one empty label and fails here; "a..b" is kept as "a..b".
  if (result.empty()) return host_error("empty host");
  for (const char c : result) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return host_error("forbidden character in host");
    }
  }
  return result;
}

Result<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    // "[::1" fails here because the closing bracket is missing.
    if (input.size() < 2 || input.back() != ']') return host_error("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (kind == HostKind::kOpaque) return parse_opaque_host(input);
  const std::string domain = repair_utf8(percent_decode(input));
  Result<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace qm::url_detail
