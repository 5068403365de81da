// Following the desktop's StatusNotifierWatcher: whether a host shows tray icons, against a fake
// watcher on a private session bus.
#include <gtest/gtest.h>

#include "fake_tray_host.h"
#include "harness.h"
#include "platform/tray_host.h"

namespace qm::e2e {
namespace {

using platform::TrayHostWatch;
using Announcement = FakeTrayHost::Announcement;

// A main context of the test thread's own, where the watch reports, iterated while a test waits.
class ReportingContext {
 public:
  ReportingContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ReportingContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ReportingContext(const ReportingContext&) = delete;
  ReportingContext& operator=(const ReportingContext&) = delete;

  // Handles what has come in until `done` holds or the time is up.
  template <class Predicate>
  bool wait_until(std::chrono::milliseconds timeout, Predicate done) {
    return e2e::wait_until(timeout, [&] {
      while (g_main_context_iteration(context_, FALSE)) {
      }
      return done();
    });
  }

 private:
  GMainContext* context_;
};

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

TEST(TrayHostWatch, FollowsTheWatcherAndWhatItSaysOfItsHosts) {
  const struct {
    const char* what;
    Announcement announcement;
  } cases[] = {
      {"host signals", Announcement::kHostSignals},
      {"PropertiesChanged with the value", Announcement::kPropertiesChanged},
      {"PropertiesChanged that invalidates the value", Announcement::kPropertyInvalidated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateBus private_bus;
    const std::string address = private_bus.address();
    ASSERT_FALSE(address.empty());
    FakeTrayHost watcher(address, FakeTrayHost::Watcher::kStartLater, FakeTrayHost::Host::kNone);
    ASSERT_TRUE(watcher.connected());
    GDBusConnection* bus = connect(address);
    ASSERT_NE(bus, nullptr);
    ReportingContext reports;
    {
      int appearances = 0;
      TrayHostWatch watch(bus, [&] { ++appearances; });

      // No watcher: nobody shows icons.
      EXPECT_FALSE(reports.wait_until(1s, [&] { return watch.watcher_present() || watch.host_present(); }));

      // A watcher without a host: still nobody, however long it is asked.
      ASSERT_TRUE(watcher.start_watcher());
      ASSERT_TRUE(reports.wait_until(10s, [&] { return watch.watcher_present(); }));
      EXPECT_EQ(appearances, 1);
      EXPECT_FALSE(reports.wait_until(1s, [&] { return watch.host_present(); }));

      // A host comes and goes, as the watcher announces it.
      watcher.register_host(c.announcement);
      EXPECT_TRUE(reports.wait_until(10s, [&] { return watch.host_present(); })) << "the host that came";
      watcher.unregister_host(c.announcement);
      EXPECT_TRUE(reports.wait_until(10s, [&] { return !watch.host_present(); })) << "the host that went";

      // The watcher ends with a host registered, and comes back with it (the panel restarted).
      watcher.register_host(c.announcement);
      ASSERT_TRUE(reports.wait_until(10s, [&] { return watch.host_present(); }));
      watcher.stop_watcher();
      EXPECT_TRUE(reports.wait_until(10s, [&] { return !watch.watcher_present() && !watch.host_present(); }))
          << "the watcher that ended";
      ASSERT_TRUE(watcher.start_watcher());
      EXPECT_TRUE(reports.wait_until(10s, [&] { return watch.host_present(); }))
          << "the watcher that came back";
      EXPECT_EQ(appearances, 2);
    }
    // What was still under way when the watch went is handled and dropped.
    reports.wait_until(500ms, [] { return false; });
    g_object_unref(bus);
  }
}

}  // namespace
}  // namespace qm::e2e
