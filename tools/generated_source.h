// Helpers shared by the build-time generators that write C++ sources.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace qm::tools {

// The bytes as the items of a C++ array initializer: "0x.." each followed by a comma, sixteen to a
// line, each line indented by four blanks after a line break.
inline std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    out += (i % 16 == 0) ? "\n    " : " ";
    out += hex;
  }
  return out;
}

}  // namespace qm::tools
