// The welcome page's reachability probe against a server whose answer to the probe address is huge:
// the probe must cost the same whatever the server would send.
#include "harness.h"
#include "oversized_answer_web_app.h"

namespace qm::e2e {
namespace {

TEST(WelcomeProbe, AHugeAnswerIsNotDownloadedAndThePageMovesOn) {
  OversizedAnswerWebApp web_app;
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s)) << session.program_err();

  // The server answers at once, so the page opens the web app about two seconds after its start.
  EXPECT_TRUE(web_app.wait_for("GET", "/dashboard", 30s))
      << "the welcome page never moved on to the web app; requests: "
      << testing::PrintToString(web_app.requests());
  for (const std::string& request : web_app.requests()) {
    if (request.find(" /favicon.ico") != std::string::npos) {
      EXPECT_TRUE(request.starts_with("HEAD /favicon.ico?online=")) << request;
    }
  }
  EXPECT_EQ(web_app.body_bytes_sent(), 0u) << "the probe asked for the icon's body";
  EXPECT_TRUE(program->running()) << session.program_err();
}

}  // namespace
}  // namespace qm::e2e
