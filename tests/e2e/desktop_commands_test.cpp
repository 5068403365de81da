// The page commands that reach the desktop outside the page, called from a page of the web app with
// a notification server, a tray host and a launcher on the session's bus.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_launcher.h"
#include "fake_notification_daemon.h"
#include "fake_tray_host.h"
#include "harness.h"
#include "link_recorder.h"
#include "page_driver.h"
#include "x_windows.h"

namespace qm::e2e {
namespace {

constexpr const char* kTitle = "Quillmarsh";
const std::string kNull = "null";

// Concatenates `piece` `times` times, so zero gives an empty string; the tests use it to build
// texts longer than the program's limits, e.g. repeat("b", 300) is 300 bytes.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A window counts as minimized when its _NET_WM_STATE list holds the _NET_WM_STATE_HIDDEN atom.
bool is_minimized(DesktopSession& session, const std::string& window) {
  return session.has_wm_state(window, "_NET_WM_STATE_HIDDEN");
}

// The id of the program's window while it is on screen (mapped), or nothing.
std::optional<std::string> visible_window(DesktopSession& session) {
  // --onlyvisible matches only mapped windows, and the anchored pattern matches only the exact
  // title; the 5 s limit keeps a hung xdotool from stalling the caller's polling loop.
  CommandResult found = run_command({"xdotool", "search", "--onlyvisible", "--name", "^Quillmarsh$"},
                                    session.environment(), 5s);
  // An unfinished command (no status), a non-zero exit or empty output all count as no window on
  // screen.
  if (!found.status || *found.status != 0 || found.out.empty()) return std::nullopt;
  // xdotool prints one id per line and only the first is kept; when there is no newline, find
  // gives npos and substr takes the whole output.
  return found.out.substr(0, found.out.find('\n'));
}

// The command's result is not checked, so callers follow it with a wait on active_window() to know
// the focus really moved.
void activate(DesktopSession& session, const std::string& window) {
  run_command({"xdotool", "windowactivate", window}, session.environment(), 10s);
}

// The program on the driven web-app page, with the desktop's peers on its bus.
struct Fixture {
  // Members are built in declaration order, not in the order written here: web_app before
  // driver(web_app), and session before the three peers that connect to
  // session_bus_address(session). Moving a member above what it uses would hand it an object not
  // yet constructed. The markup choice only decides what the fake notification server advertises.
  explicit Fixture(
      FakeNotificationDaemon::BodyMarkup markup = FakeNotificationDaemon::BodyMarkup::kAdvertised)
      : driver(web_app),
        session(test_output_dir()),
        notifications(session_bus_address(session), markup),
        host(session_bus_address(session)),
        launcher(session_bus_address(session)) {}

  // Starts the program and waits for the driven page; with `hidden` the window stays off screen.
  void start(const std::vector<std::string>& args = {}) {
    // The ASSERTs return only from start(), so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test too; every peer is checked before the program starts, so a failure points at the
    // harness, not the program.
    ASSERT_FALSE(session.display().empty());
    ASSERT_TRUE(notifications.ready());
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(launcher.listening());
    // `args` goes to the program as given, e.g. {"--hidden"}; the result stays null when the start
    // fails.
    program = session.start_program(args);
    ASSERT_TRUE(program);
    ASSERT_TRUE(driver.wait_until_ready(40s)) << "the web-app page never came up\n" << session.program_err();
  }

  // The window once it is on screen and has the focus.
  void wait_for_focused_window() {
    // The id is kept in `window` for later steps such as minimizing it.
    std::optional<std::string> found = session.wait_for_window(kTitle, 30s);
    ASSERT_TRUE(found) << session.program_err();
    window = *found;
    // The focus matters because notify posts nothing while the user is looking at the focused
    // window.
    ASSERT_TRUE(wait_until(10s, [&] { return session.active_window() == window; }))
        << "the window never got the focus";
  }

  FakeWebApp web_app;
  PageDriver driver;
  DesktopSession session;
  FakeNotificationDaemon notifications;
  FakeTrayHost host;
  FakeLauncher launcher;
  // Null until start() succeeds.
  std::unique_ptr<ChildProcess> program;
  // Empty until wait_for_focused_window() finds the window.
  std::string window;
};

TEST(DesktopCommands, NotifyPostsOnlyWhenTheUserIsNotLookingAtTheWindow) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_NO_FATAL_FAILURE(f.wait_for_focused_window());

  // Visible and focused: nothing, with or without a false force; force true posts.
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "Seen"}, {"body", "already"}})), "value null");
  // A false or null force behaves like no force at all.
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "Seen"}, {"force", false}})), "value null");
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "Seen"}, {"body", nullptr}, {"force", nullptr}})),
            "value null");
  // stays_at_most checks that the count never rises above the bound during the whole 2 s.
  EXPECT_TRUE(f.notifications.stays_at_most(0, 2s))
      << "a notification was posted to a user looking at the app";
  // force true posts even though the window has the focus, which brings the count to 1.
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "Forced"}, {"body", "b"}, {"force", true}})),
            "value null");
  ASSERT_TRUE(f.notifications.wait_for_count(1, 10s));

  // Another application's window takes the focus: every notify posts.
  OtherWindow other(f.session, "Other application");
  // An empty id means the other window never appeared.
  ASSERT_FALSE(other.id().empty());
  activate(f.session, other.id());
  ASSERT_TRUE(wait_until(10s, [&] { return f.session.active_window() == other.id(); }));
  const std::string letters = repeat("\u00c5\u00df\u0416", 40);  // 120 characters, 240 bytes
  // The arguments sent, and the summary and body the server must receive.
  struct Case {
    nlohmann::json arguments;
    std::string title;
    std::string body;
  };
  // The cases show the limits: titles are cut to 120 characters and bodies to 240, counted in
  // characters, not bytes: letters + letters is 240 characters (480 bytes) and is kept whole,
  // while 241 characters lose the "x". The last case sends about 3 MiB in each field.
  const Case cases[] = {
      {{{"title", "No body"}}, "No body", ""},
      {{{"title", "Long body"}, {"body", repeat("b", 300)}}, "Long body", repeat("b", 240)},
      {{{"title", letters}, {"body", letters + letters + "x"}, {"force", false}}, letters, letters + letters},
      {{{"title", repeat("T", 121)}}, repeat("T", 120), ""},
      // Markup is shown as the characters it is made of; control characters go.
      {{{"title", "<b>Bold</b>\u0007"}, {"body", "<i>a</i> & <a href='x'>b</a>"}},
       "<b>Bold</b>",
       "&lt;i&gt;a&lt;/i&gt; &amp; &lt;a href='x'&gt;b&lt;/a&gt;"},
      {{{"title", repeat("m", 3 << 20)}, {"body", repeat("\u20ac", 1 << 20)}},
       repeat("m", 120),
       repeat("\u20ac", 240)},
  };
  // Starts at 1 for the forced notification above; each case must add exactly one.
  std::size_t expected_count = 1;
  for (const Case& c : cases) {
    // The first 20 bytes of `letters` are 10 whole two-byte characters, so the trace text stays
    // valid UTF-8.
    SCOPED_TRACE(c.title.substr(0, 20));
    // The longer limit leaves time for the multi-megabyte case to cross the IPC.
    EXPECT_EQ(describe(f.driver.call("notify", c.arguments, 60s)), "value null");
    ASSERT_TRUE(f.notifications.wait_for_count(++expected_count, 10s));
    // back() is the notification this case just posted.
    const ReceivedNotification got = f.notifications.notifications().back();
    EXPECT_EQ(got.summary, c.title);
    EXPECT_EQ(got.body, c.body);
  }

  // Lone surrogates from the page never reach the server as broken text, and nothing breaks.
  const Settled lone =
      f.driver.call_with_script("notify", R"({ title: "a\uD800b", body: "\uDC00", force: true })");
  // Only the answer and the process's survival are checked here; whether the call posted anything
  // is not waited for.
  EXPECT_TRUE(lone.answered);
  EXPECT_TRUE(f.program->running()) << f.session.program_err();
  // Every text the server has received so far, from this call or earlier ones, must be valid
  // UTF-8.
  for (const ReceivedNotification& n : f.notifications.notifications()) {
    EXPECT_TRUE(g_utf8_validate(n.summary.data(), n.summary.size(), nullptr));
    EXPECT_TRUE(g_utf8_validate(n.body.data(), n.body.size(), nullptr));
  }
}

TEST(DesktopCommands, ANotificationServerWithoutMarkupGetsTheBodyAsItWasWritten) {
  // The fake server here does not list body markup among its capabilities, so the program must
  // send the body unescaped.
  Fixture f(FakeNotificationDaemon::BodyMarkup::kNotAdvertised);
  ASSERT_NO_FATAL_FAILURE(f.start());
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "Overdue <3>"},
                                              {"body", "Net < 30 days & overdue: <b>4</b> &amp; more\x01"},
                                              {"force", true}})),
            "value null");
  ASSERT_TRUE(f.notifications.wait_for_count(1, 15s)) << f.session.program_err();
  const ReceivedNotification got = f.notifications.notifications().front();
  EXPECT_EQ(got.summary, "Overdue <3>");
  // The body arrives exactly as written, "&amp;" included, with only the \x01 control character
  // removed.
  EXPECT_EQ(got.body, "Net < 30 days & overdue: <b>4</b> &amp; more");
  // At least one capabilities request proves the body's form was chosen from the server's answer.
  EXPECT_GE(f.notifications.capabilities_requests(), 1u) << "the program never asked what the server reads";
}

TEST(DesktopCommands, RingBringsAHiddenWindowBackAndAsksForAttentionWithoutTakingTheFocus) {
  Fixture f;
  // A hidden start stays hidden when the window was hidden at the last exit.
  const std::filesystem::path state = f.session.home() / ".config/com.quillmarsh.desktop/.window-state.json";
  std::filesystem::create_directories(state.parent_path());
  // Two raw string pieces joined into one JSON object for the "main" window.
  std::ofstream(state) << R"({"main":{"width":1000,"height":700,"x":80,"y":60,"maximized":false,)"
                       << R"("visible":false,"fullscreen":false}})";
  ASSERT_NO_FATAL_FAILURE(f.start({"--hidden"}));
  OtherWindow other(f.session, "Other application");
  ASSERT_FALSE(other.id().empty());
  activate(f.session, other.id());
  ASSERT_TRUE(wait_until(10s, [&] { return f.session.active_window() == other.id(); }));
  // visible_window finds nothing while the window is unmapped.
  ASSERT_FALSE(visible_window(f.session)) << "the window is on screen after a hidden start";

  // Hidden: notify posts.
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "While hidden"}})), "value null");
  ASSERT_TRUE(f.notifications.wait_for_count(1, 10s));
  EXPECT_EQ(f.notifications.notifications()[0].summary, "While hidden");

  // 200 characters, so the ring's summary must be the first 120.
  const std::string title = repeat("0123456789", 20);
  EXPECT_EQ(describe(f.driver.call("ring", {{"title", title}})), "value null");
  ASSERT_TRUE(f.notifications.wait_for_count(2, 10s));
  const ReceivedNotification rang = f.notifications.notifications()[1];
  EXPECT_EQ(rang.summary, title.substr(0, 120));
  // The ring's body is a fixed text, whatever the page sent.
  EXPECT_EQ(rang.body, "Answer in Quillmarsh.");

  std::optional<std::string> window;
  // The assignment inside the lambda keeps the window's id once it is mapped.
  ASSERT_TRUE(wait_until(10s, [&] { return (window = visible_window(f.session)).has_value(); }))
      << "ring did not show the hidden window";
  // The urgency hint lives in WM_HINTS, whose raw value is printed on failure.
  EXPECT_TRUE(wait_until(10s, [&] { return has_urgency_hint(f.session, *window); }))
      << "no urgency hint: " << f.session.window_property(*window, "WM_HINTS");
  f.session.screenshot("rang-while-hidden");
  // Showing the window must not move the focus away from the other application.
  EXPECT_EQ(f.session.active_window(), other.id()) << "ring took the focus";
  EXPECT_TRUE(f.session.has_wm_state(*window, "_NET_WM_STATE_DEMANDS_ATTENTION"))
      << f.session.window_property(*window, "_NET_WM_STATE");

  // The user comes to the window: the request for attention has been answered.
  activate(f.session, *window);
  // The hint must clear once the user focuses the window.
  EXPECT_TRUE(wait_until(10s, [&] { return !has_urgency_hint(f.session, *window); }))
      << "the urgency hint stayed after the window got the focus";
}

TEST(DesktopCommands, RingRestoresAMinimizedWindow) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_NO_FATAL_FAILURE(f.wait_for_focused_window());
  OtherWindow other(f.session, "Other application");
  ASSERT_FALSE(other.id().empty());
  activate(f.session, other.id());
  ASSERT_TRUE(wait_until(10s, [&] { return f.session.active_window() == other.id(); }));
  // xdotool minimizes the window; the wait below confirms it through the _NET_WM_STATE_HIDDEN
  // state.
  run_command({"xdotool", "windowminimize", f.window}, f.session.environment(), 10s);
  ASSERT_TRUE(wait_until(10s, [&] { return is_minimized(f.session, f.window); }));

  // Minimized: the window is still "visible" to the toolkit but has no focus, so notify posts.
  EXPECT_EQ(describe(f.driver.call("notify", {{"title", "While minimized"}})), "value null");
  ASSERT_TRUE(f.notifications.wait_for_count(1, 10s));

  EXPECT_EQ(describe(f.driver.call("ring", {{"title", "Ada is calling"}})), "value null");
  ASSERT_TRUE(f.notifications.wait_for_count(2, 10s));
  // Index 1 is the ring's notification; index 0 is the notify above.
  EXPECT_EQ(f.notifications.notifications()[1].summary, "Ada is calling");
  EXPECT_EQ(f.notifications.notifications()[1].body, "Answer in Quillmarsh.");
  EXPECT_TRUE(wait_until(10s, [&] { return !is_minimized(f.session, f.window); }))
      << "ring did not restore the minimized window";
  f.session.screenshot("rang-while-minimized");
  // The program restores the window the way the window-manager conventions say (it maps it again)
  // and asks for no focus; openbox, though, activates every minimized window that is mapped again,
  // and the urgency hint goes with the focus. Whether the focus moved is the window manager's policy
  // here, so it is not checked.
}

TEST(DesktopCommands, SetUnreadShowsTheCountInTheTrayTooltipAndOnTheLauncher) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  // Each case gives a count and the tooltip, badge number and badge visibility it must produce:
  // counts above 9999 (12000, and 4294967295, the largest u32) show as 9999, and 0 shows the bare
  // name with the badge hidden.
  const struct {
    std::uint32_t count;
    const char* tooltip;
    std::int64_t badge;
    bool visible;
  } cases[] = {
      {1, "Quillmarsh \u2014 1 unread", 1, true},
      {12000, "Quillmarsh \u2014 9999 unread", 9999, true},
      {0, "Quillmarsh", 0, false},
      {4294967295u, "Quillmarsh \u2014 9999 unread", 9999, true},
  };
  // One launcher update is expected per call, so the expected total grows with each case.
  std::size_t updates = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // The NewToolTip count is read before the call so the wait is for the signal this call caused.
    const std::size_t tooltips = f.host.signal_count("NewToolTip");
    EXPECT_EQ(describe(f.driver.call("set_unread", {{"count", c.count}})), "value null");
    EXPECT_TRUE(f.host.wait_for_signal("NewToolTip", tooltips + 1, 10s));
    EXPECT_EQ(f.host.tooltip_title(), c.tooltip);
    ASSERT_TRUE(f.launcher.wait_for_count(++updates, 10s));
    const LauncherUpdate update = f.launcher.updates().back();
    EXPECT_EQ(update.app_uri, "application://com.quillmarsh.desktop.desktop");
    EXPECT_EQ(update.count, c.badge) << update.properties;
    EXPECT_EQ(update.count_visible, c.visible) << update.properties;
  }
}

TEST(DesktopCommands, AppInfoAnswersTheVersionTheSystemAndStartAtSignIn) {
  Fixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  // Arguments are ignored; autostart is false until the tray entry creates the file.
  EXPECT_EQ(describe(f.driver.call("app_info", nlohmann::json::object())),
            R"(value {"version":"1.0.2","os":"linux","autostart":false})");

  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  std::optional<TrayMenuEntry> autostart = f.host.menu_entry("Start when I sign in to this computer");
  ASSERT_TRUE(autostart);
  ASSERT_TRUE(f.host.click_menu_entry(autostart->id));
  const std::filesystem::path entry = f.session.home() / ".config/autostart/com.quillmarsh.desktop.desktop";
  // The menu click is expected to write a desktop entry under ~/.config/autostart; the test waits
  // for the file, then asks again.
  ASSERT_TRUE(wait_until(10s, [&] { return std::filesystem::is_regular_file(entry); }));
  EXPECT_EQ(describe(f.driver.call("app_info", {{"ignored", 1}})),
            R"(value {"version":"1.0.2","os":"linux","autostart":true})");
}

TEST(DesktopCommands, OpenExternalHandsOnlyWebAndMailLinksToTheDefaultHandler) {
  Fixture f;
  const std::filesystem::path record = install_recording_link_handler(f.session);
  ASSERT_NO_FATAL_FAILURE(f.start());
  const std::string not_a_link = "error Not a link.";
  const std::string not_outside = "error Only web and email links open outside the app.";
  // Five urls are accepted and must reach the recording handler; the others answer an error and
  // open nothing.
  const struct {
    std::string url;
    std::string answer;
  } cases[] = {
      {"https://example.com/x", "value null"},
      {"HTTPS://EXAMPLE.com/Upper?q=1", "value null"},
      {"mailto:support@example.com", "value null"},
      // Split or cut nowhere: line breaks are dropped by the parser and a NUL is escaped.
      {"https://example.com/line\nbreak", "value null"},
      {std::string("https://example.com/nul\0after", 29), "value null"},
      {"no scheme", not_a_link},
      {"", not_a_link},
      {"tel:+4930123456", not_outside},
      {"file:///etc/hostname", not_outside},
      {"data:text/html,<b>x</b>", not_outside},
      {"javascript:alert(1)", not_outside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(f.driver.call("open_external", {{"url", c.url}})), c.answer) << c.url;
  }
  // Waits for the five accepted links.
  std::vector<std::string> opened = wait_for_lines(record, 5, 15s);
  // Nothing else comes afterwards either.
  EXPECT_FALSE(wait_until(2s, [&] { return wait_for_lines(record, 6, 0s).size() > 5; }));
  // Sorting makes the comparison independent of the order in which the handler ran. The expected
  // list shows the scheme and host lower-cased, the path's case kept, the line break dropped and
  // the NUL escaped as %00.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://example.com/Upper?q=1", "https://example.com/linebreak",
                                      "https://example.com/nul%00after", "https://example.com/x",
                                      "mailto:support@example.com"}));
}

TEST(DesktopCommands, ArgumentErrorsAnswerTheirExactTextsAndDoNothing) {
  Fixture f;
  const std::filesystem::path record = install_recording_link_handler(f.session);
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  // Builds the exact error text for a bad argument: the key, the command and the reason.
  auto invalid = [](const std::string& key, const std::string& command, const std::string& reason) {
    return "error invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  const struct {
    const char* command;
    nlohmann::json arguments;
    std::string answer;
  } cases[] = {
      {"ring", nlohmann::json::object(), invalid("title", "ring", "command ring missing required key title")},
      {"ring", {{"title", nullptr}}, invalid("title", "ring", "invalid type: null, expected a string")},
      {"ring", {{"title", 7}}, invalid("title", "ring", "invalid type: integer 7, expected a string")},
      {"notify", {{"body", "b"}}, invalid("title", "notify", "command notify missing required key title")},
      {"notify",
       {{"title", "t"}, {"body", false}},
       invalid("body", "notify", "invalid type: boolean false, expected a string")},
      {"notify",
       {{"title", "t"}, {"force", "true"}},
       invalid("force", "notify", "invalid type: string \"true\", expected a boolean")},
      {"notify",
       {{"title", "t"}, {"force", 1}},
       invalid("force", "notify", "invalid type: integer 1, expected a boolean")},
      {"set_unread", nlohmann::json::object(),
       invalid("count", "set_unread", "command set_unread missing required key count")},
      {"set_unread",
       {{"count", -1}},
       invalid("count", "set_unread", "invalid value: integer -1, expected u32")},
      {"set_unread",
       {{"count", 2.5}},
       invalid("count", "set_unread", "invalid type: floating point 2.5, expected u32")},
      {"set_unread",
       {{"count", 4294967296}},
       invalid("count", "set_unread", "invalid value: integer 4294967296, expected u32")},
      {"set_unread",
       {{"count", "3"}},
       invalid("count", "set_unread", "invalid type: string \"3\", expected u32")},
      {"set_unread",
       {{"count", nullptr}},
       invalid("count", "set_unread", "invalid type: null, expected u32")},
      {"open_external", nlohmann::json::object(),
       invalid("url", "open_external", "command open_external missing required key url")},
      {"open_external",
       {{"url", {"https://example.com"}}},
       invalid("url", "open_external", "invalid type: sequence, expected a string")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(f.driver.call(c.command, c.arguments)), c.answer)
        << c.command << " " << c.arguments.dump();
  }
  // call_with_bytes sends a raw byte payload instead of JSON arguments, which the program refuses
  // for the key it needed; an empty payload is refused the same way.
  EXPECT_EQ(
      describe(f.driver.call_with_bytes("open_external", {'h', 't', 't', 'p'})),
      invalid("url", "open_external",
              "command open_external expected a value for key url but the IPC call used a bytes payload"));
  EXPECT_EQ(describe(f.driver.call_with_bytes("ring", {})),
            invalid("title", "ring",
                    "command ring expected a value for key title but the IPC call used a bytes payload"));

  // None of them did anything.
  EXPECT_TRUE(f.notifications.stays_at_most(0, 1s));
  // No launcher update, an unchanged tooltip and no opened link show that no failed call had any
  // effect.
  EXPECT_TRUE(f.launcher.updates().empty());
  EXPECT_EQ(f.host.tooltip_title(), "Quillmarsh");
  EXPECT_TRUE(wait_for_lines(record, 1, 0s).empty());
  EXPECT_TRUE(f.program->running()) << f.session.program_err();
}

}  // namespace
}  // namespace qm::e2e
