#include "fake_launcher.h"

#include <condition_variable>
#include <mutex>

namespace qm::e2e {

struct FakeLauncher::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<LauncherUpdate> received;
};

namespace {

void on_update(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
  auto* state = static_cast<FakeLauncher::State*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
  LauncherUpdate update;
  update.sender = sender != nullptr ? sender : "";
  update.path = path;
  const gchar* uri = nullptr;
  GVariant* properties = nullptr;
  g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
  update.app_uri = uri;
  gchar* text = g_variant_print(properties, TRUE);
  update.properties = text;
  g_free(text);
  gint64 count = 0;
  if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
  gboolean visible = FALSE;
  if (g_variant_lookup(properties, "count-visible", "b", &visible)) update.count_visible = visible != FALSE;
  g_variant_unref(properties);
  {
    std::lock_guard lock(state->mutex);
    state->received.push_back(std::move(update));
  }
  state->changed.notify_all();
}

}  // namespace

FakeLauncher::FakeLauncher(const std::string& bus_address)
    : state_(std::make_shared<State>()), peer_(std::make_unique<BusPeer>(bus_address)) {
  if (!peer_->connected()) return;
  // Any sender, any path: launchers match the app URI, not where the signal came from.
  unsigned subscription = 0;
  peer_->run([&] {
    subscription = g_dbus_connection_signal_subscribe(
        peer_->connection(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_update, state_.get(), nullptr);
  });
  // The match rule is in place once a call to the bus made after it has come back.
  if (subscription != 0 && peer_->call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetId", nullptr)) {
    subscription_ = subscription;
  }
}

FakeLauncher::~FakeLauncher() {
  // The peer's thread ends and its connection closes before the records go.
  peer_.reset();
}

std::vector<LauncherUpdate> FakeLauncher::updates() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool FakeLauncher::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

}  // namespace qm::e2e
