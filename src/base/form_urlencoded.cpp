/*
 * Serialising percent-encodes each name and value byte by byte, writes spaces as "+", and joins
 * pairs with "=" and "&". Parsing splits on "&" and then on the first "=", and decodes each part.
 */
#include "base/form_urlencoded.h"

#include "base/url_encoding.h"

namespace qm::form_urlencoded {
namespace {

void append_serialized(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == ' ') {
      out += '+';
    } else {
      url_detail::append_encoded(out, static_cast<unsigned char>(c), url_detail::EncodeSet::kFormUrlencoded);
    }
  }
}

std::string decode(std::string_view text) {
  std::string plus_as_space(text);
  // Plus signs become spaces before percent-decoding, so "%2B" still decodes to a literal "+"
  // rather than a space.
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return url_detail::repair_utf8(url_detail::percent_decode(plus_as_space));
}

}  // namespace

std::string serialize(const Pairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    append_serialized(out, name);
    out += '=';
    append_serialized(out, value);
  }
  return out;
}

Pairs parse(std::string_view input) {
  Pairs pairs;
  std::size_t start = 0;
  // Looping while start <= size still reads the final piece; after it, start becomes size + 1 and
  // the loop ends. "a&&b" yields two pairs.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    if (!sequence.empty()) {
      const std::size_t equals = sequence.find('=');
      const std::string_view name = sequence.substr(0, equals);
      const std::string_view value =
          equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace qm::form_urlencoded
