// A D-Bus peer owned by a test: its own connection to the session's private bus, with a thread and
// main context of its own, so that the objects it exports answer while the test thread waits. The
// fake desktop services (notification server, tray host) are built on it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"

namespace qm::e2e {

// The address of the session's private bus, as the program under test gets it.
std::string session_bus_address(const DesktopSession& session);

// A session bus of its own (a test bus, see start_test_bus) for tests that need a bus but no display.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address; empty when it did not start within 15 s.
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::optional<TestBus> bus_;
  std::string address_;
};

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
// An owned GVariant reference.
using Variant = std::unique_ptr<GVariant, VariantUnref>;

class BusPeer {
 public:
  // Connects to the bus at `address`; see connected().
  explicit BusPeer(const std::string& address);
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  bool connected() const { return connection_ != nullptr; }
  GDBusConnection* connection() const { return connection_; }
  // The peer's unique bus name (":1.23").
  std::string unique_name() const;

  // Runs `work` on the peer's thread and waits for it to finish (at most 10 s). Objects are
  // exported and signals subscribed from there, so their callbacks run on that thread too.
  void run(const std::function<void()>& work);

  // Asks the bus for a well-known name; answers whether the peer is now its primary owner.
  bool own_name(const std::string& name);
  // Gives a well-known name up.
  void release_name(const std::string& name);

  // Calls a method and waits for the answer; nothing on an error or after `timeout`. `error`, when
  // given, receives the error's text.
  Variant call(const std::string& destination, const std::string& path, const std::string& interface,
               const std::string& method, GVariant* parameters,
               std::chrono::milliseconds timeout = std::chrono::seconds(10), std::string* error = nullptr);

  // One property of an object, through org.freedesktop.DBus.Properties.Get; nothing on an error.
  Variant get_property(const std::string& destination, const std::string& path, const std::string& interface,
                       const std::string& property);

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace qm::e2e
