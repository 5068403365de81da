#include "base/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qm {
namespace {

// One write call, so that the report is not interleaved with another thread's output.
void write_report(std::string_view message) {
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
}

}  // namespace

void fatal(std::string_view message) {
  write_report(message);
  std::abort();
}

void exit_refused(std::string_view message) {
  std::fflush(nullptr);
  write_report(message);
  std::_Exit(1);
}

}  // namespace qm
