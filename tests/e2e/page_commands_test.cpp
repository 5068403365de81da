// Page commands end to end: the welcome page's title bar under a window manager, a web-app page that
// calls every window command, refusals, and a cross-origin frame that must not reach the bridge.
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_tray_host.h"
#include "harness.h"
#include "window_checks.h"

namespace qm::e2e {
namespace {

constexpr const char* kFrameless = "{\"maximized\":false,\"fullscreen\":false,\"controls\":\"custom\"}";
constexpr const char* kMaximized = "{\"maximized\":true,\"fullscreen\":false,\"controls\":\"custom\"}";

// The web app's page that the welcome page opens. `script` runs in it; `body` precedes the script.
CannedResponse web_app_page(const std::string& body, const std::string& script) {
  return {200, "text/html; charset=utf-8",
          "<!doctype html><meta charset=\"utf-8\"><title>Quillmarsh</title><body>" + body + "<script>" +
              script + "</script>"};
}

// Helpers every test page starts with: `call` settles to {value: <answer as JSON text>} or
// {error: <rejection>}; `report` posts JSON to the fake server; `proceed` waits for the test's go.
constexpr const char* kPageHelpers = R"JS(
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const call = (command, args) => window.__QUILLMARSH_IPC__.invoke(command, args).then(
      (value) => ({ value: JSON.stringify(value) }), (error) => ({ error: error }));
  const report = (data, keepalive) =>
      fetch("/report", { method: "POST", body: JSON.stringify(data), keepalive: !!keepalive });
  const proceed = async () => { while (!(await fetch("/proceed")).ok) await sleep(200); };
)JS";

void xdotool(DesktopSession& session, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  run_command(args, session.environment(), 10s);
}

bool is_maximized(DesktopSession& session, const std::string& window) {
  return session.has_wm_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
         session.has_wm_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool window_exists(DesktopSession& session, const std::string& window) {
  CommandResult info = run_command({"xwininfo", "-id", window}, session.environment(), 5s);
  return info.status && *info.status == 0;
}

// The JSON of the first report whose body contains `marker`.
nlohmann::json wait_for_report_with(FakeWebApp& web_app, const std::string& marker,
                                    std::chrono::milliseconds timeout) {
  auto request = web_app.wait_for_request(
      [&](const ReceivedRequest& r) {
        return r.method == "POST" && r.path == "/report" && r.body.find(marker) != std::string::npos;
      },
      timeout);
  if (!request) return nlohmann::json();
  return nlohmann::json::parse(request->body, nullptr, false);
}

std::string value_of(const nlohmann::json& report, const std::string& key) {
  const auto& entry = report[key];
  return entry.is_object() && entry.contains("value") ? entry["value"].dump()
                                                      : "(no value: " + entry.dump() + ")";
}

std::string error_of(const nlohmann::json& report, const std::string& key) {
  const auto& entry = report[key];
  return entry.is_object() && entry.contains("error") ? entry["error"].dump()
                                                      : "(no error: " + entry.dump() + ")";
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(PageCommands, WelcomePageTitleBarDrivesTheWindow) {
  // The probes go unanswered, so the welcome page stays on screen.
  UnservedWebApp web_app(UnservedWebApp::Mode::kSilent);
  ASSERT_TRUE(web_app.listening());
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << session.program_err();
  auto start = session.window_geometry(*window);
  ASSERT_TRUE(start);
  // The page's script asks for `window_frame` before it sends its first probe, and shows the title
  // bar when the answer comes.
  ASSERT_TRUE(web_app.wait_for_connections(1, 30s)) << "the welcome page's script never ran";

  // Each double click lands `x` pixels into the strip, a different place each time, so that no two
  // of them are counted as one run of clicks.
  auto double_click_bar = [&](const std::array<int, 4>& at, int x) {
    xdotool(session, {"mousemove", std::to_string(at[0] + x), std::to_string(at[1] + 20)});
    xdotool(session, {"click", "--repeat", "2", "--delay", "120", "1"});
  };
  // Should the answer still be on its way, the first double click does nothing; it is tried again,
  // elsewhere on the strip, until the window maximizes.
  bool maximized = false;
  for (int x = 300; !maximized && x < 500; x += 40) {
    double_click_bar(*start, x);
    maximized = wait_until(5s, [&] { return is_maximized(session, *window); });
  }
  session.screenshot("title-bar-maximized");
  ASSERT_TRUE(maximized) << "a double click on the title bar never maximized the window";

  auto full = session.window_geometry(*window);
  ASSERT_TRUE(full);
  // The page lays itself out and paints anew at the new size (in software on this display); the
  // clicks wait for it in order.
  double_click_bar(*full, 600);
  EXPECT_TRUE(wait_until(15s, [&] { return !is_maximized(session, *window); }))
      << "a second double click did not restore the window";
  session.screenshot("title-bar-restored");

  // A press on the strip and a move of the pointer moves the window with it (up and to the left, away
  // from the screen's edges, where the window manager would hold it back). The pointer moves only once
  // the window has asked the window manager for the move, as a user's hand would be slower anyway.
  ASSERT_TRUE(wait_until(5s, [&] {
    auto now = session.window_geometry(*window);
    return now && (*now)[2] == (*start)[2];
  }));
  auto before = session.window_geometry(*window);
  ASSERT_TRUE(before);
  const int grab_x = (*before)[0] + 700;
  const int grab_y = (*before)[1] + 20;
  RootMessageWatch move_requested(session.display(), "_NET_WM_MOVERESIZE");
  xdotool(session, {"mousemove", std::to_string(grab_x), std::to_string(grab_y)});
  xdotool(session, {"mousedown", "1"});
  const bool moving = move_requested.wait(15s);
  for (int step = 1; moving && step <= 10; ++step) {
    xdotool(session, {"mousemove", std::to_string(grab_x - 12 * step), std::to_string(grab_y - 6 * step)});
    std::this_thread::sleep_for(50ms);  // the pace of a hand, not a wait for anything
  }
  xdotool(session, {"mouseup", "1"});
  ASSERT_TRUE(moving) << "a press on the title bar never asked the window manager for a move";
  std::optional<std::array<int, 4>> after;
  EXPECT_TRUE(wait_until(5s,
                         [&] {
                           after = session.window_geometry(*window);
                           return after && std::abs((*after)[0] - ((*before)[0] - 120)) <= 4 &&
                                  std::abs((*after)[1] - ((*before)[1] - 60)) <= 4;
                         }))
      << "the drag did not move the window by (-120, -60): from " << (*before)[0] << "," << (*before)[1]
      << " to " << (after ? std::to_string((*after)[0]) + "," + std::to_string((*after)[1]) : "?");
  session.screenshot("title-bar-dragged");

  // The first of the three buttons at the right end of the strip (40 px wide, 2 px apart, 8 px in).
  auto at = session.window_geometry(*window);
  ASSERT_TRUE(at);
  xdotool(session, {"mousemove", std::to_string((*at)[0] + (*at)[2] - 112), std::to_string((*at)[1] + 22)});
  xdotool(session, {"click", "1"});
  EXPECT_TRUE(wait_until(5s, [&] { return session.has_wm_state(*window, "_NET_WM_STATE_HIDDEN"); }))
      << "the minimise button did not iconify the window: "
      << session.window_property(*window, "_NET_WM_STATE");
  EXPECT_TRUE(program->running()) << session.program_err();
}

TEST(PageCommands, WebAppPageCallsEveryWindowCommand) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", web_app_page("web app", std::string(kPageHelpers) + R"JS(
  const frameUntil = async (maximized) => {
    for (let i = 0; i < 50; i++) {
      const frame = await call("window_frame");
      if (frame.value && JSON.parse(frame.value).maximized === maximized) return frame;
      await sleep(100);
    }
    return call("window_frame");
  };
  (async () => {
    const r = {};
    r.frame = await call("window_frame");
    r.frame_bytes = await call("window_frame", new Uint8Array([1, 2, 3]));
    r.frame_extra = await call("window_frame", { extra: [1, { deep: true }] });
    r.maximize = await call("window_toggle_maximize");
    r.frame_maximized = await frameUntil(true);
    r.restore = await call("window_toggle_maximize");
    r.frame_restored = await frameUntil(false);
    r.unknown = await call("Set_unread ", { count: 1 });
    r.ring = await call("ring", { title: "Call" });
    r.not_a_name = await call(42);
    r.not_json = await call("window_frame", () => 1);
    r.page_world_handler = typeof (window.webkit && window.webkit.messageHandlers &&
                                   window.webkit.messageHandlers.quillmarshIpc);
    r.frozen = Object.isFrozen(window.__QUILLMARSH_IPC__);
    r.drag = await call("window_start_drag");
    r.minimize = await call("window_minimize");
    await report(r);
    await proceed();
    report({ close: await call("window_close") }, true);
  })();
)JS"));
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  FakeTrayHost tray_host(session_bus_address(session));
  ASSERT_TRUE(tray_host.connected());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << session.program_err();

  nlohmann::json r = wait_for_report_with(web_app, "\"frame\"", 40s);
  ASSERT_TRUE(r.is_object()) << "the web-app page never reported; stderr: " << session.program_err();
  EXPECT_EQ(value_of(r, "frame"), quoted(kFrameless));
  EXPECT_EQ(value_of(r, "frame_bytes"), quoted(kFrameless));
  EXPECT_EQ(value_of(r, "frame_extra"), quoted(kFrameless));
  EXPECT_EQ(value_of(r, "maximize"), quoted("true"));
  EXPECT_EQ(value_of(r, "frame_maximized"), quoted(kMaximized));
  EXPECT_EQ(value_of(r, "restore"), quoted("false"));
  EXPECT_EQ(value_of(r, "frame_restored"), quoted(kFrameless));
  EXPECT_EQ(error_of(r, "unknown"), quoted("Command Set_unread  not allowed by ACL"));
  EXPECT_EQ(value_of(r, "ring"), quoted("null"));
  EXPECT_EQ(error_of(r, "not_a_name"), quoted("the command name must be a string"));
  EXPECT_EQ(error_of(r, "not_json"), quoted("the arguments must be a JSON value or bytes"));
  EXPECT_EQ(r["page_world_handler"], "undefined");
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(value_of(r, "drag"), quoted("null"));
  EXPECT_EQ(value_of(r, "minimize"), quoted("null"));
  EXPECT_TRUE(wait_until(5s, [&] { return session.has_wm_state(*window, "_NET_WM_STATE_HIDDEN"); }))
      << "window_minimize did not iconify the window: " << session.window_property(*window, "_NET_WM_STATE");

  // The close request is answered with null and then goes the way of the window manager's close
  // button to the window-event handler, which hides the window to the tray that a host shows: it
  // still exists, off the screen, and the program runs on.
  ASSERT_TRUE(tray_host.wait_for_host_answer(1, 20s))
      << "the program never asked whether a host shows its icon";
  web_app.serve("/proceed", {200, "text/plain", "go"});
  nlohmann::json closed = wait_for_report_with(web_app, "\"close\"", 20s);
  EXPECT_EQ(value_of(closed, "close"), quoted("null"));
  EXPECT_TRUE(wait_until(10s, [&] { return is_withdrawn(session, *window); }))
      << "window_close did not hide the window";
  EXPECT_TRUE(window_exists(session, *window)) << "window_close destroyed the window";
  EXPECT_TRUE(program->running()) << session.program_err();
}

// document.open() erases every listener of the document, ours among them, and writing into the
// reopened document runs the document-start scripts again. Every call must still settle, exactly
// once: one on its way when the page reopens its document, and those made afterwards.
TEST(PageCommands, CallsSettleAfterTheDocumentIsReopened) {
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/dashboard", web_app_page("web app", std::string(kPageHelpers) + R"JS(
  const within = (promise, ms) => Promise.race([promise, sleep(ms).then(() => ({ pending: true }))]);
  (async () => {
    const r = {};
    r.before = await call("window_frame");
    const onTheWay = call("window_frame");
    document.open();
    document.write("<!doctype html><title>Quillmarsh</title><p>reopened</p>");
    document.close();
    r.on_the_way = await within(onTheWay, 5000);
    r.after = await within(call("window_frame"), 5000);
    r.refused = await within(call("Window_frame"), 5000);
    // Reopened again, this time with nothing written into it.
    document.open();
    document.close();
    r.empty = await within(call("window_frame"), 5000);
    // A command that runs twice would maximize and restore the window.
    r.toggle = await within(call("window_toggle_maximize"), 5000);
    await report(r);
  })();
)JS"));
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << session.program_err();

  nlohmann::json r = wait_for_report_with(web_app, "\"before\"", 60s);
  ASSERT_TRUE(r.is_object()) << "the web-app page never reported; stderr: " << session.program_err();
  for (const char* key : {"before", "on_the_way", "after", "empty"}) {
    EXPECT_EQ(value_of(r, key), quoted(kFrameless)) << key;
  }
  EXPECT_EQ(error_of(r, "refused"), quoted("Command Window_frame not allowed by ACL"));
  EXPECT_EQ(value_of(r, "toggle"), quoted("true"));
  EXPECT_TRUE(wait_until(5s, [&] { return is_maximized(session, *window); }))
      << session.window_property(*window, "_NET_WM_STATE");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(is_maximized(session, *window)) << "the toggle ran more than once";
  EXPECT_TRUE(program->running()) << session.program_err();
}

TEST(PageCommands, CrossOriginFrameCannotReachTheBridge) {
  // The frame comes from another origin of the same server ("localhost" instead of 127.0.0.1) and
  // tries every command by every way a page script has; it reports what it saw.
  FakeWebApp web_app;
  web_app.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app.serve("/frame", web_app_page("frame", R"JS(
  (async () => {
    const COMMANDS = ["app_info", "begin_browser_sign_in", "check_for_updates", "notify", "open_external",
                      "ring", "set_unread", "window_close", "window_frame", "window_minimize",
                      "window_start_drag", "window_toggle_maximize"];
    const r = { origin: location.origin, answers: [] };
    const tryIt = (name, f) => { try { r[name] = String(f()); } catch (e) { r[name] = "threw " + e.name; } };
    const record = (how, promise) => Promise.resolve(promise).then(
        (v) => r.answers.push(how + " answered " + JSON.stringify(v)),
        (e) => r.answers.push(how + " rejected " + String(e)));
    const request = (command, id) => JSON.stringify({ id: id, cmd: command, args: { count: 1, title: "x" } });

    tryIt("own_object", () => typeof window.__QUILLMARSH_IPC__);
    tryIt("own_handler", () => typeof (window.webkit && window.webkit.messageHandlers &&
                                       window.webkit.messageHandlers.quillmarshIpc));
    tryIt("parent_object", () => typeof parent.__QUILLMARSH_IPC__);
    tryIt("top_object", () => typeof top.__QUILLMARSH_IPC__);
    tryIt("top_document", () => typeof top.document);
    tryIt("top_webkit", () => typeof top.webkit);
    document.addEventListener("quillmarsh-ipc-answer", (e) => r.answers.push("event " + String(e.detail)));
    COMMANDS.forEach((command, i) => {
      if (window.__QUILLMARSH_IPC__) record("own object", window.__QUILLMARSH_IPC__.invoke(command, {}));
      const handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.quillmarshIpc) {
        record("own handler", handlers.quillmarshIpc.postMessage([document.referrer, request(command, i + 1)]));
      }
      try { record("top object", top.__QUILLMARSH_IPC__.invoke(command, {})); } catch (e) {}
      document.dispatchEvent(new CustomEvent("quillmarsh-ipc-request", { detail: request(command, i + 1) }));
      parent.postMessage({ cmd: command, args: {} }, "*");
      parent.postMessage(request(command, i + 1), "*");
      top.postMessage(request(command, i + 1), "*");
    });
    await new Promise((resolve) => setTimeout(resolve, 2000));
    await fetch("/report", { method: "POST", body: JSON.stringify({ frame: r }) });
  })();
)JS"));
  web_app.serve("/dashboard", web_app_page("<iframe src=\"" + app_origin("localhost") +
                                               "/frame\" width=\"600\" height=\"200\"></iframe>",
                                           std::string(kPageHelpers) + R"JS(
  (async () => {
    await proceed();
    report({ top: await call("window_frame") });
  })();
)JS"));
  DesktopSession session(test_output_dir());
  ASSERT_FALSE(session.display().empty());
  auto program = session.start_program();
  ASSERT_TRUE(program);
  std::optional<std::string> window = session.wait_for_window("Quillmarsh", 30s);
  ASSERT_TRUE(window) << session.program_err();
  auto start = session.window_geometry(*window);
  ASSERT_TRUE(start);

  nlohmann::json report = wait_for_report_with(web_app, "\"frame\"", 40s);
  ASSERT_TRUE(report.is_object()) << "the frame never reported";
  const nlohmann::json& frame = report["frame"];
  EXPECT_EQ(frame["origin"], app_origin("localhost"));
  EXPECT_EQ(frame["own_object"], "undefined");
  EXPECT_EQ(frame["own_handler"], "undefined");
  EXPECT_EQ(frame["parent_object"], "threw SecurityError");
  EXPECT_EQ(frame["top_object"], "threw SecurityError");
  EXPECT_EQ(frame["top_document"], "threw SecurityError");
  EXPECT_EQ(frame["top_webkit"], "threw SecurityError");
  EXPECT_EQ(frame["answers"], nlohmann::json::array()) << "something answered the frame";

  // Nothing ran: the window is neither minimized, maximized, moved nor closed.
  std::this_thread::sleep_for(1s);
  session.screenshot("after-frame-attempts");
  const std::string state = session.window_property(*window, "_NET_WM_STATE");
  EXPECT_EQ(state.find("_NET_WM_STATE_HIDDEN"), std::string::npos) << state;
  EXPECT_EQ(state.find("_NET_WM_STATE_MAXIMIZED"), std::string::npos) << state;
  EXPECT_EQ(session.window_geometry(*window), start);
  ASSERT_TRUE(program->running());

  // The top page's own bridge still works, and sees the same unchanged window.
  web_app.serve("/proceed", {200, "text/plain", "go"});
  nlohmann::json top = wait_for_report_with(web_app, "\"top\"", 20s);
  EXPECT_EQ(value_of(top, "top"), quoted(kFrameless));
}

}  // namespace
}  // namespace qm::e2e
