// The microphone, end to end, with a microphone and a camera in the session, so that every request
// below reaches the permission decision: pages of the web app get the microphone for audio alone, no
// page gets the camera, and pages of other origins get nothing.
#include <nlohmann/json.hpp>

#include "harness.h"
#include "virtual_capture_devices.h"

namespace qm::e2e {
namespace {

// A page that asks for the microphone alone, then for microphone and camera, then for the camera
// alone, and reports each outcome as it comes, under `name` and its own origin. A granted stream is
// described by its tracks and then stopped. `then` runs after the last report.
std::string capture_page(const std::string& name, const std::string& then = "") {
  return R"(<!doctype html><title>Quillmarsh</title><body>)" + name + R"(<script>
  // A request that is granted but whose device never starts would hang: it is answered after 10 s.
  const capture = (constraints) => Promise.race([
    navigator.mediaDevices.getUserMedia(constraints),
    new Promise((_, reject) => setTimeout(() => reject({ name: "no answer within 10 s" }), 10000)),
  ]);
  const ask = async (constraints) => {
    try {
      const stream = await capture(constraints);
      const tracks = stream.getTracks().map((t) => t.kind + " " + t.readyState);
      stream.getTracks().forEach((t) => t.stop());
      return "granted: " + tracks.join(", ");
    } catch (e) {
      return "refused: " + e.name;
    }
  };
  const tell = (request, outcome) => fetch("/report", { method: "POST", body: JSON.stringify(
      { page: ")" +
         name + R"(", origin: location.origin, request: request, outcome: outcome }) });
  (async () => {
    await tell("audio", await ask({ audio: true }));
    await tell("audio and video", await ask({ audio: true, video: true }));
    await tell("video", await ask({ video: true }));
    )" + then +
         R"(
  })();
</script>)";
}

// The reports that have arrived so far, in order.
std::vector<nlohmann::json> reports(const FakeWebApp& web_app) {
  std::vector<nlohmann::json> out;
  for (const ReceivedRequest& request : web_app.requests()) {
    if (request.method == "POST" && request.path == "/report") {
      out.push_back(nlohmann::json::parse(request.body, nullptr, false));
    }
  }
  return out;
}

TEST(Microphone, OnlyTheWebAppsOwnPagesGetItAndOnlyForAudio) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  // The dashboard asks, then moves the window to a page of another origin that the window keeps
  // inside (a local page: the same server under the name "localhost"), which asks the same.
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8",
                               capture_page("dashboard", "location.href = \"" + app_origin("localhost") +
                                                             "/elsewhere\";")});
  web_app.serve("/elsewhere", {200, "text/html; charset=utf-8", capture_page("elsewhere")});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  VirtualCaptureDevices devices(session);
  ASSERT_TRUE(devices.ready());

  auto program = session.start_program();
  ASSERT_TRUE(program);
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s))
      << "no main window within 30 s; stderr: " << session.program_err();
  std::vector<nlohmann::json> seen;
  const bool all_answered = wait_until(60s, [&] {
    seen = reports(web_app);
    return seen.size() >= 6;
  });
  const auto outcome = [](const char* page, const std::string& origin, const char* request,
                          const char* answer) {
    return nlohmann::json{{"page", page}, {"origin", origin}, {"request", request}, {"outcome", answer}};
  };
  const std::vector<nlohmann::json> expected = {
      outcome("dashboard", app_origin(), "audio", "granted: audio live"),
      outcome("dashboard", app_origin(), "audio and video", "refused: NotAllowedError"),
      outcome("dashboard", app_origin(), "video", "refused: NotAllowedError"),
      outcome("elsewhere", app_origin("localhost"), "audio", "refused: NotAllowedError"),
      outcome("elsewhere", app_origin("localhost"), "audio and video", "refused: NotAllowedError"),
      outcome("elsewhere", app_origin("localhost"), "video", "refused: NotAllowedError"),
  };
  EXPECT_TRUE(all_answered) << "not every request was answered within 60 s";
  EXPECT_EQ(nlohmann::json(seen), nlohmann::json(expected))
      << nlohmann::json(seen).dump(1) << "\nstderr: " << session.program_err();
  EXPECT_TRUE(program->running()) << session.program_err();
}

}  // namespace
}  // namespace qm::e2e
