// The notification service's sender against a notification server on a private session bus.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <memory>

#include "fake_notification_daemon.h"
#include "harness.h"
#include "platform/async_runtime.h"
#include "platform/notifications.h"

namespace qm::e2e {
namespace {

using platform::GObjectPtr;
using platform::NotificationIdentity;
using platform::NotificationSender;
using BodyMarkup = FakeNotificationDaemon::BodyMarkup;
using CapabilitiesAnswer = FakeNotificationDaemon::CapabilitiesAnswer;

constexpr const char* kSigns = "Net < 30 days & overdue";
constexpr const char* kEscapedSigns = "Net &lt; 30 days &amp; overdue";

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

// The body a server that reads (or does not read) markup should get for kSigns.
std::string signs_for(BodyMarkup markup) {
  return markup == BodyMarkup::kAdvertised ? kEscapedSigns : kSigns;
}

const char* describe(BodyMarkup markup) {
  return markup == BodyMarkup::kAdvertised ? "a server that reads markup" : "a plain-text server";
}

// Waits until the sender's worker has done everything handed to it before, and the bus has handled
// everything the worker sent meanwhile: a job posted to the worker after them has run, and then a
// call on the sender's connection has been answered (the bus handles one connection's messages in
// order, and GDBus hands their replies to the worker in order). Each round settles one exchange
// with the bus: the watch's first look at the name, the question of what it reads, the notices.
void settle(GDBusConnection* bus) {
  for (int round = 0; round < 3; ++round) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    platform::AsyncRuntime::get().post([ran] { ran->set_value(); });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the worker did not get to the job";
    GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
  }
}

TEST(NotificationSender, NotifyCarriesSafeTextsInTheServersFormatAndTheApplicationsIdentity) {
  for (BodyMarkup markup : {BodyMarkup::kAdvertised, BodyMarkup::kNotAdvertised}) {
    SCOPED_TRACE(describe(markup));
    PrivateBus private_bus;
    const std::string address = private_bus.address();
    ASSERT_FALSE(address.empty());
    FakeNotificationDaemon daemon(address, markup);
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
    EXPECT_EQ(got[0].body,
              "You will still get messages and calls. Quit from the Quillmarsh icon in the tray.");
    EXPECT_EQ(got[1].summary, "Invoice <42> \xEF\xBF\xBD ready ");
    EXPECT_EQ(got[1].body, markup == BodyMarkup::kAdvertised
                               ? "Pay &lt;b&gt;now&lt;/b&gt; &amp; \"save\"\n\xEF\xBF\xBD"
                               : "Pay <b>now</b> & \"save\"\n\xEF\xBF\xBD");
    // Asked once, when the sender found the server; not again for each notice.
    EXPECT_EQ(daemon.capabilities_requests(), 1u);
  }
}

TEST(NotificationSender, NoticesPostedBeforeTheServerAnswersWaitForTheAnswerAndKeepTheirOrder) {
  for (BodyMarkup markup : {BodyMarkup::kAdvertised, BodyMarkup::kNotAdvertised}) {
    SCOPED_TRACE(describe(markup));
    PrivateBus private_bus;
    const std::string address = private_bus.address();
    FakeNotificationDaemon daemon(address, markup, CapabilitiesAnswer::kHeld);
    ASSERT_TRUE(daemon.ready());
    GObjectPtr<GDBusConnection> bus = connect(address);
    ASSERT_TRUE(bus);
    NotificationSender sender(bus.share(), identity());
    ASSERT_TRUE(daemon.wait_for_capabilities_requests(1, 10s)) << "the sender never asked the server";

    const auto start = Clock::now();
    for (const char* title : {"first", "second", "third"}) sender.send(title, kSigns);
    EXPECT_LT(Clock::now() - start, 1s) << "sending waited for the server's answer";
    EXPECT_TRUE(daemon.stays_at_most(0, 1s)) << "a notice went out before the server said what it reads";

    daemon.answer_held_capabilities();
    ASSERT_TRUE(daemon.wait_for_count(3, 10s)) << "the notices that waited for the answer were lost";
    sender.send("fourth", kSigns);
    ASSERT_TRUE(daemon.wait_for_count(4, 10s));
    const std::vector<ReceivedNotification> got = daemon.notifications();
    ASSERT_EQ(got.size(), 4u);
    const char* const titles[] = {"first", "second", "third", "fourth"};
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].summary, titles[i]);
      EXPECT_EQ(got[i].body, signs_for(markup)) << titles[i];
    }
    EXPECT_EQ(daemon.capabilities_requests(), 1u);
  }
}

TEST(NotificationSender, EachNewOwnerOfTheServersNameIsAskedAgain) {
  PrivateBus private_bus;
  const std::string address = private_bus.address();
  GObjectPtr<GDBusConnection> bus = connect(address);
  ASSERT_TRUE(bus);
  NotificationSender sender(bus.share(), identity());

  // The desktop's server is replaced by one that reads the other format, and back.
  for (BodyMarkup markup : {BodyMarkup::kAdvertised, BodyMarkup::kNotAdvertised, BodyMarkup::kAdvertised}) {
    SCOPED_TRACE(describe(markup));
    FakeNotificationDaemon daemon(address, markup);
    ASSERT_TRUE(daemon.ready());
    ASSERT_TRUE(daemon.wait_for_capabilities_requests(1, 10s)) << "the new server was not asked";
    sender.send("one", kSigns);
    sender.send("two", kSigns);
    ASSERT_TRUE(daemon.wait_for_count(2, 10s));
    for (const ReceivedNotification& n : daemon.notifications()) EXPECT_EQ(n.body, signs_for(markup));
    EXPECT_EQ(daemon.capabilities_requests(), 1u);
  }
}

TEST(NotificationSender, AServerThatDoesNotSayWhatItReadsGetsPlainText) {
  const struct {
    const char* what;
    CapabilitiesAnswer answer;
  } cases[] = {
      {"an error", CapabilitiesAnswer::kError},
      {"no answer at all", CapabilitiesAnswer::kHeld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateBus private_bus;
    const std::string address = private_bus.address();
    // It would read markup, had it said so.
    FakeNotificationDaemon daemon(address, BodyMarkup::kAdvertised, c.answer);
    ASSERT_TRUE(daemon.ready());
    GObjectPtr<GDBusConnection> bus = connect(address);
    ASSERT_TRUE(bus);
    NotificationSender sender(bus.share(), identity());
    sender.send("Overdue", kSigns);
    const auto limit = std::chrono::milliseconds(NotificationSender::kCapabilitiesTimeoutMs) + 20s;
    ASSERT_TRUE(daemon.wait_for_count(1, limit)) << "the notice was lost";
    EXPECT_EQ(daemon.notifications().front().body, kSigns);
  }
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
  // Once the question to nobody has come back as an error, the notices went out to nobody, and
  // none is kept for a server that comes later.
  ASSERT_NO_FATAL_FAILURE(settle(bus.get()));

  FakeNotificationDaemon daemon(address);
  ASSERT_TRUE(daemon.ready());
  ASSERT_TRUE(daemon.wait_for_capabilities_requests(1, 10s)) << "the server that came was not asked";
  sender.send("after", "the server came");
  ASSERT_TRUE(daemon.wait_for_count(1, 10s));
  EXPECT_TRUE(daemon.stays_at_most(1, 1s));
  EXPECT_EQ(daemon.notifications().front().summary, "after");
}

}  // namespace
}  // namespace qm::e2e
