#include "platform/page_command.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/main_thread.h"

namespace qm::platform {
namespace {

using Kind = PageCommandAnswer::Kind;

// Records what a responder delivered, and on which thread.
struct Delivered {
  std::vector<PageCommandAnswer> answers;
  std::vector<bool> on_main;
  PageCommandResponder responder() {
    return PageCommandResponder([this](PageCommandAnswer answer) {
      answers.push_back(std::move(answer));
      on_main.push_back(on_main_thread());
    });
  }
};

// Runs the main context until `done` or a deadline of a few seconds.
template <class Done>
bool iterate_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

class PageCommandResponderTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_main_thread(); }
};

TEST_F(PageCommandResponderTest, OnlyTheFirstAnswerCounts) {
  Delivered delivered;
  PageCommandResponder responder = delivered.responder();
  EXPECT_TRUE(responder.pending());
  responder.answer_value("true");
  EXPECT_FALSE(responder.pending());
  responder.answer_error("late");
  responder.answer_value("false");
  ASSERT_EQ(delivered.answers.size(), 1u);
  EXPECT_EQ(delivered.answers[0], (PageCommandAnswer{Kind::kValue, "true"}));
}

TEST_F(PageCommandResponderTest, ACallLetGoUnansweredStillSettles) {
  Delivered delivered;
  { PageCommandResponder dropped = delivered.responder(); }
  {
    // Replacing a pending responder lets the old call go, and settles it.
    PageCommandResponder replaced = delivered.responder();
    replaced = PageCommandResponder();
  }
  {
    // A moved-from responder has nothing left to settle; the one it moved into settles once.
    PageCommandResponder first = delivered.responder();
    PageCommandResponder second = std::move(first);
  }
  ASSERT_EQ(delivered.answers.size(), 3u);
  for (const PageCommandAnswer& answer : delivered.answers) {
    EXPECT_EQ(answer, (PageCommandAnswer{Kind::kError, std::string(kUnansweredCallError)}));
  }
}

TEST_F(PageCommandResponderTest, AnswersFromOtherThreadsArriveOnTheMainThread) {
  Delivered delivered;
  PageCommandResponder answered = delivered.responder();
  PageCommandResponder dropped = delivered.responder();
  std::thread worker([answered = std::move(answered), dropped = std::move(dropped)]() mutable {
    answered.answer_value("{\"done\":true}");
    // `dropped` goes away with the thread, unanswered.
  });
  worker.join();
  EXPECT_TRUE(delivered.answers.empty()) << "delivered before the main thread ran";
  ASSERT_TRUE(iterate_until([&] { return delivered.answers.size() == 2; }));
  EXPECT_EQ(delivered.answers[0], (PageCommandAnswer{Kind::kValue, "{\"done\":true}"}));
  EXPECT_EQ(delivered.answers[1], (PageCommandAnswer{Kind::kError, std::string(kUnansweredCallError)}));
  EXPECT_EQ(delivered.on_main, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace qm::platform
