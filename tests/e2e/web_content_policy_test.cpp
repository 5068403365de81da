// The main window's web content: the welcome page's way to the web app, and links that leave it.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"

namespace qm::e2e {
namespace {

constexpr const char* kAppOrigin = "http://127.0.0.1:47801";

bool is_probe(const ReceivedRequest& request) {
  static const std::regex kOnline("online=[0-9]+");
  return request.method == "GET" && request.path == "/favicon.ico" &&
         std::regex_match(request.query, kOnline);
}

bool is_dashboard(const ReceivedRequest& request) {
  return request.method == "GET" && request.path == "/dashboard";
}

// Makes a script the desktop's default handler for https and mailto links in the session: it appends
// each link it is given, one per line, to the returned file.
std::filesystem::path install_recording_link_handler(const DesktopSession& session) {
  const std::filesystem::path record = session.output_dir() / "opened-links.txt";
  const std::filesystem::path script = session.home() / "record-link.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  const std::filesystem::path applications = session.home() / ".local/share/applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "record-link.desktop")
      << "[Desktop Entry]\nType=Application\nName=Record link\nNoDisplay=true\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
  std::filesystem::create_directories(session.home() / ".config");
  std::ofstream(session.home() / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=record-link.desktop\n"
         "x-scheme-handler/mailto=record-link.desktop\n";
  return record;
}

// The lines of `path` once it holds at least `count` of them, or what it holds at the deadline.
std::vector<std::string> wait_for_lines(const std::filesystem::path& path, std::size_t count,
                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (true) {
    lines.clear();
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= count || Clock::now() >= deadline) return lines;
    std::this_thread::sleep_for(100ms);
  }
}

TEST(WebContent, OfflineScreenUntilTheWebAppAnswersThenTheDashboard) {
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: "
                      << read_file(session.output_dir() / "program.err");

  // Nothing listens on the web app's port: the first probe is refused at once and the page turns
  // into its offline screen well within these seconds, then waits for its next attempt.
  std::this_thread::sleep_for(4s);
  session.screenshot("offline");
  ASSERT_TRUE(program->running()) << read_file(session.output_dir() / "program.err");

  const auto server_up = std::chrono::system_clock::now();
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard",
                {200, "text/html; charset=utf-8",
                 "<!doctype html><title>Quillmarsh</title><body style='background:#fff'>Dashboard"});

  // The retry comes at most ten seconds after the failed probe, and the page leaves shortly after.
  std::optional<ReceivedRequest> probe = web_app.wait_for_request(is_probe, 20s);
  ASSERT_TRUE(probe) << "the offline page never tried again";
  const long long probe_ms = std::stoll(probe->query.substr(std::string("online=").size()));
  const long long up_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(server_up.time_since_epoch()).count();
  EXPECT_GE(probe_ms + 1000, up_ms) << "the probe the server saw was not a retry after it came up";

  std::optional<ReceivedRequest> dashboard = web_app.wait_for_request(is_dashboard, 15s);
  ASSERT_TRUE(dashboard) << "the window never went on to /dashboard";
  session.screenshot("dashboard");
  EXPECT_TRUE(program->running()) << read_file(session.output_dir() / "program.err");
}

TEST(WebContent, OutsideLinksGoToTheDefaultHandlerAndStayOutOfTheWindow) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  // Follows an outside link, a mail link and a telephone link at once; a click of the user's on the
  // page opens an outside window (the webview lets only a user's gesture open windows). Then it
  // reports where it is and what the page global says. Were any of these loaded inside, this page
  // would be gone and the report would never come.
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8", R"(<!doctype html><title>Quillmarsh</title>
<a id="out" href="https://example.com/outside?x=1#frag">outside</a>
<a id="mail" href="mailto:support@example.com">mail</a>
<a id="tel" href="tel:+4930123456">call</a>
<a id="popup" href="https://example.org/popup" target="_blank"
   style="position:fixed;left:0;top:0;width:100%;height:100%;display:block"></a>
<script>
  document.getElementById("out").click();
  setTimeout(() => {
    document.getElementById("mail").click();
    document.getElementById("tel").click();
  }, 300);
  document.getElementById("popup").addEventListener("click", () => setTimeout(() => {
    const g = window.__QUILLMARSH_DESKTOP__;
    fetch("/report", {method: "POST", body: JSON.stringify({
      href: location.href, frozen: Object.isFrozen(g), version: g.version, appUrl: g.appUrl, os: g.os})});
  }, 1500));
</script>)"});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  const std::filesystem::path record = install_recording_link_handler(session);

  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: "
                      << read_file(session.output_dir() / "program.err");
  // The welcome page stays at least 1.8 s before it leaves for the web app.
  std::this_thread::sleep_for(900ms);
  session.screenshot("welcome");
  ASSERT_TRUE(web_app.wait_for_request(is_dashboard, 30s))
      << "the window never reached /dashboard; stderr: " << read_file(session.output_dir() / "program.err");
  // The page's first links go out while it loads; then the user clicks into the page.
  std::this_thread::sleep_for(1500ms);
  CommandResult click = run_command({"xdotool", "mousemove", "--window", *window, "640", "410", "click", "1"},
                                    session.environment(), 10s);
  ASSERT_EQ(click.status, 0) << click.out;

  std::optional<std::string> report = web_app.wait_for_report(20s);
  ASSERT_TRUE(report) << "the dashboard page did not stay in the window";
  EXPECT_NE(report->find(std::string("\"href\":\"") + kAppOrigin + "/dashboard\""), std::string::npos)
      << *report;
  EXPECT_NE(report->find("\"frozen\":true"), std::string::npos) << *report;
  EXPECT_NE(report->find(std::string("\"appUrl\":\"") + kAppOrigin + "\""), std::string::npos) << *report;
  EXPECT_NE(report->find("\"os\":\"linux\""), std::string::npos) << *report;

  // Web and mail links reach the handler as the parser wrote them; the telephone link reaches nothing.
  std::vector<std::string> opened = wait_for_lines(record, 3, 15s);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/outside?x=1#frag",
                                              "https://example.org/popup", "mailto:support@example.com"}));
  session.screenshot("after-outside-links");
  EXPECT_TRUE(program->running()) << read_file(session.output_dir() / "program.err");
}

}  // namespace
}  // namespace qm::e2e
