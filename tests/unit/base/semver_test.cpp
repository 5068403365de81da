/*
 * Checks Version::parse against strict semver text: fields split out and printed back unchanged,
 * malformed or overflowing text refused, and precedence ordered through both operator< and
 * compare.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace qm {
namespace {

// Records a test failure when the text does not parse, but still returns a default Version so the
// calling test keeps running.
Version v(std::string_view text) {
  Result<Version> r = Version::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : Version{};
}

TEST(Version, ParsesFieldsAndWritesThemBack) {
  const Version plain = v("1.0.2");
  EXPECT_EQ(plain.major, 1u);
  EXPECT_EQ(plain.minor, 0u);
  EXPECT_EQ(plain.patch, 2u);
  EXPECT_EQ(plain.pre_release, "");
  EXPECT_EQ(plain.build, "");

  const Version full = v("10.20.30-rc.1-x+build.5.a-b");
  EXPECT_EQ(full.pre_release, "rc.1-x");
  EXPECT_EQ(full.build, "build.5.a-b");

  // Each text must print back exactly, including the largest 64-bit major (18446744073709551615),
  // a hyphen-only pre-release identifier and a build with leading zeros.
  for (const char* text : {"0.0.0", "1.0.2", "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-0.3.7",
                           "18446744073709551615.0.0", "1.0.0-x-y-z.--", "1.0.0+0001"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
}

TEST(Version, RefusesWhatIsNotStrictSemver) {
  // Covers leading zeros in numbers and numeric pre-release identifiers, empty identifiers, stray
  // whitespace, non-ASCII build text and a major of 2^64, one past the largest unsigned 64-bit
  // value.
  for (const char* bad :
       {"",          "1",          "1.0",     "1.0.0.0", "v1.0.0", " 1.0.0",   "1.0.0 ",
        "01.0.0",    "1.00.0",     "1.0.01",  "1.0.0-",  "1.0.0+", "1.0.0-01", "1.0.0-a..b",
        "1.0.0-a_b", "1.0.0+a..b", "1.0.0+é", "a.b.c",   "-1.0.0", "1.-0.0",   "18446744073709551616.0.0",
        "1..0",      "1.0.0-+a"}) {
    EXPECT_FALSE(Version::parse(bad).ok()) << bad;
  }
}

TEST(Version, PrecedenceFollowsTheSemverChain) {
  // Each version has lower precedence than the next.
  const std::vector<const char*> chain = {
      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
      "1.0.2",        "1.2.0",         "1.10.0",           "2.0.0",
  };
  // Compares only neighbours: the 12 entries give 11 pairs, and `i + 1 < size` keeps `chain[i +
  // 1]` in range.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(Version::compare(v(chain[i + 1]), v(chain[i])), 0);
  }
  EXPECT_LT(v("1.0.0-9"), v("1.0.0-10"));   // numeric identifiers compare as numbers
  EXPECT_LT(v("1.0.0-999"), v("1.0.0-a"));  // and before alphanumeric ones
  EXPECT_LT(v("1.0.0-Z"), v("1.0.0-a"));    // ASCII order
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));    // build metadata is ignored
  EXPECT_LT(v("9.9.9"), v("18446744073709551615.0.0"));
}

}  // namespace
}  // namespace qm
