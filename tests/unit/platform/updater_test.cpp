// The updater against a local HTTP server on an ephemeral port, with packages signed by the
// minisign tool, installed over a stand-in executable in a temporary folder.
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "platform/async_runtime.h"
#include "required_under_ci.h"

namespace qm::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file in binary mode so package bytes compare exactly. A file that cannot be
// opened gives an empty string rather than an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates before writing, so writing "old program" over a longer package leaves none of the
// package's bytes at the end.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One canned answer of the local server. The body is always sent as application/octet-stream, and
// a Location header is added only when location is non-empty. With no arguments it is an empty
// 200.
struct Route {
  Route(unsigned status = 200, std::string body = "", std::string location = "")
      : status(status), body(std::move(body)), location(std::move(location)) {}
  unsigned status;
  std::string body;
  std::string location;  // for redirects
};

// An HTTP server on 127.0.0.1 and an ephemeral port, on a thread and main context of its own.
class LocalServer {
 public:
  // Blocks on the future until the server thread has bound port 0 on loopback and read back the
  // port the system chose, so origin() is usable as soon as construction returns. If the server
  // reports no address, the port is 0.
  LocalServer() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<unsigned> started;
    std::future<unsigned> port = started.get_future();
    // The promise is moved into the lambda, which must therefore be mutable to call set_value on
    // it.
    thread_ = std::thread([this, started = std::move(started)]() mutable {
      // With context_ as this thread's default, the server's sockets and sources attach to this
      // thread's loop instead of the global default context.
      g_main_context_push_thread_default(context_);
      SoupServer* server = soup_server_new(nullptr, nullptr);
      // A null path registers handle for every request path. The `this` pointer comes back as its
      // user data.
      soup_server_add_handler(server, nullptr, handle, this, nullptr);
      GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
      GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
      // A null GError is passed, so a failed listen shows up only as port 0 below.
      soup_server_listen(server, address, SoupServerListenOptions(0), nullptr);
      GSList* uris = soup_server_get_uris(server);
      started.set_value(
          uris != nullptr ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0);
      // soup_server_get_uris returns a new list holding its own GUri references, so both the list
      // and the URIs are freed here after the port is read.
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      // Runs until the destructor quits the loop. The server is then disconnected and released on
      // the thread that created it.
      g_main_loop_run(loop_);
      soup_server_disconnect(server);
      g_object_unref(server);
      g_object_unref(address);
      g_object_unref(loopback);
      g_main_context_pop_thread_default(context_);
    });
    port_ = port.get();
  }
  // The quit is sent through g_main_context_invoke so it runs on the server's context. Joining
  // before unref keeps loop_ and context_ alive until the thread has finished using them.
  ~LocalServer() {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Replaces the route for one exact path. The lock is needed because tests call this on their own
  // thread while handle reads routes_ on the server thread.
  void serve(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

 private:
  // Runs on the server thread once per request. The matching route is copied under the lock, so a
  // concurrent serve() cannot change it mid-answer. SOUP_MEMORY_COPY makes libsoup take its own
  // copy of the body, because route dies when this returns.
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<LocalServer*>(data);
    // Any path without a route gets this answer. A case that lists no routes therefore sees
    // "answered 404".
    Route route{404, "not found", ""};
    {
      std::lock_guard lock(self->mutex_);
      if (auto it = self->routes_.find(path); it != self->routes_.end()) route = it->second;
    }
    // A relative Location such as "/desktop/moved.json" is sent as given. Resolving it against the
    // origin is left to the client.
    if (!route.location.empty()) {
      soup_message_headers_append(soup_server_message_get_response_headers(message), "Location",
                                  route.location.c_str());
    }
    soup_server_message_set_status(message, route.status, nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, route.body.data(),
                                     route.body.size());
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  unsigned port_ = 0;
  // mutex_ guards only routes_. context_, loop_ and port_ are set before the constructor returns
  // and are not changed afterwards.
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
};

// Runs `body` (a coroutine taking the updater) on the async runtime and waits for its answer.
template <class T, class Body>
Result<T> on_runtime(std::shared_ptr<UpdaterSettings> settings, Body body) {
  // The promise is shared with the coroutine. After a 60 s timeout the coroutine may still set it,
  // so it must not live on this stack frame.
  auto answer = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> future = answer->get_future();
  // The coroutine takes settings, body and answer by value, so they live in its frame. It does not
  // refer to locals of on_runtime, which may have returned.
  AsyncRuntime::get().spawn([](std::shared_ptr<UpdaterSettings> settings, Body body,
                               std::shared_ptr<std::promise<Result<T>>> answer) -> Task<> {
    // When creating the updater fails, that error becomes the answer and body never runs.
    Result<std::unique_ptr<Updater>> updater = create_updater(settings);
    if (!updater.ok()) {
      answer->set_value(updater.error());
      co_return;
    }
    // `**updater` unwraps the Result and then the unique_ptr. The updater lives until body's task
    // completes.
    answer->set_value(co_await body(**updater));
  }(std::move(settings), std::move(body), answer));
  // A hung updater becomes an error after 60 s instead of a hung test run.
  if (future.wait_for(60s) != std::future_status::ready) return Error{"no answer within 60 s"};
  return future.get();
}

// Each test gets a fresh temporary folder holding app/quillmarsh with mode 0755, two minisign key
// pairs, a deterministic package, and settings whose endpoint is this fixture's local server.
class UpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // When minisign is missing, control passes to QM_SKIP_OUTSIDE_CI.
    if (std::system("minisign -v >/dev/null 2>&1") != 0)
      QM_SKIP_OUTSIDE_CI("the minisign tool is not installed");
    // mkdtemp rewrites the XXXXXX inside the array, so afterwards pattern names the created
    // folder.
    char pattern[] = "/tmp/qm-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "app");
    executable_ = dir_ / "app" / "quillmarsh";
    write_text(executable_, "old program");
    ::chmod(executable_.c_str(), 0755);
    // "signer" is the pair the settings trust, and "other" makes signatures that must be refused.
    // -W writes the secret key without a password, so signing needs no prompt, and -f overwrites
    // existing keys.
    for (const char* name : {"signer", "other"}) {
      const std::string command = "minisign -G -f -W -p " + (dir_ / name).string() + ".pub -s " +
                                  (dir_ / name).string() + ".key >/dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0);
    }
    package_.clear();
    // The length is 3 MiB plus 17 bytes, an odd count and so not a multiple of any power-of-two
    // buffer size. The formula fills it with varying but repeatable bytes.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) package_ += static_cast<char>((i * 31 + i / 4099) % 256);
    settings_ = std::make_shared<UpdaterSettings>();
    // The endpoint is plain HTTP on loopback. The redirect cases check that plain HTTP elsewhere
    // is refused.
    settings_->endpoint = *Url::parse(server_.origin() + "/desktop/latest.json");
    settings_->key = minisign::parse_public_key_file(read_text(dir_ / "signer.pub"));
    // With 1.0.2 running, manifests of 1.0.3 and 1.1.0 are newer, while 1.0.2, 1.0.1 and
    // 1.0.2-rc.1 are not.
    settings_->running_version = *Version::parse("1.0.2");
    settings_->product_name = "Quillmarsh";
    settings_->packages = PackageFolder::beside(executable_);
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped or failed before mkdtemp, so nothing is removed then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The signature file's text for `bytes`, with `trusted_comment` (minisign's own default comment when
  // there is none).
  std::string sign(const std::string& bytes, std::optional<std::string> trusted_comment = "quillmarsh 1.0.3",
                   const char* key = "signer", bool legacy = false) {
    // Every call overwrites the same to-sign file and its to-sign.minisig. The returned text is
    // read before the next call can replace it.
    write_text(dir_ / "to-sign", bytes);
    // The comment is wrapped in single quotes so the shell passes it as one argument. A nullopt
    // adds no -t, leaving minisign's default trusted comment.
    const std::string comment = trusted_comment ? " -t '" + *trusted_comment + "'" : "";
    // -l asks for a legacy signature. Without it, minisign produces the prehashed kind the
    // "prehashed" case relies on.
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                                (dir_ / key).string() + ".key" + comment + " -m " +
                                (dir_ / "to-sign").string() + " >/dev/null 2>&1";
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_text(dir_ / "to-sign.minisig");
  }

  // Builds an offer directly, without a manifest check. version_text keeps the string exactly, so
  // "1.0.3+build.7" keeps its build metadata for comparison with the signed comment.
  UpdateOffer offer(const std::string& signature, const std::string& path = "/package",
                    const std::string& version = "1.0.3") {
    UpdateOffer offer;
    offer.version = *Version::parse(version);
    offer.version_text = version;
    offer.package_url = *Url::parse(server_.origin() + path);
    offer.signature = signature;
    return offer;
  }

  // Any failure of download_and_install, or of creating the updater, collapses to "failed". The
  // tests look only at ok().
  Status install(UpdateOffer offer) {
    return on_runtime<Done>(
               settings_,
               [offer = std::move(offer)](Updater& updater) -> Task<Result<Done>> {
                 Status installed = co_await updater.download_and_install(offer);
                 if (!installed.ok()) co_return installed.error();
                 co_return Done{};
               }).ok()
               ? Status()
               : Status(Error{"failed"});
  }

  // Directory order is unspecified, but every comparison is against a single name, so order never
  // matters.
  std::vector<std::string> app_folder() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "app"))
      names.push_back(entry.path().filename().string());
    return names;
  }

  LocalServer server_;
  fs::path dir_;
  fs::path executable_;
  std::string package_;
  std::shared_ptr<UpdaterSettings> settings_;
};

// A success holding nullopt means the manifest offered nothing newer than the running version.
Result<std::optional<UpdateOffer>> check(std::shared_ptr<UpdaterSettings> settings) {
  return on_runtime<std::optional<UpdateOffer>>(
      std::move(settings), [](Updater& updater) -> Task<Result<std::optional<UpdateOffer>>> {
        co_return co_await updater.check();
      });
}

// The manifest has one linux-x86_64 entry with the given package URL and a fixed signature text.
// Only check() reads it.
std::string manifest(const std::string& version, const std::string& url) {
  return R"({"version":")" + version +
         R"(","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" + url +
         R"(","signature":"s"}}})";
}

TEST_F(UpdaterTest, ChecksTheManifest) {
  const std::string package = server_.origin() + "/package";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Route>> routes;
    std::optional<std::string> offered;  // the version offered; nothing for "no update"
    const char* failure;                 // part of the error, when the check fails
  } cases[] = {
      {"newer", {{"/desktop/latest.json", {200, manifest("1.0.3", package)}}}, "1.0.3", nullptr},
      {"same version", {{"/desktop/latest.json", {200, manifest("1.0.2", package)}}}, std::nullopt, nullptr},
      {"older", {{"/desktop/latest.json", {200, manifest("1.0.1", package)}}}, std::nullopt, nullptr},
      {"pre-release of the running one",
       {{"/desktop/latest.json", {200, manifest("1.0.2-rc.1", package)}}},
       std::nullopt,
       nullptr},
      {"redirect within the loopback origin",
       {{"/desktop/latest.json", {302, "", "/desktop/moved.json"}},
        {"/desktop/moved.json", {200, manifest("1.1.0", package)}}},
       "1.1.0",
       nullptr},
      {"redirect to plain HTTP elsewhere",
       {{"/desktop/latest.json", {301, "", "http://localhost:1/desktop/latest.json"}}},
       std::nullopt,
       "not an HTTPS address"},
      {"redirect loop",
       {{"/desktop/latest.json", {302, "", "/desktop/latest.json"}}},
       std::nullopt,
       "too many"},
      {"server error", {{"/desktop/latest.json", {500, "oops"}}}, std::nullopt, "answered 500"},
      {"not found", {}, std::nullopt, "answered 404"},
      {"not JSON", {{"/desktop/latest.json", {200, "<html>"}}}, std::nullopt, "invalid update manifest"},
      {"too large",
       {{"/desktop/latest.json", {200, std::string(2 * 1024 * 1024, ' ')}}},
       std::nullopt,
       "1 MiB"},
  };
  // Both manifest paths are reset to 404 before each case adds its own routes. Otherwise a route
  // from an earlier case, such as the moved manifest, would still answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* path : {"/desktop/latest.json", "/desktop/moved.json"}) server_.serve(path, {404, ""});
    for (const auto& [path, route] : c.routes) server_.serve(path, route);
    // In "redirect loop" the path redirects to itself until the updater gives up with "too many".
    // In "too large", 2 MiB of spaces exceeds the limit named "1 MiB" in the error.
    Result<std::optional<UpdateOffer>> result = check(settings_);
    if (c.failure != nullptr) {
      ASSERT_FALSE(result.ok());
      EXPECT_NE(result.error().message.find(c.failure), std::string::npos) << result.error().message;
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->has_value(), c.offered.has_value());
    if (c.offered) {
      EXPECT_EQ((*result)->version_text, *c.offered);
    }
  }
  // Nothing listens: a connection error.
  settings_->endpoint = *Url::parse("http://127.0.0.1:1/desktop/latest.json");
  // Port 1 on loopback has no listener here, so the request fails to connect.
  EXPECT_FALSE(check(settings_).ok());
}

TEST_F(UpdaterTest, InstallsOnlyWhatTheKeySignedAsTheOfferedVersion) {
  const std::string old_build = "the program as it was in 1.0.1";
  const struct {
    const char* name;
    std::function<std::string(UpdaterTest&)> signature;
    std::string served;   // what the server sends as the package
    std::string offered;  // the manifest's version
    bool installs;
  } cases[] = {
      {"prehashed", [](UpdaterTest& t) { return t.sign(t.package_); }, "", "1.0.3", true},
      {"legacy", [](UpdaterTest& t) { return t.sign(t.package_, "quillmarsh 1.0.3", "signer", true); }, "",
       "1.0.3", true},
      {"build metadata named alike",
       [](UpdaterTest& t) { return t.sign(t.package_, "quillmarsh 1.0.3+build.7"); }, "", "1.0.3+build.7",
       true},
      {"signed by another key",
       [](UpdaterTest& t) { return t.sign(t.package_, "quillmarsh 1.0.3", "other"); }, "", "1.0.3", false},
      {"another file served", [](UpdaterTest& t) { return t.sign(t.package_); }, "something else", "1.0.3",
       false},
      {"malformed signature", [](UpdaterTest&) { return std::string("untrusted comment: x\n"); }, "", "1.0.3",
       false},
      // An old build, rightly signed as what it was, offered as a newer version.
      {"rollback", [old_build](UpdaterTest& t) { return t.sign(old_build, "quillmarsh 1.0.1"); }, old_build,
       "9.9.9", false},
      {"rollback, legacy",
       [old_build](UpdaterTest& t) { return t.sign(old_build, "quillmarsh 1.0.1", "signer", true); },
       old_build, "1.0.3", false},
      {"minisign's default comment", [](UpdaterTest& t) { return t.sign(t.package_, std::nullopt); }, "",
       "1.0.3", false},
      {"pre-release signed, release offered",
       [](UpdaterTest& t) { return t.sign(t.package_, "quillmarsh 1.0.3-rc.1"); }, "", "1.0.3", false},
      {"other build signed", [](UpdaterTest& t) { return t.sign(t.package_, "quillmarsh 1.0.3+build.7"); },
       "", "1.0.3", false},
  };
  // Taken together, the cases show the trusted comment must name exactly the offered version text.
  // "quillmarsh 1.0.3+build.7" installs only when "1.0.3+build.7" is offered. A valid signature
  // with another comment, such as the rollback's 1.0.1, is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the executable's contents and mode, so a successful install in one case does not
    // change the next case's starting point.
    write_text(executable_, "old program");
    ::chmod(executable_.c_str(), 0755);
    // An empty served string means the real package. The signature cases then differ only in what
    // was signed and how.
    server_.serve("/package", {200, c.served.empty() ? package_ : c.served});
    EXPECT_EQ(install(offer(c.signature(*this), "/package", c.offered)).ok(), c.installs);
    EXPECT_EQ(read_text(executable_), c.installs ? package_ : "old program");
    // Exactly one name means no temporary or backup file remains, after either success or refusal.
    EXPECT_EQ(app_folder(), std::vector<std::string>{"quillmarsh"});  // no file left behind
    struct stat status {};
    ASSERT_EQ(::stat(executable_.c_str(), &status), 0);
    // The mode bits, including setuid, setgid and sticky, must stay 0755 after replacement.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
  }
  // A package that is not there fails before anything changes.
  EXPECT_FALSE(install(offer(sign(package_), "/missing")).ok());
  EXPECT_EQ(app_folder(), std::vector<std::string>{"quillmarsh"});
}

TEST_F(UpdaterTest, OverlappingInstallsOfOneUpdateBothEndWithThePackage) {
  server_.serve("/package", {200, package_});
  const std::string signature = sign(package_);
  // Two threads each run install through on_runtime at the same time. Both spawn onto the one
  // async runtime, so the two downloads and installs overlap.
  auto first = std::async(std::launch::async, [&] { return install(offer(signature)).ok(); });
  auto second = std::async(std::launch::async, [&] { return install(offer(signature)).ok(); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(read_text(executable_), package_);
  EXPECT_EQ(app_folder(), std::vector<std::string>{"quillmarsh"});
}

TEST_F(UpdaterTest, CreatingAnUpdaterNeedsEndpointKeyAndExecutable) {
  const struct {
    const char* name;
    std::function<void(UpdaterSettings&)> spoil;
    const char* failure;
  } cases[] = {
      {"no endpoint", [](UpdaterSettings& s) { s.endpoint.reset(); }, "no update endpoint"},
      {"no key", [](UpdaterSettings& s) { s.key = Error{"no update key is configured"}; }, "update key"},
      {"no executable", [](UpdaterSettings& s) { s.packages.reset(); }, "executable"},
  };
  // Each case copies the three valid fields into fresh settings and then removes one. The error
  // must name what was missing.
  for (const auto& c : cases) {
    auto settings = std::make_shared<UpdaterSettings>();
    settings->endpoint = settings_->endpoint;
    settings->key = settings_->key;
    settings->packages = settings_->packages;
    c.spoil(*settings);
    Result<std::unique_ptr<Updater>> updater = create_updater(settings);
    ASSERT_FALSE(updater.ok()) << c.name;
    EXPECT_NE(updater.error().message.find(c.failure), std::string::npos) << updater.error().message;
  }

  // The settings entry as the built-in configuration writes it.
  UpdaterSettings read;
  // The pubkey is the base64 of the whole .pub file text. The windows block is not used for the
  // endpoint or key and must not stop them being read.
  read_updater_settings({{"endpoints", {"https://u.example/desktop/latest.json"}},
                         {"pubkey", base64_encode(read_text(dir_ / "signer.pub"))},
                         {"windows", {{"installMode", "passive"}}}},
                        read);
  ASSERT_TRUE(read.endpoint.has_value());
  EXPECT_EQ(read.endpoint->href(), "https://u.example/desktop/latest.json");
  ASSERT_TRUE(read.key.ok());
  EXPECT_EQ(read.key->key, settings_->key->key);
  UpdaterSettings empty;
  // An empty endpoint list and a numeric pubkey leave the endpoint unset and the key a failed
  // Result. No exception is thrown.
  read_updater_settings({{"endpoints", nlohmann::json::array()}, {"pubkey", 5}}, empty);
  EXPECT_FALSE(empty.endpoint.has_value());
  EXPECT_FALSE(empty.key.ok());
}

TEST(AsyncRuntime, TasksRunOnTheWorkerAndSleepOnItsClock) {
  AsyncRuntime& runtime = AsyncRuntime::get();
  auto answer = std::make_shared<std::promise<std::pair<bool, std::chrono::milliseconds>>>();
  std::future<std::pair<bool, std::chrono::milliseconds>> future = answer->get_future();
  // The coroutine sleeps 150 ms on the runtime's clock, then reports whether it resumed on the
  // worker and how long it actually slept.
  runtime.spawn([](auto answer) -> Task<> {
    const auto start = std::chrono::steady_clock::now();
    co_await AsyncRuntime::get().sleep(150ms);
    const auto slept =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    answer->set_value({AsyncRuntime::get().on_worker(), slept});
  }(answer));
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto [on_worker, slept] = future.get();
  EXPECT_TRUE(on_worker);
  EXPECT_GE(slept, 150ms);
  // The test thread itself is not the worker, so on_worker() distinguishes the two.
  EXPECT_FALSE(runtime.on_worker());
}

}  // namespace
}  // namespace qm::platform
