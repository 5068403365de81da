// A launcher that draws badges, for the tests: it listens on the session bus for the
// com.canonical.Unity.LauncherEntry Update signal, as docks do, and records each one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_peer.h"

namespace qm::e2e {

// One Update signal as a launcher reads it.
struct LauncherUpdate {
  std::string sender;  // the sender's unique bus name
  std::string path;
  std::string app_uri;
  // The two properties badges are drawn from, when they came with their proper types.
  std::optional<std::int64_t> count;
  std::optional<bool> count_visible;
  std::string properties;  // the whole a{sv}, in GVariant text form, for failure messages
};

class FakeLauncher {
 public:
  explicit FakeLauncher(const std::string& bus_address);
  ~FakeLauncher();
  FakeLauncher(const FakeLauncher&) = delete;
  FakeLauncher& operator=(const FakeLauncher&) = delete;

  // Whether the launcher is on the bus with its match rule in place.
  bool listening() const { return subscription_ != 0; }

  std::vector<LauncherUpdate> updates() const;
  // Waits until at least `count` signals have come; answers whether they did.
  bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusPeer> peer_;
  unsigned subscription_ = 0;
};

}  // namespace qm::e2e
