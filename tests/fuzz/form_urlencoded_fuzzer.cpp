// Reading any bytes, writing the pairs and reading them again gives the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/form_urlencoded.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const qm::form_urlencoded::Pairs pairs = qm::form_urlencoded::parse(input);
  const std::string written = qm::form_urlencoded::serialize(pairs);
  if (qm::form_urlencoded::parse(written) != pairs) std::abort();
  if (qm::form_urlencoded::serialize(qm::form_urlencoded::parse(written)) != written) std::abort();
  return 0;
}
