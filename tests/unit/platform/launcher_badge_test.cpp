/*
 * Tests how the launcher badge turns an application identifier into a desktop entry URI and a
 * D-Bus object path, builds the Update parameters for a count or for none, and delivers them. The
 * last test starts a private bus and subscribes a listener connection to Update signals. It waits
 * for a round trip, then has a LauncherBadge send two updates and pumps the main context until
 * both arrive or ten seconds pass.
 */
#include "platform/launcher_badge.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

namespace qm::platform {
namespace {

// Printing with type annotations on gives forms such as "<int64 1>"; GCharPtr frees the string
// that GLib allocated.
std::string printed(GVariant* value) { return GCharPtr::adopt(g_variant_print(value, TRUE)).str(); }

TEST(LauncherBadge, NamesTheDesktopEntryAndAValidObjectPath) {
  EXPECT_EQ(launcher_app_uri(desktop_file_id("com.quillmarsh.desktop")),
            "application://com.quillmarsh.desktop.desktop");
  // From these cases: dots split the elements and empty ones are dropped, each other byte outside
  // letters, digits and '_' becomes '_' (the two-byte "é" gives "__"), and an empty identifier
  // leaves only "/LauncherEntry".
  const std::pair<const char*, const char*> paths[] = {
      {"com.quillmarsh.desktop", "/com/quillmarsh/desktop/LauncherEntry"},
      {"org.example.my-app", "/org/example/my_app/LauncherEntry"},
      {"..odd..id.", "/odd/id/LauncherEntry"},
      {"", "/LauncherEntry"},
      {"caf\xc3\xa9.app", "/caf__/app/LauncherEntry"},
  };
  for (const auto& [identifier, path] : paths) {
    EXPECT_EQ(launcher_entry_path(identifier), path) << identifier;
    // Each path must also pass GLib's own object-path check.
    EXPECT_TRUE(g_variant_is_object_path(launcher_entry_path(identifier).c_str())) << identifier;
  }
}

TEST(LauncherBadge, ACountShowsTheBadgeAndNoCountClearsIt) {
  // The largest 32-bit count still fits the int64 field; no count sends 0 with count-visible
  // false.
  const std::pair<std::optional<std::uint32_t>, const char*> cases[] = {
      {1, "('application://a.desktop', {'count': <int64 1>, 'count-visible': <true>})"},
      {9999, "('application://a.desktop', {'count': <int64 9999>, 'count-visible': <true>})"},
      {4294967295u, "('application://a.desktop', {'count': <int64 4294967295>, 'count-visible': <true>})"},
      {std::nullopt, "('application://a.desktop', {'count': <int64 0>, 'count-visible': <false>})"},
  };
  for (const auto& [count, expected] : cases) {
    GVariantPtr parameters = launcher_update_parameters("application://a.desktop", count);
    // A URI followed by a dictionary of properties.
    EXPECT_TRUE(g_variant_is_of_type(parameters.get(), G_VARIANT_TYPE("(sa{sv})")));
    EXPECT_EQ(printed(parameters.get()), expected);
  }
}

struct Received {
  std::vector<std::string> signals;
};

// Appends "path interface.member parameters" to the Received passed as user data, so the order of
// arrival is kept.
void on_update(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
               const gchar* member, GVariant* parameters, gpointer data) {
  (void)sender;
  static_cast<Received*>(data)->signals.push_back(std::string(path) + " " + interface + "." + member + " " +
                                                  printed(parameters));
}

// A launcher on a private session bus hears every signal, in order, sent from our path without a
// destination.
TEST(LauncherBadge, ReachesAListenerOnTheSessionBus) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);

  GErrorPtr error;
  auto listener = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      g_test_dbus_get_bus_address(bus),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  ASSERT_TRUE(listener) << error.message();
  Received received;
  // Null sender, path and first argument match any of them, so the test sees whatever path the
  // badge uses.
  const guint subscription = g_dbus_connection_signal_subscribe(
      listener.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_update, &received, nullptr);
  // The match rule is in place once a round trip to the bus has come back.
  auto ping = GVariantPtr::adopt(g_dbus_connection_call_sync(
      listener.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  ASSERT_TRUE(ping);

  auto badge = std::make_unique<LauncherBadge>();
  ASSERT_TRUE(badge->set_count("com.quillmarsh.desktop", 12).ok());
  ASSERT_TRUE(badge->set_count("com.quillmarsh.desktop", std::nullopt).ok());

  // Each non-blocking iteration dispatches queued signals; the 10 ms sleep avoids spinning, and
  // the deadline turns a lost signal into a failed comparison rather than a hang.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  while (received.signals.size() < 2 && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  EXPECT_EQ(
      received.signals,
      (std::vector<std::string>{
          "/com/quillmarsh/desktop/LauncherEntry com.canonical.Unity.LauncherEntry.Update "
          "('application://com.quillmarsh.desktop.desktop', {'count': <int64 12>, 'count-visible': <true>})",
          "/com/quillmarsh/desktop/LauncherEntry com.canonical.Unity.LauncherEntry.Update "
          "('application://com.quillmarsh.desktop.desktop', {'count': <int64 0>, 'count-visible': "
          "<false>})"}));

  // Stops callbacks into `received` before the connection goes.
  g_dbus_connection_signal_unsubscribe(listener.get(), subscription);
  // The bus goes down only once every connection to it has been released.
  badge.reset();
  listener.reset();
  g_test_dbus_down(bus);
  // g_test_dbus_new handed the test a reference of its own.
  g_object_unref(bus);
}

}  // namespace
}  // namespace qm::platform
