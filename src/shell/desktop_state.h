// The shell's one shared record, reachable from every handler, page command and task through the
// application handle for the life of the process.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qm::shell {

// The verifier of the browser sign-in in progress, guarded by the record's only lock.
class PendingVerifier {
 public:
  // Stores `verifier` in place of any earlier one.
  void replace(std::string verifier) {
    std::lock_guard lock(mutex_);
    value_ = std::move(verifier);
  }
  // Takes the verifier out, leaving none; only the first taker after a replace finds it.
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> value_;
};

// The three flags start false and are never cleared. Writers set them with
// `exchange(true, std::memory_order_seq_cst)`; readers use `load()`.
struct DesktopState {
  PendingVerifier pending_verifier;
  // A quit from the tray or a restart into an installed update is under way: close and exit
  // requests are let through.
  std::atomic<bool> quitting{false};
  // The one-time "still running" notification was posted.
  std::atomic<bool> close_notice_shown{false};
  // An update was installed and waits for a restart; the background check skips while it is set.
  std::atomic<bool> update_installed{false};
};

}  // namespace qm::shell
