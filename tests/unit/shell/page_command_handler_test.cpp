#include "shell/page_command_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "shell/dispatcher.h"

namespace qm::shell {
namespace {

using platform::PageCommandAnswer;

struct Delivered {
  std::vector<PageCommandAnswer> answers;
};

platform::PageCommandCall call_of(std::string command, Delivered& delivered) {
  return platform::PageCommandCall{
      .command = std::move(command),
      .arguments = nlohmann::json::object(),
      .webview_label = "main",
      .window_label = "main",
      .webview = std::nullopt,
      .window = std::nullopt,
      .page_url = Url::parse("https://app.quillmarsh.com/dashboard").value(),
      .responder = platform::PageCommandResponder(
          [&delivered](PageCommandAnswer answer) { delivered.answers.push_back(std::move(answer)); }),
  };
}

class PageCommandHandlerTest : public ::testing::Test {
 protected:
  // Answers are delivered in place on the main thread, which the test's thread stands for.
  void SetUp() override { platform::mark_main_thread(); }
};

TEST_F(PageCommandHandlerTest, AnUnhandledNameLeavesTheResponderToTheBridge) {
  // Names of no command come back unanswered, with the responder in the call, for the bridge's
  // "not found".
  for (const char* name : {"Ring", "check_for_updates ", "window_frame "}) {
    Delivered delivered;
    platform::PageCommandCall call = call_of(name, delivered);
    EXPECT_FALSE(handle_page_command(std::move(call))) << name;
    EXPECT_TRUE(call.responder.pending()) << name;
    EXPECT_TRUE(delivered.answers.empty()) << name;
    call.responder.answer_error("Command " + std::string(name) + " not found");
    ASSERT_EQ(delivered.answers.size(), 1u);
  }
}

TEST_F(PageCommandHandlerTest, AHandledCallIsAnsweredThroughTheBridgesResponder) {
  // Without a calling window the window commands answer their error, through the call's responder.
  Delivered delivered;
  platform::PageCommandCall call = call_of("window_frame", delivered);
  EXPECT_TRUE(handle_page_command(std::move(call)));
  ASSERT_EQ(delivered.answers.size(), 1u);
  EXPECT_EQ(delivered.answers[0],
            (PageCommandAnswer{PageCommandAnswer::Kind::kError, std::string(kNotWebviewWindowError)}));
}

}  // namespace
}  // namespace qm::shell
