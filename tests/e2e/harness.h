// The end-to-end test harness: a virtual display with a window manager, a private D-Bus session
// bus, a temporary home, a fake web-app server, and the program under test. Every wait is bounded
// and fails with a message that says what did not happen.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's display connection, left undeclared here for the macros of its header

namespace qm::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The port on 127.0.0.1 where the test build of the program looks for the web app.
inline constexpr unsigned kWebAppPort = QM_E2E_APP_PORT;

// The web app's origin as the test build of the program knows it, or the same server under another
// host name (another origin).
std::string app_origin(const std::string& host = "127.0.0.1");

// Checks `done` every 100 ms until it holds or the deadline passes; answers whether it held.
template <class Predicate>
bool wait_until(std::chrono::milliseconds timeout, Predicate done) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// A child process in a process group of its own, with its output in files.
class ChildProcess {
 public:
  // Starts `argv` with exactly `env`. Output goes to `stdout_path`/`stderr_path` (or /dev/null).
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             const std::filesystem::path& stdout_path = {},
                                             const std::filesystem::path& stderr_path = {},
                                             std::optional<int> pass_fd = std::nullopt);
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The wait status once the process has ended, or nothing when it still runs at the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  // SIGTERM to the whole group, then SIGKILL after a grace period; reaps the process.
  void stop(std::chrono::milliseconds grace = 3s);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Output and status of a short command run to its end within a deadline.
struct CommandResult {
  std::optional<int> status;  // nothing when the deadline passed (the command was killed)
  std::string out;
};
CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds timeout = 10s);

// A D-Bus session bus for tests, with its configuration, its socket and the one folder of services it
// may start in `folder`: a desktop's session bus, except that of the machine's services it starts only
// the accessibility bus (which the dialog tests read), so every other peer on it is one that a test
// started. Its output goes to `log`. Nothing (and a failure reported) when it does not start in 15 s.
struct TestBus {
  std::unique_ptr<ChildProcess> daemon;
  std::string address;
};
std::optional<TestBus> start_test_bus(const std::filesystem::path& folder,
                                      const std::vector<std::string>& env,
                                      const std::filesystem::path& log = {});

// Waits up to `timeout` for every process other than this one whose environment holds `entry` (such as
// "HOME=/tmp/qm-e2e-…") to end. Those still running then are reported as a failure of the test, named
// `owner` in the message, and killed.
void expect_no_process_left(const std::string& entry, const std::string& owner,
                            std::chrono::milliseconds timeout = 15s);

// One request the fake web app received.
struct ReceivedRequest {
  std::string method;
  std::string path;   // path only
  std::string query;  // without "?"; empty when none
  std::string body;
  std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// The welcome page's reachability probe: HEAD /favicon.ico?online=<milliseconds since the epoch>.
bool is_probe(const ReceivedRequest& request);

struct CannedResponse {
  unsigned status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
};

// The web app's stand-in on 127.0.0.1:<port>, on its own thread and main context. Unknown paths
// answer 404; "POST /report" records its body as a report and answers 204. Port 0 takes a free port
// (for a server of another origin); port() tells which.
class FakeWebApp {
 public:
  explicit FakeWebApp(unsigned port = kWebAppPort);
  ~FakeWebApp();

  unsigned port() const;

  void serve(const std::string& path, CannedResponse response);
  // Serves `response` as a slow transfer: its headers, full length included, sent at once, and its
  // body in pieces of `piece_bytes`, one every `interval` (the first after one `interval`).
  void serve_slowly(const std::string& path, CannedResponse response, std::size_t piece_bytes,
                    std::chrono::milliseconds interval);
  // Holds every answer to `path`, status line and headers included, from now until release(path), and
  // each at most `limit` after it came.
  void hold(const std::string& path, std::chrono::milliseconds limit);
  // Sends the answers held for `path`; later requests for it are answered at once.
  void release(const std::string& path);
  std::vector<ReceivedRequest> requests() const;
  // The first request (received before or during the wait) that `match` accepts.
  std::optional<ReceivedRequest> wait_for_request(const std::function<bool(const ReceivedRequest&)>& match,
                                                  std::chrono::milliseconds timeout);
  std::optional<std::string> wait_for_report(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A non-blocking listening socket on 127.0.0.1:`port` (address reuse on, so a port that a previous
// test left in TIME_WAIT can be taken again), or -1 after reporting the failure to the test.
int listen_on_loopback(unsigned port);

// Holds the web app's port without serving it, so that no other server takes it meanwhile, and
// counts the connections made to it. `kSilent` keeps each connection open and never answers: every
// probe of the welcome page hangs until the page gives up on it. `kRefusing` resets each connection
// as soon as it is accepted: every probe fails at once.
class UnservedWebApp {
 public:
  enum class Mode { kSilent, kRefusing };
  explicit UnservedWebApp(Mode mode, unsigned port = kWebAppPort);
  ~UnservedWebApp();
  UnservedWebApp(const UnservedWebApp&) = delete;
  UnservedWebApp& operator=(const UnservedWebApp&) = delete;

  bool listening() const { return fd_ >= 0; }
  // Whether `count` connections have been made by the deadline.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

// Watches, from its creation on, for one type of client message that a client sends to the root
// window of `display`: a request to the window manager, such as "_NET_WM_MOVERESIZE" when a window
// asks to be moved with the pointer.
class RootMessageWatch {
 public:
  RootMessageWatch(const std::string& display, const char* type);
  ~RootMessageWatch();
  RootMessageWatch(const RootMessageWatch&) = delete;
  RootMessageWatch& operator=(const RootMessageWatch&) = delete;

  // Whether such a message has come, before or during the wait.
  bool wait(std::chrono::milliseconds timeout);
  // How many such messages have come so far about the window `window_id` (decimal, as above).
  std::size_t count(const std::string& window_id);

 private:
  // Reads the messages that have come meanwhile.
  void read_pending();

  ::_XDisplay* connection_ = nullptr;
  unsigned long type_ = 0;
  std::vector<unsigned long> windows_;  // the window of each message, in the order they came
};

// Xvfb + openbox + a session bus + a temporary home; the environment the program runs with. Every
// process started in the session carries its home in its environment; when the session ends, none
// may outlive it (see expect_no_process_left).
class DesktopSession {
 public:
  // `output_dir` receives screenshots and the logs of the session's processes.
  explicit DesktopSession(std::filesystem::path output_dir);
  ~DesktopSession();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }
  // What the program under test has written to standard error so far.
  std::string program_err() const;
  const std::string& display() const { return display_; }
  // The environment for programs in this session (and only this).
  std::vector<std::string> environment() const;
  // The same without any display, for start-up failures.
  std::vector<std::string> environment_without_display() const;

  // Starts the program under test with `args`; its output goes to the output folder.
  std::unique_ptr<ChildProcess> start_program(const std::vector<std::string>& args = {});

  // The id of a mapped top-level window whose title is exactly `title`.
  std::optional<std::string> wait_for_window(const std::string& title, std::chrono::milliseconds timeout);
  // The value text of an X property of a window ("" when it is not set).
  std::string window_property(const std::string& window_id, const std::string& property);
  // Geometry as xdotool reports it: {x, y, width, height}.
  std::optional<std::array<int, 4>> window_geometry(const std::string& window_id);
  // The id of the window the window manager reports as active (_NET_ACTIVE_WINDOW), in decimal like
  // the ids above; nothing when none is.
  std::optional<std::string> active_window();
  // Whether the window's _NET_WM_STATE lists `state` (for example "_NET_WM_STATE_HIDDEN").
  bool has_wm_state(const std::string& window_id, const std::string& state);

  // Requests to the window manager, as a user's clicks on its controls would make them. Each answers
  // whether the request could be sent; what the window manager does with it is for the caller to wait
  // for. `close_window` is the close button (_NET_CLOSE_WINDOW): the client is asked, not killed.
  bool close_window(const std::string& window_id);
  bool maximize_window(const std::string& window_id);

  // Saves a screenshot of the whole screen as <output_dir>/<name>.png and returns its path.
  std::filesystem::path screenshot(const std::string& name);

 private:
  std::filesystem::path output_dir_;
  std::filesystem::path home_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::optional<TestBus> bus_;
};

// The output folder of the running test: <build>/test-output/<suite>.<test>/ (created empty).
std::filesystem::path test_output_dir();

// The program under test.
std::string program_path();

// The text of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

}  // namespace qm::e2e
