// SHA-256, Base64 and a cryptographically secure random source, on libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qm {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// Standard Base64 (RFC 4648 section 4) with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// URL-safe Base64 (RFC 4648 section 5: "-" and "_") without padding.
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);

// Decodes standard padded Base64. Any other character, a missing or misplaced "=" or trailing data is
// an error.
[[nodiscard]] Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Fills `out` from the operating system's secure random source.
void random_bytes(std::span<std::uint8_t> out);
std::uint64_t random_u64();

}  // namespace qm
