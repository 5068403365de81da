// Any bytes compile to a pattern or are refused; a compiled pattern answers for any URL text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const qm::Result<qm::UrlPattern> pattern = qm::UrlPattern::compile(input);
  if (pattern) static_cast<void>(pattern->matches(input));
  return 0;
}
