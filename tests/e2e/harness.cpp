/*
 * Runs the outside world of the end-to-end tests: child processes started by fork and exec in
 * process groups of their own, private D-Bus daemons, an Xvfb display with openbox, a libsoup web
 * server on its own thread and main context, and a bare loopback listener that never answers.
 * DesktopSession ties these together: it makes a temporary home, then starts the display, the bus
 * and the window manager, each with an environment built from the ones before, and stops them in
 * reverse order before checking that no process carrying its HOME is left. FakeWebApp keeps routes
 * and recorded requests in a State shared under a mutex, while held and trickled answers live on
 * the server thread only.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

// Last: Xlib defines macros (None, Status, Bool) that would clash with the headers above.
#include <X11/Xlib.h>

namespace qm::e2e {
namespace {

// argv/envp arrays built before fork: nothing may allocate between fork and exec.
struct CStrings {
  // The pointers borrow from `items`, which must outlive this object and stay unchanged until
  // exec.
  explicit CStrings(const std::vector<std::string>& items) {
    for (const auto& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<char*> pointers;
};

// An empty path sends the output to /dev/null; O_CLOEXEC keeps these descriptors out of other
// children, while the copies dup2 makes at 1 and 2 in the child lose the flag.
int open_output(const std::filesystem::path& path) {
  if (path.empty()) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Reads one line from `fd` within the deadline.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  auto deadline = Clock::now() + timeout;
  // Reads one byte at a time so nothing after the newline is taken out of the pipe.
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The wait is never 0 ms, which would spin without waiting in the last fraction of a
    // millisecond; timeouts and errors just go round the loop until the deadline.
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // End of file (the writer closed its end before a newline) or a read error gives nothing, and
    // any partial text is dropped.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return text;
    text += c;
  }
  return std::nullopt;
}

// In a child between fork and exec: it is killed when the test process ends, however that ends (a
// crash, or a kill by the test runner at its deadline), so no display, bus or program outlives it.
// The signal follows the thread that forked, so children are started from the test's own thread only.
void die_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
}

}  // namespace

// ChildProcess ----------------------------------------------------------------------------------

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env,
                                                  const std::filesystem::path& stdout_path,
                                                  const std::filesystem::path& stderr_path,
                                                  std::optional<int> pass_fd) {
  // Built before fork, as the note on CStrings requires.
  CStrings args(argv);
  CStrings envp(env);
  // Opened in the parent so that the parent can close its copies below; a failed open gives -1,
  // and dup2 of -1 fails and leaves the child's output where it was.
  int out = open_output(stdout_path);
  int err = open_output(stderr_path);
  // Taken before fork so the child can compare it with getppid in die_with_parent.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // setpgid makes the child the leader of its own group, so stop() can signal it and everything
    // it starts with kill(-pid).
    die_with_parent(parent);
    ::setpgid(0, 0);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    if (pass_fd) {
      // The descriptor handed on as 3 must stay open across exec; dup2 onto itself would keep the
      // close-on-exec flag.
      if (*pass_fd == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(*pass_fd, 3);
      }
    }
    ::execvpe(args.pointers[0], args.pointers.data(), envp.pointers.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  // When fork failed nothing was started and the caller gets null.
  if (pid < 0) return nullptr;
  ::setpgid(pid, pid);  // also from here, so the group exists before we might signal it
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  return child;
}

// Dropping the object stops the whole group, so a test that lets go of the pointer leaves no child
// running.
ChildProcess::~ChildProcess() { stop(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // Once the child is reaped its status is kept here, since waitpid would no longer find the pid.
  if (status_) return status_;
  wait_until(timeout, [&] {
    int status = 0;
    // WNOHANG lets wait_until poll without blocking past its deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  });
  return status_;
}

// A zero wait polls once: true until the child has been reaped, and a child that has just ended is
// reaped by the call.
bool ChildProcess::running() { return !wait(0ms).has_value(); }

void ChildProcess::stop(std::chrono::milliseconds grace) {
  // pid_ <= 0 means already stopped, so a second call, or the destructor after an explicit stop,
  // does nothing.
  if (pid_ <= 0) return;
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(-pid_, SIGKILL);
      // A further 5 s for the reap after SIGKILL, so the child does not stay a zombie.
      wait(5s);
    }
  }
  // Whatever the process left in its group (helpers it started) goes too.
  ::kill(-pid_, SIGKILL);
  // Marks the object stopped; status_ stays for later calls to wait.
  pid_ = -1;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds timeout) {
  int pipe_fds[2];
  // Close-on-exec on both ends: only the child's dup2 copy survives exec, so end of file comes
  // once the command and whatever inherited its stdout have closed it.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  CStrings args(argv);
  CStrings envp(env);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    die_with_parent(parent);
    ::setpgid(0, 0);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    // stdin and stderr both go to /dev/null; only stdout is captured.
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execvpe(args.pointers[0], args.pointers.data(), envp.pointers.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  CommandResult result;
  auto deadline = Clock::now() + timeout;
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    // 100 ms slices let the loop notice the deadline while the child writes nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    // End of file: every holder of the write end has closed it.
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // After a failed fork the read loop saw end of file at once, since the parent had closed the
  // only write end.
  if (pid < 0) return result;
  int status = 0;
  // The reap gets only what is left of the same deadline, clamped so an already spent budget is
  // never negative.
  bool ended = wait_until(
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), 0ms),
      [&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  // Only a reaped child gives a status; otherwise its group is killed, the child is reaped with a
  // blocking waitpid, and result.status stays empty.
  if (ended) {
    result.status = status;
  } else {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return result;
}

// Test buses -------------------------------------------------------------------------------------

namespace {

// The machine's session services that a test bus may start: only the accessibility bus, whose
// launcher GTK and the dialog reader ask the session bus for.
constexpr const char* kStartableServices[] = {"org.a11y.Bus.service"};

// A session bus configuration as the machine's own (session type, credentials over the socket,
// everyone may own and call anything, the same generous limits), without the standard service
// folders: a desktop's notification server or any other installed service is never started on it.
constexpr const char* kTestBusConfiguration = R"XML(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>LISTEN</listen>
  <auth>EXTERNAL</auth>
  <servicedir>SERVICES</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
)XML";

// Escapes the three characters that would break XML element text, so a folder name with & or <
// still gives a valid configuration; quotes need no escaping outside attributes.
std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces the first occurrence only; LISTEN and SERVICES each appear once in the configuration,
// as element text.
void replace_once(std::string& text, const std::string& placeholder, const std::string& value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

// Copies the machine's files of the services a test bus may start into `services`, from the folders
// where a session bus looks for them.
void copy_startable_services(const std::filesystem::path& services) {
  // An unset or empty XDG_DATA_DIRS falls back to the default list of the base-directory
  // specification.
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream folders(data_dirs != nullptr && *data_dirs != '\0' ? data_dirs
                                                                        : "/usr/local/share:/usr/share");
  std::vector<std::filesystem::path> candidates;
  // Empty entries, from "::" or a trailing colon, are skipped.
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty()) candidates.push_back(std::filesystem::path(folder) / "dbus-1/services");
  }
  for (const char* name : kStartableServices) {
    for (const auto& folder : candidates) {
      std::error_code failed;
      // The first folder that holds the file wins; copy_file without options fails rather than
      // overwrite, and a service found in no folder is simply not there.
      if (std::filesystem::copy_file(folder / name, services / name, failed)) break;
    }
  }
}

// The entries of /proc/<pid>/<file>, a list of NUL-terminated texts ("" when it cannot be read).
std::vector<std::string> proc_entries(const std::filesystem::path& process, const char* file) {
  // A missing or unreadable file leaves the stream failed and the list empty.
  std::vector<std::string> entries;
  std::ifstream in(process / file, std::ios::binary);
  // getline with NUL as its delimiter splits the list into its entries.
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

}  // namespace

std::optional<TestBus> start_test_bus(const std::filesystem::path& folder,
                                      const std::vector<std::string>& env, const std::filesystem::path& log) {
  const std::filesystem::path services = folder / "services";
  std::error_code failed;
  // create_directories makes `folder` itself as well, when it does not exist.
  std::filesystem::create_directories(services, failed);
  if (failed) {
    ADD_FAILURE() << "cannot make " << services << ": " << failed.message();
    return std::nullopt;
  }
  copy_startable_services(services);
  // The folder goes into a D-Bus address, where characters outside a small set must be %-escaped
  // (a space becomes %20), and then into XML, so it is escaped twice, in that order.
  gchar* escaped = g_dbus_address_escape_value(folder.c_str());
  std::string configuration = kTestBusConfiguration;
  // unix:dir makes the daemon create a socket with a random name in the folder, which is why the
  // address is read back from the daemon rather than built here.
  replace_once(configuration, "LISTEN", xml_text(std::string("unix:dir=") + escaped));
  replace_once(configuration, "SERVICES", xml_text(services.string()));
  g_free(escaped);
  const std::filesystem::path configuration_file = folder / "session.conf";
  if (!(std::ofstream(configuration_file) << configuration)) {
    ADD_FAILURE() << "cannot write " << configuration_file;
    return std::nullopt;
  }

  // The daemon prints its address on descriptor 3, which ChildProcess::start makes of the write
  // end of this pipe.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return std::nullopt;
  }
  TestBus bus;
  bus.daemon = ChildProcess::start(
      {"dbus-daemon", "--config-file=" + configuration_file.string(), "--nofork", "--print-address=3"}, env,
      {}, log, fds[1]);
  ::close(fds[1]);
  // Our copy of the write end is closed first, so the read sees end of file if the daemon ends
  // before printing.
  std::optional<std::string> address = read_line(fds[0], 15s);
  ::close(fds[0]);
  // A daemon that started but printed no address is in bus.daemon, which is destroyed on return
  // and so stopped.
  if (!bus.daemon || !address || address->empty()) {
    ADD_FAILURE() << "dbus-daemon did not report its address within 15 s"
                  << (log.empty() ? std::string() : " (see " + log.string() + ")");
    return std::nullopt;
  }
  bus.address = *address;
  return bus;
}

// Scans /proc for processes whose environment holds exactly `entry` (e.g.
// HOME=/tmp/qm-e2e-abc123), waits up to `timeout` for them to end, and kills and reports any that
// remain.
void expect_no_process_left(const std::string& entry, const std::string& owner,
                            std::chrono::milliseconds timeout) {
  const auto left = [&] {
    std::map<pid_t, std::string> found;
    std::error_code failed;
    // The error_code form turns an unreadable /proc into an empty scan rather than an exception.
    for (const auto& process : std::filesystem::directory_iterator("/proc", failed)) {
      const std::string name = process.path().filename().string();
      // Only the all-digit entries are processes; entries such as self or sys are skipped.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      // The test process is never counted or killed, whatever its environment holds.
      if (pid == ::getpid()) continue;
      // A process that has ended but is not reaped yet shows an empty environment.
      const std::vector<std::string> environment = proc_entries(process.path(), "environ");
      // The whole NAME=value entry must match, so HOME=/tmp/a does not match HOME=/tmp/ab.
      if (std::find(environment.begin(), environment.end(), entry) == environment.end()) continue;
      std::string command;
      // The NUL-separated arguments are joined with spaces for the report.
      for (const std::string& argument : proc_entries(process.path(), "cmdline")) {
        command += (command.empty() ? "" : " ") + argument;
      }
      found[pid] = command;
    }
    return found;
  };
  std::map<pid_t, std::string> survivors;
  // survivors keeps the last scan, so the report and the kills cover the processes still seen at
  // the deadline.
  if (wait_until(timeout, [&] { return (survivors = left()).empty(); })) return;
  std::string listed;
  for (const auto& [pid, command] : survivors) {
    listed += "\n  " + std::to_string(pid) + ": " + command;
    ::kill(pid, SIGKILL);
  }
  ADD_FAILURE() << owner << " left processes behind (killed now):" << listed;
}

// FakeWebApp ------------------------------------------------------------------------------------

// How a slowly served path sends its body.
struct Pace {
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds interval{0};
};

// Shared by the test thread and the server thread: the fields up to holds are guarded by mutex,
// held is used on the server thread only, and context and loop are made and freed by the test
// thread around the server thread's life.
struct FakeWebApp::State {
  // Set to the port asked for, then to the port actually bound, which differs when 0 asks for any
  // free port.
  unsigned port = 0;
  mutable std::mutex mutex;
  // Notified after each recorded request, for wait_for_request and wait_for_report.
  std::condition_variable changed;
  std::map<std::string, CannedResponse> routes;
  std::map<std::string, Pace> paces;
  std::vector<ReceivedRequest> requests;
  std::vector<std::string> reports;
  // The paths whose answers are held, each with the longest time an answer may be held.
  std::map<std::string, std::chrono::milliseconds> holds;
  // The answers held back, each with a reference to its message (the server's thread only).
  struct Held {
    SoupServerMessage* message = nullptr;
    std::string path;
    gulong finished_handler = 0;
    // Set when libsoup finishes the message early (the client went away), so it is released
    // without being unpaused.
    bool finished = false;
  };
  std::vector<std::unique_ptr<Held>> held;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
};

namespace {

// A response body on its way out a piece at a time, from a timer on the server's context. It holds a
// reference to its message, and stops when the message is finished (the client went away).
struct Trickle {
  // Owned by its timer source: free_trickle deletes it when the source is removed.
  SoupServerMessage* message = nullptr;
  gulong finished_handler = 0;
  std::string body;
  // Bytes of body appended so far, from 0 up to body.size().
  std::size_t sent = 0;
  // At least 1, so every tick makes progress.
  std::size_t piece_bytes = 0;
  bool finished = false;
};

void on_trickle_finished(SoupServerMessage*, gpointer data) { static_cast<Trickle*>(data)->finished = true; }

// Each tick appends the next piece and completes the body on the last one: a 150 KiB body in 64
// KiB pieces goes out as 64, 64 and 22 KiB on three ticks, and an empty body is completed on the
// first tick.
gboolean send_next_piece(gpointer data) {
  auto* trickle = static_cast<Trickle*>(data);
  if (trickle->finished) return G_SOURCE_REMOVE;
  SoupMessageBody* body = soup_server_message_get_response_body(trickle->message);
  const std::size_t size = std::min(trickle->piece_bytes, trickle->body.size() - trickle->sent);
  soup_message_body_append(body, SOUP_MEMORY_COPY, trickle->body.data() + trickle->sent, size);
  trickle->sent += size;
  const bool all_sent = trickle->sent == trickle->body.size();
  if (all_sent) soup_message_body_complete(body);
  // Wakes the message so the server writes the piece just appended.
  soup_server_message_unpause(trickle->message);
  return all_sent ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Runs when the timer source is removed, after the last piece or once the message finished; the
// handler goes first so a later "finished" signal never reaches the deleted Trickle.
void free_trickle(gpointer data) {
  auto* trickle = static_cast<Trickle*>(data);
  g_signal_handler_disconnect(trickle->message, trickle->finished_handler);
  g_object_unref(trickle->message);
  delete trickle;
}

// Answers `message` with `answer`, its body in pieces as `pace` says.
void respond_slowly(SoupServerMessage* message, const CannedResponse& answer, const Pace& pace) {
  soup_server_message_set_status(message, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_set_content_type(headers, answer.content_type.c_str(), nullptr);
  // The full length is announced up front, so a client can tell a complete body from one cut
  // short.
  soup_message_headers_set_content_length(headers, static_cast<goffset>(answer.body.size()));
  // Pieces once written are let go of. The message is not paused here: the status line and the
  // headers go out at once, and the server then waits for the first piece.
  soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
  // The reference keeps the message alive while timer ticks still use it; free_trickle drops it.
  auto* trickle = new Trickle{SOUP_SERVER_MESSAGE(g_object_ref(message)), 0,    answer.body, 0,
                              std::max<std::size_t>(pace.piece_bytes, 1), false};
  trickle->finished_handler = g_signal_connect(message, "finished", G_CALLBACK(on_trickle_finished), trickle);
  // The first piece goes after one interval, and one more each interval after that.
  GSource* timer = g_timeout_source_new(static_cast<guint>(pace.interval.count()));
  g_source_set_callback(timer, send_next_piece, trickle, free_trickle);
  // Attached to the server thread's default context, the one handle_request runs on.
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);
}

void on_held_finished(SoupServerMessage*, gpointer data) {
  static_cast<FakeWebApp::State::Held*>(data)->finished = true;
}

// Sends the answers held for `path` (all of them when `path` is null); on the server's thread.
void send_held(FakeWebApp::State& state, const std::string* path) {
  auto& held = state.held;
  for (auto it = held.begin(); it != held.end();) {
    if (path != nullptr && (*it)->path != *path) {
      ++it;
      continue;
    }
    // The handler goes before the unref so on_held_finished never touches a freed Held.
    g_signal_handler_disconnect((*it)->message, (*it)->finished_handler);
    // A finished message is only released, never unpaused.
    if (!(*it)->finished) soup_server_message_unpause((*it)->message);
    g_object_unref((*it)->message);
    it = held.erase(it);
  }
}

// Owned by its source; free_held_path deletes it.
struct HeldPath {
  FakeWebApp::State* state;
  std::string path;
};

gboolean send_held_path(gpointer data) {
  auto* held = static_cast<HeldPath*>(data);
  // Sends every answer held for the path, so the timer of the first held request also lets go of
  // later ones on the same path, and their own timers then find nothing.
  send_held(*held->state, &held->path);
  return G_SOURCE_REMOVE;
}

void free_held_path(gpointer data) { delete static_cast<HeldPath*>(data); }

// Keeps `message` from being answered until send_held() lets it go, or `limit` has passed.
void hold_answer(FakeWebApp::State& state, SoupServerMessage* message, const std::string& path,
                 std::chrono::milliseconds limit) {
  auto held = std::make_unique<FakeWebApp::State::Held>();
  held->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  held->path = path;
  held->finished_handler = g_signal_connect(message, "finished", G_CALLBACK(on_held_finished), held.get());
  // Paused before handle_request sets the response, so libsoup does not send it when the handler
  // returns; the response set afterwards goes out on unpause.
  soup_server_message_pause(message);
  state.held.push_back(std::move(held));
  // The limit is the fallback: release() or the end of the loop may send the answer sooner.
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, send_held_path, new HeldPath{&state, path}, free_held_path);
  g_source_attach(timer, g_main_context_get_thread_default());
  g_source_unref(timer);
}

// Runs on the server thread for every path: it records the request and picks an answer under the
// lock, then acts on the answer outside it.
void handle_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  auto& state = *static_cast<FakeWebApp::State*>(data);
  ReceivedRequest request;
  request.method = soup_server_message_get_method(message);
  request.path = path != nullptr ? path : "";
  // The query is kept without its "?", and stays empty when there is none.
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) request.query = query;
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  if (body != nullptr && body->data != nullptr)
    request.body.assign(body->data, static_cast<std::size_t>(body->length));

  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  // Set before any answer is chosen, so every response, 404 and held ones included, allows any
  // origin and is never cached.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Cache-Control", "no-store");

  std::optional<CannedResponse> answer;
  std::optional<Pace> pace;
  std::optional<std::chrono::milliseconds> hold;
  {
    std::lock_guard lock(state.mutex);
    // POST /report is always accepted and recorded, whatever routes are set.
    if (request.method == "POST" && request.path == "/report") {
      state.reports.push_back(request.body);
      answer = CannedResponse{204, "text/plain", ""};
    } else if (auto it = state.routes.find(request.path); it != state.routes.end()) {
      answer = it->second;
      // A pace only counts for a path that has a route.
      if (auto paced = state.paces.find(request.path); paced != state.paces.end()) pace = paced->second;
    }
    // A hold applies to any path, even one answered with 404 or /report.
    if (auto held = state.holds.find(request.path); held != state.holds.end()) hold = held->second;
    // Recorded in arrival order, before any answer is sent.
    state.requests.push_back(request);
  }
  // Notified after the lock is released, so waiters do not wake only to block on the mutex.
  state.changed.notify_all();
  // Holding pauses the message first; the answer set below then waits for its release.
  if (hold) hold_answer(state, message, request.path, *hold);
  if (answer && pace) {
    respond_slowly(message, *answer, *pace);
    return;
  }
  if (!answer) answer = CannedResponse{404, "text/plain", "not found"};
  soup_server_message_set_status(message, answer->status, nullptr);
  // SOUP_MEMORY_COPY copies the body, so the local answer may go when the handler returns.
  soup_server_message_set_response(message, answer->content_type.c_str(), SOUP_MEMORY_COPY,
                                   answer->body.data(), answer->body.size());
}

}  // namespace

FakeWebApp::FakeWebApp(unsigned port) : state_(std::make_shared<State>()) {
  state_->port = port;
  // The loop exists before the thread does, so that the destructor can always ask it to quit: a quit
  // queued before the loop runs is dispatched as soon as it does.
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  std::promise<std::string> started;
  auto started_future = started.get_future();
  // The thread shares ownership of State, so the pointers into it handed to libsoup stay valid
  // until the thread ends.
  thread_ = std::thread([state = state_, started = std::move(started)]() mutable {
    // As the thread's default context, it is the one soup_server_listen and the timers of
    // respond_slowly and hold_answer attach to.
    g_main_context_push_thread_default(state->context);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, handle_request, state.get(), nullptr);
    GInetAddress* address = g_inet_address_new_from_string("127.0.0.1");
    GSocketAddress* socket_address = g_inet_socket_address_new(address, static_cast<guint16>(state->port));
    GError* error = nullptr;
    // With port 0 the system picks a free port, which is read back below.
    bool listening = soup_server_listen(server, socket_address, SoupServerListenOptions(0), &error);
    g_object_unref(socket_address);
    g_object_unref(address);
    if (!listening) {
      // The promise gets a value on both paths, so the constructor's wait ends as soon as the
      // outcome is known.
      started.set_value(error != nullptr ? error->message : "listen failed");
      g_clear_error(&error);
    } else {
      GSList* uris = soup_server_get_uris(server);
      if (uris != nullptr)
        state->port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      started.set_value("");
      // Runs until the destructor's quit is dispatched.
      g_main_loop_run(state->loop);
      // Answers still held when the loop ends are let go, and their references dropped.
      send_held(*state, nullptr);
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_pop_thread_default(state->context);
  });
  // On a timeout the thread is left running; the destructor still quits the loop and joins it.
  if (started_future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the fake web app did not start within 10 s";
    return;
  }
  std::string failure = started_future.get();
  if (!failure.empty())
    ADD_FAILURE() << "the fake web app cannot listen on 127.0.0.1:" << port << ": " << failure;
}

FakeWebApp::~FakeWebApp() {
  // The context is owned by the server thread, so the quit is queued there and runs on that
  // thread; if listening failed, the thread has already returned without running the loop and the
  // join still ends.
  g_main_context_invoke(
      state_->context,
      +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  if (thread_.joinable()) thread_.join();
  // Freed only after the join, so the thread never uses a freed loop or context.
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

// Read without the lock; the server thread writes it before it sets the promise the constructor
// waits on.
unsigned FakeWebApp::port() const { return state_->port; }

// Replaces any earlier answer for the path and drops its pace, so a path once served slowly is
// served at once again.
void FakeWebApp::serve(const std::string& path, CannedResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(response);
  state_->paces.erase(path);
}

void FakeWebApp::serve_slowly(const std::string& path, CannedResponse response, std::size_t piece_bytes,
                              std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(response);
  state_->paces[path] = Pace{piece_bytes, interval};
}

// Applies to requests that arrive from now on; answers already held keep the limit they were held
// with.
void FakeWebApp::hold(const std::string& path, std::chrono::milliseconds limit) {
  std::lock_guard lock(state_->mutex);
  state_->holds[path] = limit;
}

// The hold is dropped under the lock first, then the answers already held are sent on the server
// thread, where alone held is used.
void FakeWebApp::release(const std::string& path) {
  {
    std::lock_guard lock(state_->mutex);
    state_->holds.erase(path);
  }
  g_main_context_invoke_full(state_->context, G_PRIORITY_DEFAULT, send_held_path,
                             new HeldPath{state_.get(), path}, free_held_path);
}

std::vector<ReceivedRequest> FakeWebApp::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::optional<ReceivedRequest> FakeWebApp::wait_for_request(
    const std::function<bool(const ReceivedRequest&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  std::optional<ReceivedRequest> found;
  // The predicate looks at all requests so far, at once and after each notify, so a request that
  // came before the call is found too; `match` runs with the mutex held.
  state_->changed.wait_for(lock, timeout, [&] {
    for (const auto& request : state_->requests) {
      if (match(request)) {
        found = request;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::string> FakeWebApp::wait_for_report(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Returns the first report ever received, not the latest.
  if (!state_->changed.wait_for(lock, timeout, [&] { return !state_->reports.empty(); })) return std::nullopt;
  return state_->reports.front();
}

// UnservedWebApp --------------------------------------------------------------------------------

int listen_on_loopback(unsigned port) {
  // Non-blocking, so accept4 returns with an error rather than blocking the thread when no
  // connection is waiting.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port and address go into the socket address in network byte order.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The previous test's connections may leave the port in TIME_WAIT; reusing it is safe here.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // The backlog of 64 lets connections queue up while the thread is between polls.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Accepts connections and either keeps them open without a word (kSilent) or resets each at once;
// no HTTP answer is ever sent.
UnservedWebApp::UnservedWebApp(Mode mode, unsigned port) {
  fd_ = listen_on_loopback(port);
  if (fd_ < 0) return;
  thread_ = std::thread([this, mode] {
    std::vector<int> held;
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // 100 ms slices let the loop see stopping_ soon after the destructor sets it.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      // Silent connections stay open until the thread ends, so a client waits on them until the
      // object goes.
      if (mode == Mode::kSilent) {
        held.push_back(connection);
        continue;
      }
      // Lingering for no time makes close() send a reset: the client sees the connection fail.
      const linger reset{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(connection);
    }
    for (int connection : held) ::close(connection);
  });
}

UnservedWebApp::~UnservedWebApp() {
  // The thread is joined before fd_ is closed, so it never polls a closed descriptor.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool UnservedWebApp::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) {
  return wait_until(timeout, [&] { return connections_ >= count; });
}

// DesktopSession --------------------------------------------------------------------------------

DesktopSession::DesktopSession(std::filesystem::path output_dir) : output_dir_(std::move(output_dir)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-e2e-XXXXXX").string();
  // mkdtemp fills in the six X; on failure home_ stays empty and the destructor does no cleanup.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary home: " << std::strerror(errno);
    return;
  }
  home_ = pattern;
  for (const char* dir : {".config", ".local/share", ".cache", "Downloads", "Desktop"}) {
    std::filesystem::create_directories(home_ / dir);
  }
  // XDG_RUNTIME_DIR must be private to its user, hence mode 0700.
  std::filesystem::create_directories(home_ / "runtime");
  ::chmod((home_ / "runtime").c_str(), 0700);
  // Points the desktop and download folders of the user-dirs file at the temporary home.
  std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                     "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";

  // The display: Xvfb picks a free number and writes it to the descriptor we hand it.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  // Xvfb gets a minimal environment: there is no display yet, and the bus comes after it.
  xvfb_ =
      ChildProcess::start({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                          {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                           "HOME=" + home_.string()},
                          {}, output_dir_ / "xvfb.log", fds[1]);
  ::close(fds[1]);
  // Xvfb writes the display number and a newline, e.g. 99 gives the display ":99".
  std::optional<std::string> number = read_line(fds[0], 15s);
  ::close(fds[0]);
  if (!xvfb_ || !number || number->empty()) {
    ADD_FAILURE() << "Xvfb did not report a display within 15 s (see " << (output_dir_ / "xvfb.log") << ")";
    return;
  }
  display_ = ":" + *number;

  // A private session bus.
  bus_ = start_test_bus(home_ / "session-bus", environment(), output_dir_ / "dbus.log");
  // The bus was started with an environment holding DISPLAY but no bus address, since bus_address_
  // is set only here.
  if (!bus_) return;
  bus_address_ = bus_->address;

  // A window manager, so that maximize, minimize and focus behave as on a desktop. On a machine
  // under heavy load openbox can take well over 15 s to take over the display, and now and then one
  // ends or stalls before it does; a second one is started then, within the same overall bound.
  const auto takes_over = [&] {
    // openbox sets _NET_SUPPORTING_WM_CHECK on the root once it manages the display; xprop then
    // prints a window id, and otherwise that the property is missing.
    return run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, environment(), 5s)
               .out.find("window id") != std::string::npos;
  };
  bool managed = false;
  for (int attempt = 1; attempt <= 2 && !managed; ++attempt) {
    window_manager_.reset();  // a stalled first one is stopped before the second one starts
    window_manager_ = ChildProcess::start({"openbox", "--sm-disable"}, environment(), {},
                                          output_dir_ / ("openbox-" + std::to_string(attempt) + ".log"));
    bool ended = false;
    // A window manager that quits makes the wait return true with ended set, so that attempt
    // counts as failed; the two bounds of 25 and 30 s make the 55 s of the message.
    managed = wait_until(attempt == 1 ? 25s : 30s,
                         [&] {
                           if (window_manager_ && !window_manager_->running()) return ended = true;
                           return takes_over();
                         }) &&
              !ended;
  }
  if (!managed) ADD_FAILURE() << "openbox did not take over the display within 55 s (two tries)";
}

DesktopSession::~DesktopSession() {
  // Stopped in reverse order of starting: the window manager uses the display and the bus, and the
  // bus's services the display.
  window_manager_.reset();
  bus_.reset();
  xvfb_.reset();
  if (!home_.empty()) {
    // The services the bus started went with its process group; a process that left its group (a
    // daemon) is caught here by the home it inherited.
    expect_no_process_left("HOME=" + home_.string(), "the desktop session");
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

std::vector<std::string> DesktopSession::environment() const {
  std::vector<std::string> env = environment_without_display();
  env.push_back("DISPLAY=" + display_);
  return env;
}

// For commands started before a display exists; the bus address is added only once the bus has
// one.
std::vector<std::string> DesktopSession::environment_without_display() const {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "HOME=" + home_.string(),
      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
      "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
      "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(),
      "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
      "GDK_BACKEND=x11",
      // Software drawing: Xvfb has no GPU, and the compositing path only adds noise there.
      "WEBKIT_DISABLE_COMPOSITING_MODE=1",
      // Keeps GTK from starting an accessibility bus in the private session.
      "NO_AT_BRIDGE=1",
  };
  if (!bus_address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return env;
}

std::unique_ptr<ChildProcess> DesktopSession::start_program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::start(argv, environment(), output_dir_ / "program.out", output_dir_ / "program.err");
}

std::optional<std::string> DesktopSession::wait_for_window(const std::string& title,
                                                           std::chrono::milliseconds timeout) {
  std::optional<std::string> id;
  wait_until(timeout, [&] {
    CommandResult found =
        run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, environment(), 5s);
    std::istringstream lines(found.out);
    std::string line;
    if (std::getline(lines, line) && !line.empty()) id = line;
    return id.has_value();
  });
  return id;
}

std::string DesktopSession::window_property(const std::string& window_id, const std::string& property) {
  std::string out = run_command({"xprop", "-id", window_id, property}, environment(), 5s).out;
  // xprop prints "NAME(TYPE) = value"; everything after the first " = " is returned with trailing
  // newlines and spaces cut, and an unset property, with no " = ", gives an empty text.
  std::size_t equals = out.find(" = ");
  if (equals == std::string::npos) return "";
  std::string value = out.substr(equals + 3);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

std::optional<std::array<int, 4>> DesktopSession::window_geometry(const std::string& window_id) {
  std::string out =
      run_command({"xdotool", "getwindowgeometry", "--shell", window_id}, environment(), 5s).out;
  std::array<int, 4> geometry{};
  int found = 0;
  std::istringstream lines(out);
  std::string line;
  // All four of X, Y, WIDTH and HEIGHT must appear in xdotool's shell output; its other lines,
  // such as WINDOW= and SCREEN=, match no key.
  const std::array<std::string, 4> keys = {"X=", "Y=", "WIDTH=", "HEIGHT="};
  while (std::getline(lines, line)) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (line.rfind(keys[i], 0) == 0) {
        geometry[i] = std::atoi(line.c_str() + keys[i].size());
        ++found;
      }
    }
  }
  if (found != 4) return std::nullopt;
  return geometry;
}

std::optional<std::string> DesktopSession::active_window() {
  std::string out = run_command({"xdotool", "getactivewindow"}, environment(), 5s).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Only an all-digit decimal id counts; an error message or empty output gives nothing.
  if (out.empty() || out.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return out;
}

bool DesktopSession::has_wm_state(const std::string& window_id, const std::string& state) {
  // A substring test, so a state whose name is the start of another's also matches when only the
  // longer one is set.
  return window_property(window_id, "_NET_WM_STATE").find(state) != std::string::npos;
}

namespace {

// Sends an EWMH client message about `window_id` to the root window, where the window manager
// listens for it.
bool send_to_window_manager(const std::string& display, const std::string& window_id, const char* type,
                            std::array<long, 5> data) {
  char* end = nullptr;
  // Base 0 takes the 0x-prefixed hexadecimal ids xprop prints as well as xdotool's decimal ones;
  // an empty id or one with trailing text is refused.
  const unsigned long window = std::strtoul(window_id.c_str(), &end, 0);
  if (window_id.empty() || end == nullptr || *end != '\0') return false;
  ::Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, type, False);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  // These are the masks EWMH prescribes for client messages to the root, so the window manager's
  // redirect selection receives the event.
  const bool sent = XSendEvent(connection, DefaultRootWindow(connection), False,
                               SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
  // XSync makes sure the event has reached the server before the connection closes.
  XSync(connection, False);
  XCloseDisplay(connection);
  return sent;
}

}  // namespace

// Opens a connection of its own that records the window of each client message of `type` sent to
// the root, so a test can see what the program asked of the window manager.
RootMessageWatch::RootMessageWatch(const std::string& display, const char* type) {
  connection_ = XOpenDisplay(display.c_str());
  if (connection_ == nullptr) {
    ADD_FAILURE() << "cannot open the display " << display;
    return;
  }
  type_ = XInternAtom(connection_, type, False);
  // Requests to the window manager are sent to the root window for substructure redirection and
  // notification; a client that selects the latter receives a copy.
  XSelectInput(connection_, DefaultRootWindow(connection_), SubstructureNotifyMask);
  // XSync makes the selection take effect before the constructor returns, so no later message is
  // missed.
  XSync(connection_, False);
}

RootMessageWatch::~RootMessageWatch() {
  if (connection_ != nullptr) XCloseDisplay(connection_);
}

void RootMessageWatch::read_pending() {
  // XPending flushes and reads what has arrived without blocking, so only events already there are
  // taken.
  while (XPending(connection_) > 0) {
    XEvent event;
    XNextEvent(connection_, &event);
    if (event.type == ClientMessage && event.xclient.message_type == type_)
      windows_.push_back(event.xclient.window);
  }
}

// Returns as soon as any matching message has been recorded, one from before the call included,
// polling the connection in slices of at most 100 ms.
bool RootMessageWatch::wait(std::chrono::milliseconds timeout) {
  if (connection_ == nullptr) return false;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    read_pending();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (!windows_.empty() || left <= 0) break;
    pollfd p{ConnectionNumber(connection_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
  return !windows_.empty();
}

std::size_t RootMessageWatch::count(const std::string& window_id) {
  if (connection_ == nullptr) return 0;
  read_pending();
  // The id is read as decimal, the form xdotool prints.
  const unsigned long window = std::stoul(window_id);
  return static_cast<std::size_t>(std::count(windows_.begin(), windows_.end(), window));
}

bool DesktopSession::close_window(const std::string& window_id) {
  // Timestamp 0 (none known); source 2: a pager or other direct user action.
  return send_to_window_manager(display_, window_id, "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0});
}

bool DesktopSession::maximize_window(const std::string& window_id) {
  ::Display* connection = XOpenDisplay(display_.c_str());
  if (connection == nullptr) return false;
  // The atoms are interned on a short-lived connection of their own; atoms belong to the server,
  // so their values hold on the connection send_to_window_manager opens.
  const long vertical = static_cast<long>(XInternAtom(connection, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  const long horizontal = static_cast<long>(XInternAtom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  XCloseDisplay(connection);
  // Action 1 adds the two states; source 2 as above.
  return send_to_window_manager(display_, window_id, "_NET_WM_STATE", {1, vertical, horizontal, 2, 0});
}

std::string DesktopSession::program_err() const { return read_file(output_dir_ / "program.err"); }

std::filesystem::path DesktopSession::screenshot(const std::string& name) {
  std::filesystem::path file = output_dir_ / (name + ".png");
  // import -window root captures the whole screen of the session's display.
  CommandResult shot = run_command({"import", "-window", "root", file.string()}, environment(), 20s);
  if (!shot.status || *shot.status != 0) ADD_FAILURE() << "the screenshot " << file << " could not be taken";
  // The file's path is returned even when the capture failed.
  return file;
}

// Helpers ---------------------------------------------------------------------------------------

std::filesystem::path test_output_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Each test gets a folder named Suite.Test, emptied first so files from an earlier run do not
  // remain.
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "unknown";
  std::filesystem::path dir = std::filesystem::path(QM_E2E_OUTPUT_DIR) / name;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string app_origin(const std::string& host) {
  return "http://" + host + ":" + std::to_string(kWebAppPort);
}

bool is_probe(const ReceivedRequest& request) {
  static const std::regex kOnline("online=[0-9]+");
  // regex_match must match the whole query, so online=123 counts and online=123&x=1 does not.
  return request.method == "HEAD" && request.path == "/favicon.ico" &&
         std::regex_match(request.query, kOnline);
}

std::string program_path() { return QM_E2E_PROGRAM; }

std::string read_file(const std::filesystem::path& path) {
  // A missing or unreadable file gives an empty text.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qm::e2e
