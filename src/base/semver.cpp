/*
 * Parses, prints and orders semantic versions. Version::parse splits off build metadata at the
 * first '+', then a pre-release at the first '-' of what remains. It checks each with
 * check_identifiers and then requires exactly three dot-separated numeric core parts.
 * Version::compare orders by major, minor and patch, then ranks a version without a pre-release
 * above one with it, then compares pre-release identifiers pairwise with compare_identifier.
 * to_string rebuilds the text from the fields.
 */
#include "base/semver.h"

#include <algorithm>
#include <vector>

namespace qm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A numeric part: digits only, no leading zero unless it is "0", no overflow.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (!all_digits(text)) {
    return Error{std::string(what) + " version is not a number"};
  }
  if (text.size() > 1 && text[0] == '0') {
    return Error{std::string(what) + " version has a leading zero"};
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so value never wraps: with value 1844674407370955161, the digit
    // 5 still fits (UINT64_MAX) but 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      return Error{std::string(what) + " version is too large"};
    }
    value = value * 10 + digit;
  }
  return value;
}

// Every dot makes a split, so "a..b" gives three parts with an empty middle one and "" gives one
// empty part; check_identifiers relies on this to refuse empty identifiers.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// Only pre-release passes true: "1.0.0-01" is refused while "1.0.0+01" is accepted, since build
// metadata allows leading zeros.
Status check_identifiers(std::string_view text, bool numeric_without_leading_zero, std::string_view what) {
  for (std::string_view id : split_dots(text)) {
    if (id.empty()) {
      return Error{std::string(what) + " has an empty identifier"};
    }
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return Error{std::string(what) + " has a character other than [0-9A-Za-z-]"};
    }
    if (numeric_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return Error{std::string(what) + " has a numeric identifier with a leading zero"};
    }
  }
  return {};
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers compare as numbers and sort before alphanumeric ones, which compare in ASCII
// order. Numeric identifiers have no leading zeros, so the longer one is the larger.
int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) {
      return a.size() < b.size() ? -1 : 1;
    }
    // Same length and digits only, so comparing as text orders them as numbers.
    return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
  }
  if (a_num != b_num) {
    return a_num ? -1 : 1;
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  std::string_view rest = text;
  Version v;
  // Build metadata is removed first, so a '-' inside it ("1.0.0+a-b") never starts a pre-release.
  // An empty tail ("1.0.0+") fails as an empty identifier.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (Status s = check_identifiers(v.build, false, "build metadata"); !s.ok()) {
      return s.error();
    }
  }
  // The split is at the first '-' only, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (Status s = check_identifiers(v.pre_release, true, "pre-release"); !s.ok()) {
      return s.error();
    }
  }
  const std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) {
    return Error{"version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH"};
  }
  Result<std::uint64_t> major = parse_number(core[0], "major");
  Result<std::uint64_t> minor = parse_number(core[1], "minor");
  Result<std::uint64_t> patch = parse_number(core[2], "patch");
  // All three parts are parsed before any is checked; the error reported is the first failing one
  // in the order major, minor, patch.
  for (const Result<std::uint64_t>* part : {&major, &minor, &patch}) {
    if (!part->ok()) {
      return part->error();
    }
  }
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) {
    s += "-" + pre_release;
  }
  if (!build.empty()) {
    s += "+" + build;
  }
  return s;
}

int Version::compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (int c = compare_numbers(x, y); c != 0) {
      return c;
    }
  }
  // A version with a pre-release sorts before the same version without one.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  const std::vector<std::string_view> xs = split_dots(a.pre_release);
  const std::vector<std::string_view> ys = split_dots(b.pre_release);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (int c = compare_identifier(xs[i], ys[i]); c != 0) {
      return c;
    }
  }
  // When every shared identifier is equal, the longer list sorts later: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return compare_numbers(xs.size(), ys.size());
}

}  // namespace qm
