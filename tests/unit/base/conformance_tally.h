// The account of a run over a conformance data file: every case in the file ends as passed, as
// unsupported (refused, with the reason), or as failed. A failure fails the test; the three counts are
// printed, and a case that no branch accounted for fails the test too.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <map>
#include <string>

namespace qm::conformance {

class Tally {
 public:
  explicit Tally(std::string name) : name_(std::move(name)) {}

  void pass() { ++passed_; }
  // A pass worth telling apart in the printout, such as a refusal where the standard refuses too.
  void pass(const std::string& note) {
    ++passed_;
    ++notes_[note];
  }
  void unsupported(const std::string& reason) {
    ++unsupported_;
    ++reasons_[reason];
  }
  void fail(const std::string& message) {
    ++failed_;
    ADD_FAILURE() << name_ << ": " << message;
  }

  // Prints the counts and the reasons for the unsupported cases, and checks that each of the file's
  // `cases` was counted exactly once.
  void report(std::size_t cases) const {
    std::cout << name_ << ": " << passed_ << " passed, " << unsupported_ << " unsupported, " << failed_
              << " failed, of " << cases << " cases\n";
    for (const auto& [note, count] : notes_) std::cout << "  passed (" << count << "): " << note << "\n";
    for (const auto& [reason, count] : reasons_)
      std::cout << "  unsupported (" << count << "): " << reason << "\n";
    EXPECT_EQ(passed_ + unsupported_ + failed_, cases) << name_ << ": some cases were not counted";
    ::testing::Test::RecordProperty(name_ + "_passed", static_cast<int>(passed_));
    ::testing::Test::RecordProperty(name_ + "_unsupported", static_cast<int>(unsupported_));
    ::testing::Test::RecordProperty(name_ + "_failed", static_cast<int>(failed_));
  }

 private:
  std::string name_;
  std::size_t passed_ = 0;
  std::size_t unsupported_ = 0;
  std::size_t failed_ = 0;
  std::map<std::string, std::size_t> notes_;
  std::map<std::string, std::size_t> reasons_;
};

}  // namespace qm::conformance
