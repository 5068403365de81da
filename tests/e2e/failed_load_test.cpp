// A page that fails to load because the web app's server cannot be reached: the welcome page's
// offline screen takes its place, probes and retries as at start, and opens exactly that page once
// the server answers. What the window shows is read through the accessibility tree: the page's
// address, its status line and its button.
#include <algorithm>
#include <memory>
#include <thread>

#include "dialog_reader.h"
#include "failing_pages_web_app.h"
#include "harness.h"

namespace qm::e2e {
namespace {

constexpr const char* kLink = "quillmarsh://invoices/42?tab=notes#notes";
constexpr const char* kLinkPage = "/invoices/42?tab=notes";
// The welcome page, told to open the link's page (its path and query) once the server answers.
constexpr const char* kOfflineScreenForLink =
    "qmapp://localhost/index.html?to=%2Finvoices%2F42%3Ftab%3Dnotes";

CannedResponse page(const std::string& body) {
  return {200, "text/html; charset=utf-8",
          "<!doctype html><meta charset=\"utf-8\"><title>Quillmarsh</title><body>" + body};
}

// The web app's pages. The dashboard is one link over the whole window; the pages a link leads to
// report how long the window's history is once they are shown.
void serve_web_app(FakeWebApp& web_app) {
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", page("<a href=\"/invoices/42?tab=notes\" "
                                   "style=\"position:fixed;inset:0;display:block\">Invoice 42</a>"));
  const std::string report =
      "<script>fetch('/report', {method: 'POST', body: String(history.length)});</script>";
  web_app.serve("/invoices/42", page("Invoice 42" + report));
  web_app.serve("/invoices/7", page("Invoice 7" + report));
}

// The requests that the welcome page's probes and the pages' reports do not explain.
std::vector<std::string> page_requests(const FakeWebApp& web_app) {
  std::vector<std::string> targets;
  for (const ReceivedRequest& request : web_app.requests()) {
    if (!is_probe(request) && request.path != "/report") targets.push_back(request.target());
  }
  return targets;
}

std::string describe(const std::vector<ShownPage>& pages) {
  std::string out;
  for (const ShownPage& page : pages) {
    out += "[" + page.address + "] texts " + testing::PrintToString(page.texts) + " buttons " +
           testing::PrintToString(page.buttons) + "\n";
  }
  return out.empty() ? "(no page)" : out;
}

// Waits until the window shows the page at `address`: its address, and, for the welcome page, its
// offline screen (the status line says so and "Try again" is shown).
void expect_page(DesktopSession& session, const std::string& address, bool offline_screen) {
  std::vector<ShownPage> pages;
  const bool shown = wait_until(30s, [&] {
    pages = shown_pages(session);
    return std::ranges::any_of(pages, [&](const ShownPage& page) {
      return page.address == address &&
             (!offline_screen || (std::ranges::count(page.texts, "You are offline") == 1 &&
                                  std::ranges::count(page.buttons, "Try again") == 1));
    });
  });
  EXPECT_TRUE(shown) << "the window does not show " << (offline_screen ? "the offline screen at " : "")
                     << address << "; it shows:\n"
                     << describe(pages);
}

// The server comes up; the offline screen's next attempt opens the page it waited for, and nothing
// else of the web app.
std::unique_ptr<FakeWebApp> serve_and_expect_only(std::unique_ptr<UnservedWebApp> down,
                                                  const std::string& target) {
  down.reset();
  auto web_app = std::make_unique<FakeWebApp>();
  serve_web_app(*web_app);
  EXPECT_TRUE(web_app->wait_for_request([&](const ReceivedRequest& r) { return r.target() == target; }, 30s))
      << "the offline screen did not open " << target
      << "; requests: " << testing::PrintToString(page_requests(*web_app));
  std::this_thread::sleep_for(1s);  // a second navigation, were there one, has reached the server by now
  EXPECT_EQ(page_requests(*web_app), std::vector<std::string>{target});
  return web_app;
}

// The length of the window's history as the page that was opened last reports it.
void expect_history_length(FakeWebApp& web_app, const std::string& length) {
  std::optional<std::string> report = web_app.wait_for_report(20s);
  ASSERT_TRUE(report) << "the opened page did not report";
  EXPECT_EQ(*report, length) << "the window's history length";
}

TEST(FailedLoad, ALinkOpenedWhileTheServerIsDownWaitsOnTheOfflineScreenThenOpensItsPage) {
  auto down = std::make_unique<UnservedWebApp>(UnservedWebApp::Mode::kRefusing);
  ASSERT_TRUE(down->listening());
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = start_accessible(session, program_path());
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s)) << session.program_err();
  ASSERT_TRUE(down->wait_for_connections(1, 30s)) << "the welcome page never probed";

  CommandResult opened = run_command({"gio", "open", kLink}, session.environment(), 30s);
  ASSERT_EQ(opened.status, 0) << opened.out;
  expect_page(session, kOfflineScreenForLink, true);
  session.screenshot("offline-screen-for-link");

  auto web_app = serve_and_expect_only(std::move(down), kLinkPage);
  expect_page(session, app_origin() + kLinkPage, false);
  // The offline screen took the welcome page's place, and the link's page took the offline screen's.
  expect_history_length(*web_app, "1");
  EXPECT_TRUE(program->running()) << session.program_err();
}

TEST(FailedLoad, ALinkThatStartsTheProgramWhileTheServerIsDownOpensItsPageOnceServed) {
  auto down = std::make_unique<UnservedWebApp>(UnservedWebApp::Mode::kRefusing);
  ASSERT_TRUE(down->listening());
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = start_accessible(session, program_path(), {"quillmarsh://invoices/7"});
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s)) << session.program_err();

  expect_page(session, "qmapp://localhost/index.html?to=%2Finvoices%2F7", true);
  session.screenshot("offline-screen-for-start-link");

  auto web_app = serve_and_expect_only(std::move(down), "/invoices/7");
  expect_history_length(*web_app, "1");
  EXPECT_TRUE(program->running()) << session.program_err();
}

TEST(FailedLoad, APageWhoseServerWentAwayGivesWayToTheOfflineScreenAndComesBackWithoutAnExtraHistoryEntry) {
  auto first = std::make_unique<FakeWebApp>();
  serve_web_app(*first);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = start_accessible(session, program_path());
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << session.program_err();
  expect_page(session, app_origin() + "/dashboard", false);

  // The server goes away while the dashboard is shown; then the user clicks its link.
  first.reset();
  auto down = std::make_unique<UnservedWebApp>(UnservedWebApp::Mode::kRefusing);
  ASSERT_TRUE(down->listening());
  CommandResult clicked = run_command(
      {"xdotool", "mousemove", "--window", *window, "640", "410", "click", "1"}, session.environment(), 10s);
  ASSERT_EQ(clicked.status, 0) << clicked.out;
  expect_page(session, kOfflineScreenForLink, true);
  session.screenshot("offline-screen-after-click");

  auto web_app = serve_and_expect_only(std::move(down), kLinkPage);
  // The dashboard and the link's page: the offline screen left no entry of its own behind.
  expect_history_length(*web_app, "2");
  EXPECT_TRUE(program->running()) << session.program_err();
}

// A server that answers the probe but resets every page: the page the offline screen opens fails
// again and again. The screen says it is offline and tries no more often than its retry delay allows,
// rather than going round every two seconds; once the server serves the page, it opens.
TEST(FailedLoad, APageThatKeepsFailingLeavesTheOfflineScreenUpBetweenRetriesAndOpensOnceServed) {
  FailingPagesWebApp web_app;
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = start_accessible(session, program_path());
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s)) << session.program_err();

  // The moments at which a page was asked for; every one of them is the dashboard (checked at the end).
  const auto dashboard_requests = [&] {
    std::vector<Clock::time_point> times;
    for (const FailingPagesWebApp::Received& received : web_app.requests()) {
      if (!is_probe(received.request)) times.push_back(received.at);
    }
    return times;
  };
  ASSERT_TRUE(wait_until(30s, [&] { return !dashboard_requests().empty(); }))
      << "the dashboard was never asked for";
  const Clock::time_point first = dashboard_requests().front();
  // The first attempt after the failure is quick; when that page fails too, the screen is offline.
  EXPECT_TRUE(wait_until(10s, [&] { return dashboard_requests().size() >= 2; }))
      << "the welcome page did not try again after the dashboard failed";
  expect_page(session, "qmapp://localhost/index.html?to=%2Fdashboard", true);
  session.screenshot("offline-screen-for-failing-page");

  std::this_thread::sleep_until(first + 60s);
  const std::vector<Clock::time_point> times = dashboard_requests();
  const auto in_a_minute =
      std::ranges::count_if(times, [&](Clock::time_point at) { return at <= first + 60s; });
  EXPECT_LE(in_a_minute, 8) << "the dashboard was asked for too often";

  web_app.serve_pages();
  expect_page(session, app_origin() + "/dashboard", false);
  for (const FailingPagesWebApp::Received& received : web_app.requests()) {
    if (!is_probe(received.request)) {
      EXPECT_EQ(received.request.target(), "/dashboard");
    }
  }
  EXPECT_TRUE(program->running()) << session.program_err();
}

}  // namespace
}  // namespace qm::e2e
