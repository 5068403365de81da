// A stand-in for the web app's server that answers the way file downloads need: any response
// headers, bodies of any size made on the fly, and transfers cut off midway.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm::e2e {

struct DownloadResponse {
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type and Content-Length
  std::string body;
  // When set, the body is this many bytes of pattern_byte(0), pattern_byte(1), … instead of `body`.
  std::optional<std::uint64_t> generated_length;
  // When set, the response announces its full length but the connection closes after this many
  // body bytes.
  std::optional<std::uint64_t> cut_after;
  // With cut_after: the connection is reset instead of closed, so the client sees a network error
  // rather than an early end.
  bool reset = false;
  // When set, the response sends this many body bytes and then waits, at most a minute, until
  // release_held() is called before it sends the rest.
  std::optional<std::uint64_t> hold_after = std::nullopt;
  // The status line's code and text.
  int status = 200;
  std::string reason = "OK";
};

// Byte i of a generated body: a pattern that repeats only every 251 bytes, so shifted or missing
// pieces show.
inline char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 7 + i / 251) % 251); }

// HTTP/1.1 on 127.0.0.1:<port>, one thread per connection, every response closing its connection.
// Unknown paths answer 404.
class DownloadServer {
 public:
  explicit DownloadServer(unsigned port);
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  bool listening() const { return fd_ >= 0; }
  unsigned port() const { return port_; }
  void serve(const std::string& path, DownloadResponse response);
  // How many requests for `path` (without query) have come.
  std::size_t requests_for(const std::string& path) const;
  bool wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;
  // Whether a response with hold_after has sent its first bytes and is waiting.
  bool holding() const;
  // Lets every held response, and every one to come, send the rest of its body.
  void release_held();

 private:
  void answer(int connection);
  bool send_body(int connection, const DownloadResponse& response, std::uint64_t from, std::uint64_t to);
  void wait_for_release();

  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, DownloadResponse> routes_;
  std::map<std::string, std::size_t> counts_;
  std::condition_variable release_;
  bool released_ = false;
  std::size_t holding_ = 0;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace qm::e2e
