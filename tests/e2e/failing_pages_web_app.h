// A stand-in web app in trouble: it answers the welcome page's probe (the icon, "/favicon.ico") with
// an empty 200, and resets the connection of every other request, so that each page the window asks
// for fails to load while the server seems to answer. Once told to serve pages, it answers
// "/dashboard" with a small page and other paths with 404. Every answer closes its connection, so
// that each page load is one request here.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace qm::e2e {

class FailingPagesWebApp {
 public:
  explicit FailingPagesWebApp(unsigned port = kWebAppPort);
  ~FailingPagesWebApp();
  FailingPagesWebApp(const FailingPagesWebApp&) = delete;
  FailingPagesWebApp& operator=(const FailingPagesWebApp&) = delete;

  bool listening() const { return fd_ >= 0; }
  // From now on pages are served rather than reset.
  void serve_pages() { serving_ = true; }

  struct Received {
    ReceivedRequest request;
    Clock::time_point at;
  };
  std::vector<Received> requests() const;

 private:
  struct Connection {
    int fd = -1;
    std::string head;
  };
  void answer(const Connection& connection);

  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> serving_{false};
  mutable std::mutex mutex_;
  std::vector<Received> requests_;
  std::thread thread_;
};

}  // namespace qm::e2e
