#include "base/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qm {

void fatal(std::string_view message) {
  // One write call, so that the report is not interleaved with another thread's output.
  std::string report(message);
  report += '\n';
  const char* p = report.data();
  size_t left = report.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::abort();
}

}  // namespace qm
