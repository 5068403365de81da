// Host parsing for URLs: domains (through IDNA), IPv4 and IPv6 addresses, and opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace qm::url_detail {

enum class HostKind { kSpecial, kOpaque };

// Parses the host text of a URL (percent-encoded, UTF-8) and returns the serialized host: a lower-case
// ASCII domain, a dotted IPv4 address, "[...]" for IPv6, or the percent-encoded opaque host of a
// non-special URL. `input` must not be empty for kSpecial.
Result<std::string> parse_host(std::string_view input, HostKind kind);

// UTS #46 ToASCII as the URL Standard asks (non-transitional, CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off, CheckBidi and CheckJoiners on), then the URL Standard's own checks.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace qm::url_detail
