// Semantic versions (SemVer 2.0.0): strict parsing, precedence and text form.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qm {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers without the leading "-"; empty when absent
  std::string build;        // dot-separated identifiers without the leading "+"; empty when absent

  // Accepts exactly MAJOR.MINOR.PATCH[-PRE][+BUILD]: no "v" prefix, no blanks, no leading zeros in
  // numeric parts, identifiers of [0-9A-Za-z-], numbers that fit 64 bits.
  [[nodiscard]] static Result<Version> parse(std::string_view text);

  std::string to_string() const;

  // Precedence: negative, zero or positive as `a` sorts before, with or after `b`. Build metadata
  // takes no part.
  static int compare(const Version& a, const Version& b);

  // Precedence comparisons. Equality here means equal precedence, so 1.0.0+a == 1.0.0+b.
  friend bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b) <=> 0; }
};

}  // namespace qm
