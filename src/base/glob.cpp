#include "base/glob.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qm {
namespace {

// Splits UTF-8 text into code points. A byte that does not start a valid sequence stands for itself,
// offset past the Unicode range so that it never equals a real code point.
std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    std::uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= kMinForLength[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0x110000u + b0);
      i += 1;
    }
  }
  return out;
}

struct CharClass {
  bool negated = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::size_t end = 0;  // index just past the closing "]"

  bool contains(std::uint32_t c) const {
    bool in = false;
    for (auto [lo, hi] : ranges) {
      in = in || (lo <= c && c <= hi);
    }
    return in != negated;
  }
};

// Reads the class that starts at pattern[start] == '['; nothing when it has no closing "]".
std::optional<CharClass> read_class(const std::vector<std::uint32_t>& p, std::size_t start) {
  CharClass cls;
  std::size_t i = start + 1;
  if (i < p.size() && p[i] == '!') {
    cls.negated = true;
    ++i;
  }
  const std::size_t first = i;
  while (i < p.size() && (p[i] != ']' || i == first)) {
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      cls.ranges.emplace_back(p[i], p[i + 2]);
      i += 3;
    } else {
      cls.ranges.emplace_back(p[i], p[i]);
      ++i;
    }
  }
  if (i >= p.size()) {
    return std::nullopt;
  }
  cls.end = i + 1;
  return cls;
}

}  // namespace

bool glob_match(std::string_view pattern_text, std::string_view text_in) {
  const std::vector<std::uint32_t> p = code_points(pattern_text);
  const std::vector<std::uint32_t> t = code_points(text_in);
  std::size_t pi = 0;
  std::size_t ti = 0;
  // Where to resume after the last "*": the pattern just past it, and the text position it stood at.
  // One resume point suffices because a later "*" can absorb anything an earlier one could.
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (ti < t.size()) {
    bool step = false;
    std::size_t next_p = pi + 1;
    if (pi < p.size()) {
      if (p[pi] == '*') {
        star_p = pi + 1;
        star_t = ti;
        ++pi;
        continue;
      }
      if (p[pi] == '?') {
        step = true;
      } else if (p[pi] == '[') {
        if (std::optional<CharClass> cls = read_class(p, pi)) {
          step = cls->contains(t[ti]);
          next_p = cls->end;
        } else {
          step = t[ti] == '[';
        }
      } else {
        step = p[pi] == t[ti];
      }
    }
    if (step) {
      pi = next_p;
      ++ti;
    } else if (star_p) {
      pi = *star_p;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') {
    ++pi;
  }
  return pi == p.size();
}

}  // namespace qm
