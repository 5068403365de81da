// Checking minisign signatures (Ed25519 through libsodium).
//
// A public-key file is two lines: an untrusted comment, then the Base64 of the algorithm "Ed", an
// 8-byte key id and the 32-byte public key. A signature file is four lines: an untrusted comment; the
// Base64 of the algorithm ("Ed": the signature covers the file itself; "ED": it covers the file's
// BLAKE2b-512 digest), the signing key's id and the 64-byte signature; "trusted comment: " and its
// text; and the Base64 of the global signature, which covers the signature followed by the trusted
// comment's text, so that the comment cannot be changed either.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qm::minisign {

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
  kLegacy,     // "Ed": the signature covers the file's bytes
  kPrehashed,  // "ED": the signature covers the file's BLAKE2b-512 digest
};

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: upper-case hex, most significant digit first, without leading
// zeros (an id whose top nibble is zero has fewer than 16 digits).
std::string key_id_text(const KeyId& id);

// The text of a public-key file.
[[nodiscard]] Result<PublicKey> parse_public_key_file(std::string_view text);
// The standard Base64 of a whole public-key file (both lines).
[[nodiscard]] Result<PublicKey> parse_public_key_setting(std::string_view base64_of_file);

// The text of a signature file. Lines may end with "\n" or "\r\n"; the file may end without one.
[[nodiscard]] Result<Signature> parse_signature(std::string_view text);

// The running BLAKE2b-512 digest that a prehashed signature covers, fed in pieces.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::uint8_t> bytes);
  Blake2b512 finish();

 private:
  crypto_generichash_blake2b_state state_{};
};

// Checks that the signature names `key` (same key id) and that its trusted comment is intact. This
// needs no file: it lets a caller read the comment as signed text before fetching what it covers.
[[nodiscard]] Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks that the signature was made with `key` (same key id) over a file whose prehash digest is
// `digest` (prehashed signatures) and that its trusted comment is intact.
[[nodiscard]] Status verify_prehashed(const PublicKey& key, const Signature& signature,
                                      const Blake2b512& digest);
// The same over the file's bytes themselves (either algorithm).
[[nodiscard]] Status verify_message(const PublicKey& key, const Signature& signature,
                                    std::span<const std::uint8_t> message);
// The same over a file on disk. A prehashed signature reads the file in pieces; a legacy one maps it.
[[nodiscard]] Status verify_file(const PublicKey& key, const Signature& signature,
                                 const std::filesystem::path& path);

}  // namespace qm::minisign
