// The single-instance service against a private D-Bus session bus of the test's own.
#include "platform/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/context.h"
#include "platform/app_core.h"
#include "platform/application.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstanceNames, FollowTheIdentifier) {
  struct Case {
    std::string identifier, bus_name, object_path;
  };
  const std::vector<Case> cases = {
      {"com.quillmarsh.desktop", "com.quillmarsh.desktop.SingleInstance",
       "/com/quillmarsh/desktop/SingleInstance"},
      // A hyphen may stand in a bus name but not in an object path; an element may not start with a digit.
      {"org.my-app.2d", "org.my-app._2d.SingleInstance", "/org/my_app/_2d/SingleInstance"},
      {"a..b", "a.b.SingleInstance", "/a/b/SingleInstance"},
      {"x.\xc3\xa9t\xc3\xa9", "x.__t__.SingleInstance", "/x/__t__/SingleInstance"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_instance_bus_name(c.identifier), c.bus_name) << c.identifier;
    EXPECT_EQ(single_instance_object_path(c.identifier), c.object_path) << c.identifier;
    EXPECT_TRUE(g_dbus_is_name(c.bus_name.c_str())) << c.bus_name;
    EXPECT_TRUE(g_variant_is_object_path(c.object_path.c_str())) << c.object_path;
  }
}

TEST(SingleInstanceNames, ArgumentsBecomeTextABusCanCarry) {
  struct Case {
    std::string bytes, text;
  };
  const std::vector<Case> cases = {
      {"quillmarsh://invoices/42", "quillmarsh://invoices/42"},
      {"", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {std::string("a\0b", 3),
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},                                  // a sequence cut short at the end
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    const std::string text = to_bus_text(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  }
}

// A private session bus for the test program, found by the service through DBUS_SESSION_BUS_ADDRESS.
class PrivateBus {
 public:
  PrivateBus() {
    const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GErrorPtr error;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, error.out())) {
      ADD_FAILURE() << "cannot start dbus-daemon: " << error.message();
      return;
    }
    std::string address;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    client_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!client_) ADD_FAILURE() << "cannot connect to the private bus: " << error.message();
  }
  ~PrivateBus() {
    client_.reset();
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }

  bool has_owner(const std::string& name) {
    GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
  }

  // Calls the running instance's object; answers the D-Bus error's name, or "" on success.
  std::string call(const char* interface, const char* method, GVariant* parameters) {
    GErrorPtr error;
    GVariantPtr reply = GVariantPtr::adopt(
        g_dbus_connection_call_sync(client_.get(), "com.quillmarsh.desktop.SingleInstance",
                                    "/com/quillmarsh/desktop/SingleInstance", interface, method, parameters,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, error.out()));
    if (reply) return "";
    GCharPtr remote = GCharPtr::adopt(g_dbus_error_get_remote_error(error.get()));
    return remote ? remote.str() : "local: " + error.message();
  }

 private:
  GPid pid_ = 0;
  GObjectPtr<GDBusConnection> client_;
};

// What the service's callback saw. The test's thread is the main thread: the callback runs there,
// from the default main context, which the waits below run.
struct Launches {
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> cwds;
  std::vector<std::thread::id> threads;

  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (args.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return args.size() >= count;
  }
};

class SingleInstanceServiceTest : public ::testing::Test {
 protected:
  SingleInstanceServiceTest() {
    mark_main_thread();
    auto core = std::make_shared<AppCore>();
    core->self = core;
    core->context =
        std::make_unique<const config::Context>(config::build_context(config::EmbeddedFileTable::built_in()));
    app_.emplace(core);
    auto service = std::make_unique<SingleInstanceService>(
        [this](const App&, const std::vector<std::string>& args, const std::string& cwd) {
          launches_.args.push_back(args);
          launches_.cwds.push_back(cwd);
          launches_.threads.push_back(std::this_thread::get_id());
        });
    service_ = service.get();
    core->services.push_back(std::move(service));
  }

  void ready() {
    AppEvent event(AppEventKind::kReady, std::nullopt);
    service_->on_event(*app_, event);
  }

  static GVariant* launch(const std::vector<std::string>& args, const std::string& cwd) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& arg : args) g_variant_builder_add(&list, "s", arg.c_str());
    return g_variant_new("(ass)", &list, cwd.c_str());
  }

  std::string execute(const std::vector<std::string>& args, const std::string& cwd = "/") {
    return bus_.call("org.SingleInstance.DBus", "ExecuteCallback", launch(args, cwd));
  }

  static constexpr const char* kName = "com.quillmarsh.desktop.SingleInstance";
  PrivateBus bus_;
  std::optional<App> app_;
  SingleInstanceService* service_ = nullptr;
  Launches launches_;
};

TEST_F(SingleInstanceServiceTest, OwnsTheNameHandsLaunchesToTheMainThreadAndReleasesTheNameAtExit) {
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  EXPECT_TRUE(bus_.has_owner(kName));
  ready();

  EXPECT_EQ(execute({"/usr/bin/quillmarsh", "quillmarsh://invoices/42"}, "/home/someone"), "");
  ASSERT_TRUE(launches_.wait_for(1, 10s));
  EXPECT_EQ(launches_.args[0], (std::vector<std::string>{"/usr/bin/quillmarsh", "quillmarsh://invoices/42"}));
  EXPECT_EQ(launches_.cwds[0], "/home/someone");
  EXPECT_EQ(launches_.threads[0], std::this_thread::get_id());

  // The exit hook gives the name back before it returns: a restart's new process, started right after,
  // finds it free.
  service_->on_exit(*app_);
  EXPECT_FALSE(bus_.has_owner(kName));
}

// While the instance is still starting, every launch is answered at once (none waits for the one
// before it) and handled once the application is ready, in the order they came.
TEST_F(SingleInstanceServiceTest, LaunchesDuringStartUpAreAnsweredAtOnceAndHandledInOrderOnceReady) {
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(execute({"/p", "quillmarsh://invoices/" + std::to_string(i)}), "") << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << i;
  }
  EXPECT_FALSE(launches_.wait_for(1, 500ms));
  ready();
  ASSERT_TRUE(launches_.wait_for(3, 10s));
  EXPECT_FALSE(launches_.wait_for(4, 300ms));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(launches_.args[i],
              (std::vector<std::string>{"/p", "quillmarsh://invoices/" + std::to_string(i)}));
  }
  service_->on_exit(*app_);
}

// The first arguments are taken, up to 64 of them and 64 KiB in all; the first one that would pass a
// bound ends the list. A working directory longer than 4096 bytes is not taken.
TEST_F(SingleInstanceServiceTest, ALaunchIsTakenWithinItsBounds) {
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  ready();
  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("quillmarsh://n/" + std::to_string(i));
  const std::string kib40(40 * 1024, 'a');
  const std::string kib30(30 * 1024, 'b');
  const std::string whole(kMaxLaunchBytes - 2, 'c');
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::vector<std::string> taken;
    std::string cwd_taken;
  };
  const std::vector<Case> cases = {
      {hundred, "/", std::vector<std::string>(hundred.begin(), hundred.begin() + kMaxLaunchArguments), "/"},
      {{"/p", kib40, kib30, "x"}, "/", {"/p", kib40}, "/"},
      {{"/p", whole}, "/", {"/p", whole}, "/"},
      {{"/p", whole + "c"}, "/", {"/p"}, "/"},
      {{"/p", std::string(1 << 20, 'a'), "quillmarsh://after"}, "/", {"/p"}, "/"},
      {{"/p"},
       "/" + std::string(kMaxLaunchDirectoryBytes - 1, 'd'),
       {"/p"},
       "/" + std::string(kMaxLaunchDirectoryBytes - 1, 'd')},
      {{"/p"}, "/" + std::string(kMaxLaunchDirectoryBytes, 'd'), {"/p"}, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(execute(cases[i].args, cases[i].cwd), "");
    ASSERT_TRUE(launches_.wait_for(i + 1, 10s));
    EXPECT_EQ(launches_.args[i], cases[i].taken);
    EXPECT_EQ(launches_.cwds[i], cases[i].cwd_taken);
  }
  service_->on_exit(*app_);
}

// A call with a flood of arguments is answered at once and handled within the bounds, and the next
// launch is answered at once and handled right after it.
TEST_F(SingleInstanceServiceTest, AFloodOfArgumentsHoldsUpNeitherItsCallerNorTheNextLaunch) {
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  ready();
  std::vector<std::string> flood = {"/p"};
  for (int i = 0; i < 300000; ++i) flood.push_back("quillmarsh://invoices/" + std::to_string(i));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(execute(flood), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(execute({"/p", "quillmarsh://invoices/next"}), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_TRUE(launches_.wait_for(2, 10s));
  EXPECT_EQ(launches_.args[0], std::vector<std::string>(flood.begin(), flood.begin() + kMaxLaunchArguments));
  EXPECT_EQ(launches_.args[1], (std::vector<std::string>{"/p", "quillmarsh://invoices/next"}));
  service_->on_exit(*app_);
}

// Launches that wait for the application are bounded too: the one past the bound is refused with an
// error its caller sees, and nothing of it is handled; those taken are all handled once ready.
TEST_F(SingleInstanceServiceTest, ALaunchPastTheWaitingBoundIsRefused) {
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  for (std::size_t i = 0; i < kMaxWaitingLaunches; ++i)
    ASSERT_EQ(execute({"/p", std::to_string(i)}), "") << i;
  EXPECT_EQ(execute({"/p", "one too many"}), "org.freedesktop.DBus.Error.LimitsExceeded");
  ready();
  ASSERT_TRUE(launches_.wait_for(kMaxWaitingLaunches, 10s));
  EXPECT_EQ(launches_.args.back(), (std::vector<std::string>{"/p", std::to_string(kMaxWaitingLaunches - 1)}));
  EXPECT_EQ(execute({"/p", "later"}), "");
  ASSERT_TRUE(launches_.wait_for(kMaxWaitingLaunches + 1, 10s));
  EXPECT_EQ(launches_.args.back(), (std::vector<std::string>{"/p", "later"}));
  service_->on_exit(*app_);
}

TEST_F(SingleInstanceServiceTest, CallsOfAnyOtherShapeAreAnsweredWithAnErrorAndReachNothing) {
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  ready();
  const std::string not_utf8 = "quillmarsh://\xff\xfe\0x";
  struct Case {
    const char* interface;
    const char* method;
    GVariant* parameters;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(s)", "quillmarsh://x"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(as)", nullptr),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"org.SingleInstance.DBus", "ExecuteCallback", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
      {"org.SingleInstance.DBus", "ExecuteCallback",
       g_variant_new("(@ays)",
                     g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, not_utf8.data(), not_utf8.size(), 1),
                     "/"),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"org.SingleInstance.DBus", "ExecuteCallback", g_variant_new("(assu)", nullptr, "/", 7u),
       "org.freedesktop.DBus.Error.InvalidArgs"},
      {"org.SingleInstance.DBus", "Execute", launch({"/p"}, "/"), "org.freedesktop.DBus.Error.UnknownMethod"},
      {"org.example.Other", "ExecuteCallback", launch({"/p"}, "/"),
       "org.freedesktop.DBus.Error.UnknownMethod"},
  };
  for (const Case& c : cases) {
    const std::string error = bus_.call(c.interface, c.method, c.parameters);
    EXPECT_TRUE(error == c.error || (std::string(c.error).ends_with("UnknownMethod") &&
                                     error == "org.freedesktop.DBus.Error.UnknownInterface"))
        << c.interface << "." << c.method << ": " << error;
  }
  EXPECT_FALSE(launches_.wait_for(1, 300ms));

  // The service still answers a well-formed launch after all that.
  EXPECT_EQ(execute({"/p", "quillmarsh://x"}), "");
  ASSERT_TRUE(launches_.wait_for(1, 10s));
  EXPECT_EQ(launches_.args[0], (std::vector<std::string>{"/p", "quillmarsh://x"}));
  service_->on_exit(*app_);
}

// Another instance that holds the name on a connection of its own. It never answers a launch: it
// either closes its connection when one arrives, as an instance ending at that moment would, or
// answers each with an error.
class FakeOwner {
 public:
  enum class OnLaunch { kEndAtOnce, kAnswerError };

  explicit FakeOwner(OnLaunch on_launch) : on_launch_(on_launch) {
    GErrorPtr error;
    GCharPtr address =
        GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    connection_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) {
      ADD_FAILURE() << error.message();
      return;
    }
    GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "com.quillmarsh.desktop.SingleInstance", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    guint32 answer = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &answer);
    EXPECT_EQ(answer, 1u) << "the fake did not get the name: " << error.message();
    // Filters run on GDBus's own thread, so the fake acts without a main loop of the test's.
    filter_id_ = g_dbus_connection_add_filter(connection_.get(), on_message, this, nullptr);
  }
  ~FakeOwner() {
    if (connection_) {
      g_dbus_connection_remove_filter(connection_.get(), filter_id_);
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
  }

  int launches() const { return launches_; }

 private:
  static GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                                  gpointer data) {
    auto* self = static_cast<FakeOwner*>(data);
    // The filter owns the incoming message; handing it back passes it on.
    if (!incoming || g_strcmp0(g_dbus_message_get_member(message), "ExecuteCallback") != 0) return message;
    GObjectPtr<GDBusMessage> call = GObjectPtr<GDBusMessage>::adopt(message);
    ++self->launches_;
    if (self->on_launch_ == OnLaunch::kEndAtOnce) {
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
    } else {
      GObjectPtr<GDBusMessage> reply = GObjectPtr<GDBusMessage>::adopt(
          g_dbus_message_new_method_error(call.get(), "org.example.Error.Busy", "%s", "not taking launches"));
      g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                     nullptr);
    }
    return nullptr;
  }

  OnLaunch on_launch_;
  GObjectPtr<GDBusConnection> connection_;
  guint filter_id_ = 0;
  std::atomic<int> launches_{0};
};

TEST_F(SingleInstanceServiceTest, AnInstanceEndingWhileALaunchCallsLeavesTheNameToThatLaunch) {
  FakeOwner ending(FakeOwner::OnLaunch::kEndAtOnce);
  // The first round finds the name taken and its call fails as the owner goes; the second round owns it.
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  EXPECT_EQ(ending.launches(), 1);
  EXPECT_TRUE(bus_.has_owner(kName));
  ready();
  EXPECT_EQ(execute({"/p"}), "");
  EXPECT_TRUE(launches_.wait_for(1, 10s));
  service_->on_exit(*app_);
  EXPECT_FALSE(bus_.has_owner(kName));
}

TEST_F(SingleInstanceServiceTest, AnOwnerThatNeverTakesALaunchIsTriedTwiceThenTheLaunchRunsAlone) {
  FakeOwner refusing(FakeOwner::OnLaunch::kAnswerError);
  ASSERT_TRUE(service_->initialize(*app_, app_->context()).ok());
  EXPECT_EQ(refusing.launches(), 2);
  service_->on_exit(*app_);
}

TEST(SingleInstanceWithoutABus, TheProgramRunsAlone) {
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", TRUE);
  auto core = std::make_shared<AppCore>();
  core->self = core;
  core->context =
      std::make_unique<const config::Context>(config::build_context(config::EmbeddedFileTable::built_in()));
  App app(core);
  SingleInstanceService service([](const App&, const std::vector<std::string>&, const std::string&) {});
  EXPECT_TRUE(service.initialize(app, app.context()).ok());
  service.on_exit(app);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace qm::platform
