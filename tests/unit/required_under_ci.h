// Under continuous integration every suite must run: a test that skips on a developer's machine
// because a tool or the shared test data is missing fails there instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qm::test_support {

// Whether the tests run under continuous integration: CI is set, as CI services set it, to anything
// but "false" or "0".
inline bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view value(ci);
  return !value.empty() && value != "false" && value != "0";
}

}  // namespace qm::test_support

// Skips the test with `message` (a stream expression: "no data at " << folder), or fails it with the
// same message under continuous integration. Like GTEST_SKIP(), it returns from the function.
#define QM_SKIP_OUTSIDE_CI(message)                                                              \
  do {                                                                                           \
    if (::qm::test_support::under_ci()) FAIL() << message << " (every suite must run under CI)"; \
    GTEST_SKIP() << message;                                                                     \
  } while (false)
