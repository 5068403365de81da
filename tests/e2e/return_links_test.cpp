// Links of the program's scheme, opened the desktop's way, and sign-in through the user's browser.
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bus_peer.h"
#include "fake_default_browser.h"
#include "harness.h"

namespace qm::e2e {
namespace {

CannedResponse page(const std::string& script = "") {
  return {200, "text/html; charset=utf-8",
          "<!doctype html><meta charset=\"utf-8\"><title>Quillmarsh</title><body style='background:#fff'>"
          "<script>" +
              script + "</script>"};
}

void serve_web_app(FakeWebApp& web_app, const std::string& dashboard_script = "") {
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", page(dashboard_script));
  web_app.serve("/invoices/42", page());
  web_app.serve("/invoices/7", page());
  web_app.serve("/api/v1/auth/desktop/redeem", page());
}

std::filesystem::path desktop_entry(const DesktopSession& session) {
  return session.home() / ".local/share/applications/com.quillmarsh.desktop.desktop";
}

// The requests the server saw that the welcome page's probes do not explain.
std::vector<std::string> page_requests(const FakeWebApp& web_app) {
  std::vector<std::string> targets;
  for (const ReceivedRequest& request : web_app.requests()) {
    if (!is_probe(request) && request.path != "/dashboard") targets.push_back(request.target());
  }
  return targets;
}

std::size_t count_requests(const FakeWebApp& web_app, const std::string& target) {
  std::size_t count = 0;
  for (const ReceivedRequest& request : web_app.requests()) count += request.target() == target ? 1 : 0;
  return count;
}

// How many processes run the program under test.
std::size_t program_processes() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored) == std::filesystem::path(program_path()))
      ++count;
  }
  return count;
}

// Minimizes the window, opens `link` the desktop's way, and waits for the running window to come
// back and for the process `gio` started to have ended.
void open_link_with_window_minimized(DesktopSession& session, const std::string& window,
                                     const std::string& link) {
  ASSERT_EQ(run_command({"xdotool", "windowminimize", window}, session.environment(), 10s).status, 0);
  ASSERT_TRUE(wait_until(10s, [&] { return session.has_wm_state(window, "_NET_WM_STATE_HIDDEN"); }));
  CommandResult opened = run_command({"gio", "open", link}, session.environment(), 30s);
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_TRUE(wait_until(20s,
                         [&] {
                           return !session.has_wm_state(window, "_NET_WM_STATE_HIDDEN") &&
                                  session.active_window() == window;
                         }))
      << "the window did not come forward for " << link;
  EXPECT_TRUE(wait_until(20s, [&] { return program_processes() == 1; }))
      << "the process started for " << link << " did not end";
}

// base64url(SHA-256(text)) without padding, through GLib rather than the program's own code.
std::string s256(const std::string& text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = base64;
  g_free(base64);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// The value of `name` in a query that the program wrote with nothing needing an escape.
std::string query_value(const std::string& query, const std::string& name) {
  std::istringstream pairs(query);
  for (std::string pair; std::getline(pairs, pair, '&');) {
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
  }
  return "";
}

TEST(ReturnLinks, TheDesktopHandsLinksToTheRunningWindow) {
  FakeWebApp web_app;
  serve_web_app(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();
  ASSERT_TRUE(web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/dashboard"; }, 30s));

  // Registered the freedesktop way: the entry runs this executable, and GIO names it the scheme's handler.
  CommandResult mime =
      run_command({"gio", "mime", "x-scheme-handler/quillmarsh"}, session.environment(), 10s);
  EXPECT_NE(mime.out.find("com.quillmarsh.desktop.desktop"), std::string::npos) << mime.out;
  const std::string entry = read_file(desktop_entry(session));
  EXPECT_NE(entry.find("\nExec=" + program_path() + " %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/quillmarsh;\n"), std::string::npos) << entry;
  EXPECT_TRUE(std::filesystem::exists(session.home() /
                                      ".local/share/icons/hicolor/32x32/apps/com.quillmarsh.desktop.png"));

  open_link_with_window_minimized(session, *window, "quillmarsh://invoices/42?tab=notes#frag");
  EXPECT_TRUE(web_app.wait_for_request(
      [](const ReceivedRequest& r) { return r.target() == "/invoices/42?tab=notes"; }, 20s))
      << "the link's page was not loaded";
  session.screenshot("opened-link");

  // Refused links bring the window forward and load nothing.
  const std::vector<std::string> refused = {"quillmarsh://api/keys",      "quillmarsh://invoices/a%20b",
                                            "quillmarsh://invoices/a..b", "quillmarsh://invoices/caf\xc3\xa9",
                                            "quillmarsh://AP%49/keys",    "quillmarsh:.//api/keys"};
  for (const std::string& link : refused) {
    SCOPED_TRACE(link);
    const std::vector<std::string> before = page_requests(web_app);
    open_link_with_window_minimized(session, *window, link);
    std::this_thread::sleep_for(1500ms);  // a navigation, were there one, has reached the server by now
    EXPECT_EQ(page_requests(web_app), before);
  }
  EXPECT_TRUE(program->running()) << session.program_err();

  // A later launch whose only argument is a link with an upper-case scheme: the launch's own
  // arguments are looked at only for the lower-case prefix, so the link reaches the window through
  // the return-link event alone (its parser lowers the scheme).
  {
    ASSERT_EQ(run_command({"xdotool", "windowminimize", *window}, session.environment(), 10s).status, 0);
    ASSERT_TRUE(wait_until(10s, [&] { return session.has_wm_state(*window, "_NET_WM_STATE_HIDDEN"); }));
    auto launch =
        ChildProcess::start({program_path(), "QUILLMARSH://invoices/7?tab=upper"}, session.environment(),
                            session.output_dir() / "upper.out", session.output_dir() / "upper.err");
    ASSERT_TRUE(launch);
    const std::optional<int> status = launch->wait(30s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << read_file(session.output_dir() / "upper.err");
    EXPECT_TRUE(web_app.wait_for_request(
        [](const ReceivedRequest& r) { return r.target() == "/invoices/7?tab=upper"; }, 20s))
        << "the upper-case link's page was not loaded";
    std::this_thread::sleep_for(
        1500ms);  // a second navigation, were there one, has reached the server by now
    EXPECT_EQ(count_requests(web_app, "/invoices/7?tab=upper"), 1u);
    EXPECT_TRUE(wait_until(20s, [&] {
      return !session.has_wm_state(*window, "_NET_WM_STATE_HIDDEN") && session.active_window() == *window;
    }));
  }

  // A later start with nothing new leaves the entry and the desktop's associations as they are.
  struct stat entry_before {};
  struct stat mimeapps_before {};
  ASSERT_EQ(::stat(desktop_entry(session).c_str(), &entry_before), 0);
  ASSERT_EQ(::stat((session.home() / ".config/mimeapps.list").c_str(), &mimeapps_before), 0);
  program->stop();
  program = session.start_program();
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s));
  std::this_thread::sleep_for(1s);
  struct stat entry_after {};
  struct stat mimeapps_after {};
  ASSERT_EQ(::stat(desktop_entry(session).c_str(), &entry_after), 0);
  ASSERT_EQ(::stat((session.home() / ".config/mimeapps.list").c_str(), &mimeapps_after), 0);
  EXPECT_EQ(entry_after.st_ino, entry_before.st_ino);
  EXPECT_EQ(entry_after.st_mtim.tv_nsec, entry_before.st_mtim.tv_nsec);
  EXPECT_EQ(mimeapps_after.st_ino, mimeapps_before.st_ino);
}

// Hands `link` to the running instance the way a later launch does, without the launch's own start-up.
void hand_over_link(BusPeer& peer, const std::string& link) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&args, "s", program_path().c_str());
  g_variant_builder_add(&args, "s", link.c_str());
  std::string error;
  EXPECT_TRUE(peer.call("com.quillmarsh.desktop.SingleInstance", "/com/quillmarsh/desktop/SingleInstance",
                        "org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(ass)", &args, "/"), 10s,
                        &error))
      << error;
}

// A link that comes while the welcome page's own navigation to the web app is still on its way: that
// page moves into a web process of its own, and a load asked for meanwhile could be reported as done
// without its request ever leaving. The link's page must be the one that ends up shown.
TEST(ReturnLinks, ALinkThatComesWhileTheWebAppsFirstPageIsOnItsWayIsTheOneShown) {
  const CannedResponse linked =
      page("fetch('/report', {method: 'POST', body: location.pathname + location.search});");
  struct Case {
    const char* name;
    bool dashboard_held;  // its headers at once, its body 3 s later: the load stays provisional
  };
  for (const Case& c : {Case{"the dashboard held back", true}, Case{"at the dashboard's request", false},
                        Case{"at the dashboard's request, again", false}}) {
    SCOPED_TRACE(c.name);
    FakeWebApp web_app;
    serve_web_app(web_app);
    web_app.serve("/invoices/42", linked);
    if (c.dashboard_held) web_app.serve_slowly("/dashboard", page(), 1 << 20, 3s);
    DesktopSession session(test_output_dir());
    ASSERT_FALSE(session.display().empty());
    BusPeer peer(session_bus_address(session));
    auto program = session.start_program();
    ASSERT_TRUE(
        web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/dashboard"; }, 30s))
        << session.program_err();
    hand_over_link(peer, "quillmarsh://invoices/42?tab=notes");
    EXPECT_EQ(web_app.wait_for_report(20s), "/invoices/42?tab=notes") << "the link's page was not shown";
    program->stop();
  }
}

// A link that comes after the server has answered the welcome page, while that page waits to leave
// for the dashboard (WELCOME_MS from its start): the link's load is still on its way (the server holds
// its answer, headers and all) when the page's own timer leaves. The link's page must be the one shown.
TEST(ReturnLinks, ALinkThatComesWhileTheWelcomePageIsAboutToLeaveIsTheOneShown) {
  const CannedResponse reporting =
      page("fetch('/report', {method: 'POST', body: location.pathname + location.search});");
  FakeWebApp web_app;
  serve_web_app(web_app);
  web_app.serve("/dashboard", reporting);
  web_app.serve("/invoices/42", reporting);
  web_app.hold("/invoices/42", 40s);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  BusPeer peer(session_bus_address(session));
  auto program = session.start_program();
  ASSERT_TRUE(web_app.wait_for_request(is_probe, 30s)) << session.program_err();
  // Time for the answer to reach the page, well inside its 1.8 s welcome.
  std::this_thread::sleep_for(300ms);
  hand_over_link(peer, "quillmarsh://invoices/42?tab=notes");
  ASSERT_TRUE(
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/invoices/42"; }, 20s))
      << session.program_err();
  // Past the moment the welcome page leaves by itself.
  const bool dashboard_asked =
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.path == "/dashboard"; }, 4s)
          .has_value();
  web_app.release("/invoices/42");
  EXPECT_EQ(web_app.wait_for_report(20s), "/invoices/42?tab=notes")
      << "the link's page was not shown (the dashboard was " << (dashboard_asked ? "" : "not ")
      << "asked for)";
  program->stop();
}

TEST(ReturnLinks, SignInThroughTheBrowserCompletesOnceWithTheReturnLink) {
  FakeWebApp web_app;
  serve_web_app(web_app, R"JS(
    window.__QUILLMARSH_IPC__.invoke("begin_browser_sign_in", {provider: "google"}).then(
        (value) => fetch("/report", {method: "POST", body: JSON.stringify({value: value})}),
        (error) => fetch("/report", {method: "POST", body: JSON.stringify({error: String(error)})}));
  )JS");
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  FakeDefaultBrowser browser(session);
  auto program = session.start_program();
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << "no main window; stderr: " << session.program_err();

  std::optional<std::string> report = web_app.wait_for_report(30s);
  ASSERT_TRUE(report) << "the page's sign-in call never settled";
  EXPECT_EQ(nlohmann::json::parse(*report, nullptr, false), nlohmann::json({{"value", nullptr}})) << *report;
  std::vector<std::string> opened = browser.wait_for_links(1, 20s);
  ASSERT_EQ(opened.size(), 1u) << "the browser was not asked to open the sign-in page";
  const std::string prefix = app_origin() + "/desktop/sign-in?challenge=";
  ASSERT_TRUE(opened[0].starts_with(prefix)) << opened[0];
  const std::string query = opened[0].substr(opened[0].find('?') + 1);
  const std::string challenge = query_value(query, "challenge");
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(query.ends_with("&provider=google")) << query;

  // The browser's return link, with a plus (a space) and an escaped plus in the code. The link reaches
  // the running instance twice (the return-link event and the launch's own arguments): one redeem.
  const std::string link = "quillmarsh://auth/callback?code=a+b%2B";
  open_link_with_window_minimized(session, *window, link);
  std::optional<ReceivedRequest> redeem = web_app.wait_for_request(
      [](const ReceivedRequest& r) { return r.path == "/api/v1/auth/desktop/redeem"; }, 20s);
  ASSERT_TRUE(redeem) << "no redeem request";
  ASSERT_TRUE(redeem->query.starts_with("code=a+b%2B&verifier=")) << redeem->query;
  const std::string verifier = query_value(redeem->query, "verifier");
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(s256(verifier), challenge) << "the verifier does not answer the challenge";

  // The same link again: the window comes forward, and nothing is redeemed a second time.
  open_link_with_window_minimized(session, *window, link);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(count_requests(web_app, redeem->target()), 1u);
  EXPECT_EQ(browser.wait_for_links(1, 1s).size(), 1u);
  EXPECT_TRUE(program->running()) << session.program_err();
}

TEST(ReturnLinks, ALinkThatStartsTheProgramIsHandledOnceAtStartEvenWhenRegistrationFails) {
  FakeWebApp web_app;
  serve_web_app(web_app);
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  // The entry cannot be written: its folder's name is taken by a file.
  std::filesystem::create_directories(session.home() / ".local/share");
  std::ofstream(session.home() / ".local/share/applications") << "not a folder";

  auto program = session.start_program({"quillmarsh://invoices/7"});
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s))
      << "no main window; stderr: " << session.program_err();
  EXPECT_TRUE(
      web_app.wait_for_request([](const ReceivedRequest& r) { return r.target() == "/invoices/7"; }, 30s));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(count_requests(web_app, "/invoices/7"), 1u);
  CommandResult mime =
      run_command({"gio", "mime", "x-scheme-handler/quillmarsh"}, session.environment(), 10s);
  EXPECT_EQ(mime.out.find("com.quillmarsh.desktop.desktop"), std::string::npos) << mime.out;
  program->stop();

  // A sign-in return link that starts a fresh program finds nothing pending: no redeem.
  program = session.start_program({"quillmarsh://auth/callback?code=x"});
  ASSERT_TRUE(session.wait_for_window("Quillmarsh", 30s));
  std::this_thread::sleep_for(3s);
  for (const ReceivedRequest& request : web_app.requests()) {
    EXPECT_NE(request.path, "/api/v1/auth/desktop/redeem") << request.target();
  }
  EXPECT_TRUE(program->running()) << session.program_err();
}

}  // namespace
}  // namespace qm::e2e
