/*
 * Checks the digest module's SHA-256, Base64 encoders and decoder, and random draws against fixed
 * expected results. The hex helper writes digest bytes as lowercase hexadecimal, so that a digest
 * compares as a string.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // High nibble first: the byte 0x3c gives "3" and then "c".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes run through many compression blocks, so this checks the block loop and not
  // only the padding of the final block.
  const std::string million(1000000, 'a');
  EXPECT_EQ(hex(sha256(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Base64, StandardPaddedAndUrlSafeUnpadded) {
  const std::pair<const char*, const char*> rfc4648[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : rfc4648) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
  }
  // These bytes put the six-bit groups 62 and 63 into the output, where the standard alphabet
  // writes '+' and '/' and the URL-safe alphabet writes '-' and '_'.
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  // Two bytes are 16 bits, that is groups 62, 63 and 60 (the last padded with zero bits), and the
  // standard form adds one '=' to make four characters.
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(high, 2)), "+/8=");
  EXPECT_EQ(base64url_encode_unpadded(std::span<const std::uint8_t>(high, 2)), "-_8");
  // All three bytes give the groups 62, 63, 62 and 63, so no padding is needed.
  EXPECT_EQ(base64url_encode_unpadded(high), "-_-_");
}

// The worked example of RFC 7636 appendix B: random octets -> verifier -> S256 challenge.
TEST(Base64, ProofKeyExampleFromRfc7636) {
  const std::uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                 125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                 191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = base64url_encode_unpadded(octets);
  EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  // The challenge is the unpadded URL-safe Base64 of the SHA-256 of the verifier's text.
  EXPECT_EQ(base64url_encode_unpadded(sha256(verifier)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64, DecodeRoundTripsAndRefusesBadText) {
  for (const char* plain : {"", "f", "fo", "foo", "foobar"}) {
    // Encoding and then decoding must give back the same bytes, the empty text included.
    Result<std::vector<std::uint8_t>> r = base64_decode(base64_encode(std::string_view(plain)));
    ASSERT_TRUE(r.ok()) << plain;
    EXPECT_EQ(std::string(r->begin(), r->end()), plain);
  }
  // Refused: missing or excess padding, a character outside the alphabet, URL-safe characters,
  // data after the padding, and a trailing newline.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "-_8=", "Zm9vYg==Zg==", "Zm9v\n"}) {
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
  }
}

TEST(Random, DrawsDiffer) {
  std::array<std::uint8_t, 48> a{};
  std::array<std::uint8_t, 48> b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 100; ++i) {
    seen.insert(random_u64());
  }
  // With 64-bit values, a chance repeat among 100 draws is vanishingly unlikely, so a repeat
  // points to a broken generator.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace qm
