// Any bytes either fail to parse or give a URL whose serialization parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const qm::Result<qm::Url> url = qm::Url::parse(input);
  if (!url) return 0;
  const qm::Result<qm::Url> again = qm::Url::parse(url->href());
  if (!again || again->href() != url->href()) std::abort();
  // Relative resolution against the parsed URL must obey the same rule.
  const qm::Result<qm::Url> relative = qm::Url::parse(input.substr(size / 2), &*url);
  if (relative) {
    const qm::Result<qm::Url> reparsed = qm::Url::parse(relative->href());
    if (!reparsed || reparsed->href() != relative->href()) std::abort();
  }
  return 0;
}
