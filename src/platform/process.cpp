#include "platform/process.h"

#include <optional>

#include "base/small_file.h"

namespace qm::platform {
namespace {

// Linux keeps a command line and the environment together within 6 MiB, whatever the stack limit;
// the bound only keeps the read finite.
constexpr std::size_t kMaxCommandLineSize = 8 << 20;

}  // namespace

std::vector<std::string> process_command_line() {
  const std::string all = read_small_regular_file("/proc/self/cmdline", kMaxCommandLineSize).value_or("");
  // Each argument ends with a NUL byte, the last one included.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace qm::platform
