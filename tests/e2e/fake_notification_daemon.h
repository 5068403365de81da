// A desktop notification server (org.freedesktop.Notifications at /org/freedesktop/Notifications)
// that shows nothing and records every Notify call, for tests that check what the program posts. It
// says it reads bodies as markup, or not, and answers GetCapabilities at once, with an error, or only
// when the test lets it.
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
  // Whether GetCapabilities lists "body-markup" beside "body".
  enum class BodyMarkup { kAdvertised, kNotAdvertised };
  // How GetCapabilities is answered: at once; held until answer_held_capabilities() (or never);
  // with an error.
  enum class CapabilitiesAnswer { kAtOnce, kHeld, kError };

  // Serves on the bus at `bus_address` (see session_bus_address) and owns the server's name; see
  // ready().
  explicit FakeNotificationDaemon(const std::string& bus_address, BodyMarkup markup = BodyMarkup::kAdvertised,
                                  CapabilitiesAnswer answer = CapabilitiesAnswer::kAtOnce);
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

  // How many GetCapabilities calls have come, and a bounded wait for at least `count` of them.
  std::size_t capabilities_requests() const;
  bool wait_for_capabilities_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Answers the GetCapabilities calls held so far (kHeld), as kAtOnce would have.
  void answer_held_capabilities();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusPeer> peer_;
  unsigned registration_ = 0;
  bool ready_ = false;
};

}  // namespace qm::e2e
