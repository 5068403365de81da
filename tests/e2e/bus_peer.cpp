/*
 * Test helpers for D-Bus. PrivateBus starts a bus daemon in a fresh temporary folder and removes
 * both afterwards. BusPeer is a client connection whose GLib main loop runs on a thread of its
 * own: the constructor connects on that thread and waits for the result, run hands work to the
 * thread and waits, and call with its wrappers makes blocking calls from the caller's thread. A
 * peer that did not connect answers every call with no reply.
 */
#include "bus_peer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

#include "harness.h"

namespace qm::e2e {

PrivateBus::PrivateBus() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-bus-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder for the bus: " << std::strerror(errno);
    return;
  }
  // folder_ is set only on success; the destructor takes an empty folder_ to mean nothing was
  // made.
  folder_ = pattern;
  // Without PATH in the environment, the bus gets "/usr/bin:/bin".
  const char* path = std::getenv("PATH");
  // The folder is the bus's home too, which marks every process it starts.
  bus_ = start_test_bus(
      folder_, {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + folder_.string()});
  // address_ stays empty when the bus did not start; a BusPeer given an empty address does not
  // connect.
  if (bus_) address_ = bus_->address;
}

// The bus is reset first so that its processes are gone before the check that none still carries
// the folder's HOME.
PrivateBus::~PrivateBus() {
  bus_.reset();
  if (folder_.empty()) return;
  expect_no_process_left("HOME=" + folder_.string(), "the private bus");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// rfind(key, 0) == 0 tests for the prefix; without a matching entry the answer is empty, which
// BusPeer treats as no address.
std::string session_bus_address(const DesktopSession& session) {
  const std::string key = "DBUS_SESSION_BUS_ADDRESS=";
  for (const std::string& entry : session.environment_without_display()) {
    if (entry.rfind(key, 0) == 0) return entry.substr(key.size());
  }
  return "";
}

BusPeer::BusPeer(const std::string& address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The promise is shared with the thread so it can still set its value after the constructor has
  // stopped waiting.
  auto connected = std::make_shared<std::promise<GDBusConnection*>>();
  std::future<GDBusConnection*> answer = connected->get_future();
  thread_ = std::thread([this, address, connected] {
    // Making the context the thread's default ties the connection's callbacks to this thread's
    // loop.
    g_main_context_push_thread_default(context_);
    GDBusConnection* connection = nullptr;
    if (!address.empty()) {
      connection = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    // Exit on close is turned off so that a closed connection does not end the test process.
    if (connection != nullptr) g_dbus_connection_set_exit_on_close(connection, FALSE);
    connected->set_value(connection);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // After 15 s without an answer, connection_ stays null and the peer acts as unconnected.
  if (answer.wait_for(std::chrono::seconds(15)) == std::future_status::ready) connection_ = answer.get();
}

BusPeer::~BusPeer() {
  if (connection_ != nullptr) {
    // Closing drops the peer's names and objects on the bus at once.
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  }
  // The loop is stopped before the join, since the thread returns only when g_main_loop_run does.
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  // Callbacks that were still queued for the context run no more; the connection goes last.
  if (connection_ != nullptr) g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::string BusPeer::unique_name() const {
  const char* name = connection_ != nullptr ? g_dbus_connection_get_unique_name(connection_) : nullptr;
  return name != nullptr ? name : "";
}

// The job is shared between this function and the callback, so if the wait gives up, the job lives
// on until the callback runs and the destroy notify deletes its holder.
void BusPeer::run(const std::function<void()>& work) {
  struct Job {
    std::function<void()> work;
    std::promise<void> done;
  };
  auto job = std::make_shared<Job>();
  job->work = work;
  std::future<void> finished = job->done.get_future();
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<std::shared_ptr<Job>*>(data);
        (*job)->work();
        (*job)->done.set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(job), [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  // Returns once the work is done or after 10 s, whichever comes first; which of the two happened
  // is not reported.
  finished.wait_for(std::chrono::seconds(10));
}

bool BusPeer::own_name(const std::string& name) {
  // DBUS_NAME_FLAG_DO_NOT_QUEUE (4): answer at once whether we got it.
  Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", name.c_str(), 4u));
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // Any other reply code, such as the name being taken, answers false.
  return result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
}

void BusPeer::release_name(const std::string& name) {
  call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
       g_variant_new("(s)", name.c_str()));
}

Variant BusPeer::call(const std::string& destination, const std::string& path, const std::string& interface,
                      const std::string& method, GVariant* parameters, std::chrono::milliseconds timeout,
                      std::string* error) {
  // A floating parameter variant is sunk and released here because no call consumes it.
  if (connection_ == nullptr) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    if (error != nullptr) *error = "not connected";
    return nullptr;
  }
  GError* failure = nullptr;
  // NO_AUTO_START makes a call to an absent destination fail instead of asking the bus to start
  // it; the timeout is given in milliseconds.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &failure);
  if (failure != nullptr) {
    if (error != nullptr) *error = failure->message;
    g_error_free(failure);
  }
  // On failure reply is null, so the answer is an empty Variant.
  return Variant(reply);
}

Variant BusPeer::get_property(const std::string& destination, const std::string& path,
                              const std::string& interface, const std::string& property) {
  Variant reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface.c_str(), property.c_str()));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Properties.Get wraps the value in a "(v)" tuple; the inner variant is taken out and returned.
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

}  // namespace qm::e2e
