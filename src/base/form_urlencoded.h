// application/x-www-form-urlencoded data as the URL Standard writes and reads it (query strings such
// as "code=abc&verifier=xyz").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::form_urlencoded {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Writes the pairs in order as "name=value" joined by "&". ASCII letters, digits and "*-._" pass
// unchanged, a space becomes "+", and every other byte becomes "%XX" (upper-case hex).
std::string serialize(const Pairs& pairs);

// Reads "&"-separated pairs (empty ones skipped), each split at its first "="; "+" becomes a space and
// "%XX" the byte it names; bytes that are not valid UTF-8 afterwards become U+FFFD.
Pairs parse(std::string_view input);

}  // namespace qm::form_urlencoded
