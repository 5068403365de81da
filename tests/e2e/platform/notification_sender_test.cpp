// The notification service's sender against a notification server on a private session bus.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "fake_notification_daemon.h"
#include "harness.h"
#include "platform/notifications.h"

namespace qm::e2e {
namespace {

using platform::GObjectPtr;
using platform::NotificationIdentity;
using platform::NotificationSender;

GObjectPtr<GDBusConnection> connect(const std::string& address) {
  return GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

NotificationIdentity identity() {
  static const std::array<std::uint8_t, 16 * 8 * 4> pixels{};
  return {"Quillmarsh", "com.quillmarsh.desktop", config::RgbaImage{pixels, 16, 8}};
}

TEST(NotificationSender, NotifyCarriesSafeTextsAndTheApplicationsIdentity) {
  PrivateBus private_bus;
  const std::string address = private_bus.address();
  ASSERT_FALSE(address.empty());
  FakeNotificationDaemon daemon(address);
  ASSERT_TRUE(daemon.ready());
  GObjectPtr<GDBusConnection> bus = connect(address);
  ASSERT_TRUE(bus);
  NotificationSender sender(bus.share(), identity());

  sender.send("Quillmarsh is still running",
              "You will still get messages and calls. Quit from the Quillmarsh icon in the tray.");
  sender.send("Invoice <42> \xff ready\n", "Pay <b>now</b> & \"save\"\x01\x1b\n\xc3");
  ASSERT_TRUE(daemon.wait_for_count(2, 10s));
  const std::vector<ReceivedNotification> got = daemon.notifications();
  ASSERT_EQ(got.size(), 2u);
  for (ReceivedNotification n : got) {
    EXPECT_EQ(n.sender, g_dbus_connection_get_unique_name(bus.get()));
    EXPECT_EQ(n.app_name, "Quillmarsh");
    EXPECT_EQ(n.replaces_id, 0u);
    EXPECT_EQ(n.app_icon, "com.quillmarsh.desktop");
    EXPECT_TRUE(n.actions.empty());
    EXPECT_EQ(n.expire_timeout, -1);
    EXPECT_EQ(n.hints.size(), 2u);
    EXPECT_EQ(n.hints["desktop-entry"], "'com.quillmarsh.desktop'");
    EXPECT_EQ(n.hints["image-data"], "16x8");
  }
  EXPECT_EQ(got[0].summary, "Quillmarsh is still running");
  EXPECT_EQ(got[0].body, "You will still get messages and calls. Quit from the Quillmarsh icon in the tray.");
  EXPECT_EQ(got[1].summary, "Invoice <42> \xEF\xBF\xBD ready ");
  EXPECT_EQ(got[1].body, "Pay &lt;b&gt;now&lt;/b&gt; &amp; \"save\"\n\xEF\xBF\xBD");
}

TEST(NotificationSender, WithoutAServerOrBusNotificationsAreLostAndNothingWaits) {
  PrivateBus private_bus;
  const std::string address = private_bus.address();
  GObjectPtr<GDBusConnection> bus = connect(address);
  ASSERT_TRUE(bus);
  NotificationSender sender(bus.share(), identity());
  NotificationSender no_bus({}, identity());

  // Nobody owns the server's name yet: the calls go nowhere, and many of them return at once.
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    sender.send("lost", "lost");
    no_bus.send("lost", "lost");
  }
  EXPECT_LT(Clock::now() - start, 5s);
  // The bus handles one connection's messages in order: once it has answered a call made after
  // them, every lost notification has been routed nowhere, and none can reach the server below.
  GVariant* id = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);

  FakeNotificationDaemon daemon(address);
  ASSERT_TRUE(daemon.ready());
  sender.send("after", "the server came");
  ASSERT_TRUE(daemon.wait_for_count(1, 10s));
  EXPECT_TRUE(daemon.stays_at_most(1, 1s));
  EXPECT_EQ(daemon.notifications().front().summary, "after");
}

}  // namespace
}  // namespace qm::e2e
