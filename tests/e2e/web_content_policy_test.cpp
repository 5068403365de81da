// The main window's web content: the welcome page's way to the web app, and links that leave it.

#include <sys/types.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "link_recorder.h"

namespace qm::e2e {
namespace {

bool is_dashboard(const ReceivedRequest& request) {
  return request.method == "GET" && request.path == "/dashboard";
}

TEST(WebContent, OfflineScreenUntilTheWebAppAnswersThenTheDashboard) {
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  // Until the web app comes up, every connection to its port is reset: the welcome page's probe
  // fails at once and the page turns into its offline screen.
  auto refusing = std::make_unique<UnservedWebApp>(UnservedWebApp::Mode::kRefusing);
  ASSERT_TRUE(refusing->listening());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
  ASSERT_TRUE(refusing->wait_for_connections(1, 30s)) << "the welcome page never probed the web app";
  const auto refused_at = std::chrono::system_clock::now();
  session.screenshot("offline");
  ASSERT_TRUE(program->running()) << session.program_err();

  refusing.reset();
  const auto server_up = std::chrono::system_clock::now();
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard",
                {200, "text/html; charset=utf-8",
                 "<!doctype html><title>Quillmarsh</title><body style='background:#fff'>Dashboard"});

  // The page's own timer tries again ten seconds after the failed probe, and the page leaves
  // shortly after.
  std::optional<ReceivedRequest> probe = web_app.wait_for_request(is_probe, 20s);
  ASSERT_TRUE(probe) << "the offline page never tried again";
  const auto epoch_ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  const long long probe_ms = std::stoll(probe->query.substr(std::string("online=").size()));
  EXPECT_GE(probe_ms + 1000, epoch_ms(server_up))
      << "the probe the server saw was not a retry after it came up";
  EXPECT_GE(probe_ms - epoch_ms(refused_at), 9500) << "the retry came too early after the failed probe";

  std::optional<ReceivedRequest> dashboard = web_app.wait_for_request(is_dashboard, 15s);
  ASSERT_TRUE(dashboard) << "the window never went on to /dashboard";
  session.screenshot("dashboard");
  EXPECT_TRUE(program->running()) << session.program_err();
}

// The program's WebKit web processes that still run: its descendants whose name is "WebKitWebProces"
// (the kernel keeps a name's first 15 characters). Ended ones that nobody has reaped yet are left out.
std::set<pid_t> web_processes(pid_t program) {
  std::map<pid_t, pid_t> parents;
  std::set<pid_t> web;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid …": the name may hold blanks and parentheses, the fields after it not.
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2 || state == 'Z') continue;
    const pid_t pid = std::stoi(name);
    parents[pid] = static_cast<pid_t>(parent);
    if (stat.substr(open + 1, close - open - 1) == "WebKitWebProces") web.insert(pid);
  }
  std::set<pid_t> found;
  for (pid_t pid : web) {
    for (pid_t up = pid; parents.contains(up) && up > 1; up = parents[up]) {
      if (parents[up] == program) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

// The web app's page starts in a web process of its own, and the process that showed the welcome page
// ends: nothing of the welcome page stays in the memory the web app runs in. The page global, the
// page-command bridge and the navigation policy work there as before, and the move left no history
// entry that would lead back to the welcome page.
TEST(WebContent, TheWebAppStartsInAWebProcessOfItsOwn) {
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  // The welcome page waits on its offline screen until the web app comes up, so its process can be
  // told at leisure: before any move it is the program's only web process.
  auto refusing = std::make_unique<UnservedWebApp>(UnservedWebApp::Mode::kRefusing);
  ASSERT_TRUE(refusing->listening());
  const std::filesystem::path record = install_recording_link_handler(session);
  auto program = session.start_program();
  ASSERT_TRUE(program);
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s)) << session.program_err();
  ASSERT_TRUE(refusing->wait_for_connections(1, 30s)) << "the welcome page never probed the web app";
  const std::set<pid_t> welcome = web_processes(program->pid());
  ASSERT_EQ(welcome.size(), 1u) << "web processes before the move: " << testing::PrintToString(welcome);

  refusing.reset();
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8", R"(<!doctype html><title>Quillmarsh</title>
<a id="out" href="https://example.com/from-the-web-app">outside</a>
<script>
  const g = window.__QUILLMARSH_DESKTOP__;
  window.__QUILLMARSH_IPC__.invoke("app_info").then((info) => info, (error) => ({ error: error }))
    .then((info) => {
      document.getElementById("out").click();
      setTimeout(() => fetch("/report", { method: "POST", body: JSON.stringify({
        href: location.href, history: history.length, frozen: Object.isFrozen(g), appUrl: g.appUrl,
        version: info.version, os: info.os, error: info.error }) }), 1000);
    });
</script>)"});

  // The page's own timer tries again ten seconds after the refused probe.
  std::optional<std::string> report = web_app.wait_for_report(40s);
  ASSERT_TRUE(report) << "the web app's page never reported; stderr: " << session.program_err();
  const nlohmann::json expected = {
      {"href", app_origin() + "/dashboard"},
      {"history", 1},
      {"frozen", true},
      {"appUrl", app_origin()},
      {"version", "1.0.2"},
      {"os", "linux"},
  };
  EXPECT_EQ(nlohmann::json::parse(*report, nullptr, false), expected) << *report;
  EXPECT_EQ(wait_for_lines(record, 1, 15s), std::vector<std::string>{"https://example.com/from-the-web-app"});

  const pid_t welcome_process = *welcome.begin();
  std::set<pid_t> now;
  EXPECT_TRUE(wait_until(15s,
                         [&] {
                           now = web_processes(program->pid());
                           return !now.contains(welcome_process);
                         }))
      << "the welcome page's web process " << welcome_process << " still runs after the move";
  EXPECT_FALSE(now.empty()) << "no web process shows the web app's page";
  EXPECT_TRUE(program->running()) << session.program_err();
}

TEST(WebContent, OutsideLinksGoToTheDefaultHandlerAndStayOutOfTheWindow) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  // Follows a web link, a plain-http link, a mail link, a telephone link and a file link at once; a
  // click of the user's on the page opens an outside window twice, through a link's target and
  // through window.open (the webview lets only a user's gesture open windows). Once it has painted, with its
  // listener in place, it asks for "/ready". After the click it reports where it is and what the page global
  // says. Were any of these loaded inside, this page would be gone and the report would never come.
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8", R"(<!doctype html><title>Quillmarsh</title>
<a id="out" href="https://example.com/outside?x=1#frag">outside</a>
<a id="plain" href="http://example.net/plain">plain</a>
<a id="mail" href="mailto:support@example.com">mail</a>
<a id="tel" href="tel:+4930123456">call</a>
<a id="file" href="file:///etc/hostname">file</a>
<a id="popup" href="https://example.org/popup" target="_blank"
   style="position:fixed;left:0;top:0;width:100%;height:100%;display:block"></a>
<script>
  document.getElementById("out").click();
  setTimeout(() => {
    document.getElementById("plain").click();
    document.getElementById("mail").click();
    document.getElementById("tel").click();
    document.getElementById("file").click();
  }, 300);
  document.getElementById("popup").addEventListener("click", () => window.open("https://example.org/opened"));
  document.getElementById("popup").addEventListener("click", () => setTimeout(() => {
    const g = window.__QUILLMARSH_DESKTOP__;
    fetch("/report", {method: "POST", body: JSON.stringify({
      href: location.href, frozen: Object.isFrozen(g), keys: Object.keys(g), version: g.version,
      appUrl: g.appUrl, os: g.os})});
  }, 1500));
  requestAnimationFrame(() => requestAnimationFrame(() => fetch("/ready")));
</script>)"});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  const std::filesystem::path record = install_recording_link_handler(session);

  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
  // The welcome page stays at least 1.8 s from its start, long enough for a picture of it.
  ASSERT_TRUE(web_app.wait_for_request(is_probe, 30s)) << "the welcome page never probed the web app";
  session.screenshot("welcome");
  ASSERT_TRUE(web_app.wait_for_request(
      [](const ReceivedRequest& r) { return r.method == "GET" && r.path == "/ready"; }, 30s))
      << "the dashboard page never became ready; stderr: " << session.program_err();
  CommandResult click = run_command({"xdotool", "mousemove", "--window", *window, "640", "410", "click", "1"},
                                    session.environment(), 10s);
  ASSERT_EQ(click.status, 0) << click.out;

  std::optional<std::string> report = web_app.wait_for_report(20s);
  ASSERT_TRUE(report) << "the dashboard page did not stay in the window";
  const nlohmann::json expected = {
      {"href", app_origin() + "/dashboard"},
      {"frozen", true},
      {"keys", {"version", "appUrl", "os"}},
      {"version", "1.0.2"},
      {"appUrl", app_origin()},
      {"os", "linux"},
  };
  EXPECT_EQ(nlohmann::json::parse(*report, nullptr, false), expected) << *report;

  // Web and mail links reach the handler as the parser wrote them; the telephone and file links reach
  // nothing.
  std::vector<std::string> opened = wait_for_lines(record, 5, 15s);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened,
            (std::vector<std::string>{"http://example.net/plain", "https://example.com/outside?x=1#frag",
                                      "https://example.org/opened", "https://example.org/popup",
                                      "mailto:support@example.com"}));
  session.screenshot("after-outside-links");
  EXPECT_TRUE(program->running()) << session.program_err();
}

bool is_get(const ReceivedRequest& request, const std::string& path) {
  return request.method == "GET" && request.path == path;
}

// Nobody clicks anything while the dashboard embeds a frame of an outside address and, once loaded,
// redirects itself to an outside address on a timer, as does a frame of its own: none of that may load
// or open anything. The frames the policy keeps inside (the web app's own, a local page's, a data
// document) still load. Then the user clicks a link inside the local page's frame, which covers the
// window: that address goes to the default handler, and only that one.
TEST(WebContent, FramesOpenNothingByThemselvesButAClickInAFrameGoesOut) {
  FakeWebApp web_app;
  FakeWebApp outside(0);  // another origin: a free port of its own
  ASSERT_NE(outside.port(), 0u);
  const std::string outside_origin = "http://127.0.0.1:" + std::to_string(outside.port());
  outside.serve("/embed", {200, "text/html; charset=utf-8", "<!doctype html>embedded"});
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", {200, "text/html; charset=utf-8",
                               R"(<!doctype html><title>Quillmarsh</title>
<style>body{margin:0} iframe{border:0}</style>
<iframe src=")" + outside_origin + R"(/embed" width="300" height="100"></iframe>
<iframe src="/own-frame" width="300" height="100"></iframe>
<iframe src="data:text/html,<script>fetch(')" +
                                   app_origin() +
                                   R"(/data-frame')</script>" width="300" height="100"></iframe>
<iframe src=")" + app_origin("localhost") +
                                   R"(/local-frame"
        style="position:fixed;left:0;top:0;width:100%;height:100%;display:block"></iframe>
<script>
  setTimeout(() => { location.href = "https://example.com/top-timer"; }, 200);
  setTimeout(() => requestAnimationFrame(() => fetch("/top-stayed")), 1500);
</script>)"});
  web_app.serve("/own-frame", {200, "text/html; charset=utf-8", "<!doctype html>own frame"});
  web_app.serve("/local-frame", {200, "text/html; charset=utf-8", R"(<!doctype html>
<style>html,body{margin:0;height:100%} a{display:block;width:100%;height:100%}</style>
<a id="link" href="https://example.com/from-frame?x=1">a link in a frame</a>
<script>
  document.getElementById("link").addEventListener("click", () => setTimeout(
      () => fetch("/report", {method: "POST", body: location.href}), 1500));
  setTimeout(() => {
    location.href = "https://example.com/frame-timer";
    setTimeout(() => requestAnimationFrame(() => fetch("/frame-stayed")), 1300);
  }, 200);
</script>)"});
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  const std::filesystem::path record = install_recording_link_handler(session);

  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window within 30 s; stderr: " << session.program_err();
  for (const char* path : {"/top-stayed", "/frame-stayed", "/own-frame", "/data-frame", "/local-frame"}) {
    EXPECT_TRUE(web_app.wait_for_request([&](const ReceivedRequest& r) { return is_get(r, path); }, 40s))
        << "no request for " << path << "; stderr: " << session.program_err();
  }
  session.screenshot("frames-loaded");

  CommandResult click = run_command({"xdotool", "mousemove", "--window", *window, "640", "410", "click", "1"},
                                    session.environment(), 10s);
  ASSERT_EQ(click.status, 0) << click.out;
  std::optional<std::string> report = web_app.wait_for_report(20s);
  ASSERT_TRUE(report) << "the frame did not stay after its link was clicked";
  EXPECT_EQ(*report, app_origin("localhost") + "/local-frame");

  // The clicked link reaches the handler; were any of the page's own attempts handed over too, they
  // would have come before it, and a short wait more leaves room for a late one.
  std::vector<std::string> opened = wait_for_lines(record, 1, 15s);
  std::this_thread::sleep_for(2s);
  opened = wait_for_lines(record, 1, 1s);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/from-frame?x=1"});
  EXPECT_TRUE(outside.requests().empty()) << "the outside frame was loaded";
  EXPECT_TRUE(program->running()) << session.program_err();
}

}  // namespace
}  // namespace qm::e2e
