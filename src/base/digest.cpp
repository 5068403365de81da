/*
 * Wraps libsodium so that each routine, directly or through a helper, runs the one-time
 * initialisation before any libsodium call. It then hands the bytes to libsodium's SHA-256, Base64
 * or random routines. The text overloads view a string's bytes as unsigned bytes and reuse the
 * byte-span versions.
 */
#include "base/digest.h"

#include <sodium.h>

#include "base/fatal.h"

namespace qm {
namespace {

// libsodium must be initialised once before its random source is used; the function-local static makes
// the first call from any thread do it, and the others wait for it.
void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      fatal("libsodium could not be initialised");
    }
    return true;
  }();
  (void)ready;
}

// The length helper counts a terminating NUL: for 3 input bytes the original variant gives 4
// characters plus the NUL, so the buffer holds 5 and is cut back to 4.
std::string encode(std::span<const std::uint8_t> bytes, int variant) {
  ensure_sodium();
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Sha256Digest sha256(std::string_view text) { return sha256(as_bytes(text)); }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64_encode(std::string_view text) { return base64_encode(as_bytes(text)); }

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
  return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  // This is an upper bound on the decoded size: 8 characters give at most 6 bytes, and the buffer
  // holds 9. The true count comes back in length.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // end marks where decoding stopped. Requiring it to be the text's end makes trailing characters
  // an error. A null ignore set lets no whitespace through.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Error{"invalid Base64 text"};
  }
  out.resize(length);
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> bytes{};
  random_bytes(bytes);
  std::uint64_t value = 0;
  // Bytes are shifted in first to last, so the first random byte becomes the most significant: 01
  // 02 03 04 05 06 07 08 gives 0x0102030405060708.
  for (std::uint8_t b : bytes) {
    value = (value << 8) | b;
  }
  return value;
}

}  // namespace qm
