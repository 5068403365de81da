// A desktop notification server (org.freedesktop.Notifications at /org/freedesktop/Notifications)
// that shows nothing and records every Notify call, for tests that check what the program posts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus_peer.h"

namespace qm::e2e {

// One Notify call as the server received it.
struct ReceivedNotification {
  std::string sender;  // the caller's unique bus name
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Each hint's value in GVariant text form, e.g. "'com.quillmarsh.desktop'"; "image-data" is
  // recorded as "<width>x<height>" of its pixels instead.
  std::map<std::string, std::string> hints;
  std::int32_t expire_timeout = 0;
};

class FakeNotificationDaemon {
 public:
  // Serves on the bus at `bus_address` (see session_bus_address) and owns the server's name; see
  // ready().
  explicit FakeNotificationDaemon(const std::string& bus_address);
  ~FakeNotificationDaemon();
  FakeNotificationDaemon(const FakeNotificationDaemon&) = delete;
  FakeNotificationDaemon& operator=(const FakeNotificationDaemon&) = delete;

  // Whether the server is on the bus under its well-known name.
  bool ready() const { return ready_; }

  // Every Notify call so far, in the order they came.
  std::vector<ReceivedNotification> notifications() const;

  // Waits until at least `count` calls have come (before or during the wait); answers whether they did.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const;

  // Waits the whole `period` and answers whether the number of calls stayed at most `count`: for
  // checking that something posts nothing (more).
  bool stays_at_most(std::size_t count, std::chrono::milliseconds period) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusPeer> peer_;
  unsigned registration_ = 0;
  bool ready_ = false;
};

}  // namespace qm::e2e
