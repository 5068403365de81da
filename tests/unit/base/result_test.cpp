/*
 * Checks that a Result holds either a value or an Error, that value_or falls back only on error,
 * that value() on an rvalue moves out a move-only payload, and that a default Status is ok.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qm {
namespace {

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error{"no"};
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "no");
  EXPECT_EQ(bad.value_or(3), 3);
}

TEST(Result, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<std::string>> r = std::make_unique<std::string>("x");
  std::unique_ptr<std::string> taken = std::move(r).value();
  EXPECT_EQ(*taken, "x");
}

TEST(Result, VoidStatus) {
  Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error{"broken"};
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "broken");
}

}  // namespace
}  // namespace qm
