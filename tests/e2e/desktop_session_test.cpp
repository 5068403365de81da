// What the other end-to-end tests take for granted of their desktop session: the only peers on its
// bus are those a test started, and no process outlives it.
#include <gtest/gtest-spi.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "bus_peer.h"
#include "harness.h"

namespace qm::e2e {
namespace {

std::vector<std::string> activatable_names(BusPeer& peer) {
  Variant reply = peer.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListActivatableNames", nullptr);
  std::vector<std::string> names;
  if (!reply) return names;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  std::sort(names.begin(), names.end());
  return names;
}

// A notification server installed for the user, where a desktop's session bus looks for the
// services it may start, is never started: a test without a notification server has none.
TEST(DesktopSession, ItsBusStartsNoInstalledServiceButTheAccessibilityBus) {
  DesktopSession session(test_output_dir());
  const std::filesystem::path services = session.home() / ".local/share/dbus-1/services";
  std::filesystem::create_directories(services);
  std::ofstream(services / "org.freedesktop.Notifications.service")
      << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sleep 600\n";
  BusPeer peer(session_bus_address(session));
  ASSERT_TRUE(peer.connected());
  // The bus reads its service folders again, as it would after the package's installation.
  ASSERT_TRUE(peer.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ReloadConfig", nullptr));

  EXPECT_EQ(activatable_names(peer), (std::vector<std::string>{"org.a11y.Bus", "org.freedesktop.DBus"}));
  std::string error;
  EXPECT_FALSE(peer.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "StartServiceByName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                         10s, &error));
  EXPECT_NE(error.find("ServiceUnknown"), std::string::npos) << error;
}

std::string leftover_marker;

TEST(DesktopSession, AProcessThatOutlivesItIsAFailureAndIsEnded) {
  leftover_marker = "HOME=/nonexistent/qm-leftover-" + std::to_string(::getpid());
  const char* path = std::getenv("PATH");
  // A daemon leaves the process group it was started in; only its environment still ties it to us.
  auto starter =
      ChildProcess::start({"setsid", "--fork", "sleep", "600"},
                          {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), leftover_marker});
  ASSERT_TRUE(starter);
  ASSERT_EQ(starter->wait(10s), 0);
  EXPECT_NONFATAL_FAILURE(expect_no_process_left(leftover_marker, "the session", 1s),
                          "the session left processes behind (killed now):\n  ");
  // Ended by the check: nothing is left for a second one.
  expect_no_process_left(leftover_marker, "the check", 10s);
}

}  // namespace
}  // namespace qm::e2e
