// A stand-in web app whose answer to the welcome page's probe address is a 2 GiB icon: the headers
// announce the whole length, and a GET gets the body as fast as the client reads it, up to 64 MiB,
// after which the connection stays open with the body unfinished. A HEAD gets the headers only, as
// from any server. "/dashboard" is a small page; other paths answer 404.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace qm::e2e {

class OversizedAnswerWebApp {
 public:
  explicit OversizedAnswerWebApp(unsigned port = kWebAppPort);
  ~OversizedAnswerWebApp();
  OversizedAnswerWebApp(const OversizedAnswerWebApp&) = delete;
  OversizedAnswerWebApp& operator=(const OversizedAnswerWebApp&) = delete;

  bool listening() const { return fd_ >= 0; }
  // Method and target ("GET /dashboard") of every request received so far.
  std::vector<std::string> requests() const;
  // Whether a request with this method and path (query aside) has come by the deadline.
  bool wait_for(const std::string& method, const std::string& path, std::chrono::milliseconds timeout) const;
  // Bytes of icon body written so far.
  std::uint64_t body_bytes_sent() const { return body_bytes_sent_; }

 private:
  void serve(int connection);
  bool send_all(int connection, const char* data, std::size_t size);

  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace qm::e2e
