/*
 * Serves canned HTTP responses on a loopback port, giving each accepted connection its own thread
 * that answers exactly one request. The constructor binds the socket, listens and starts an accept
 * thread that polls every 100 ms. The destructor sets stopping_, wakes any held connections and
 * joins every thread. Routes, per-path request counts and the hold state share one mutex. A
 * response can have a body generated from a repeating pattern, and it can be cut short, ended with
 * a reset, or held partway until release_held() is called or a minute passes.
 */
#include "download_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "harness.h"

namespace qm::e2e {
namespace {

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL makes a closed peer return false
// here instead of raising SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The request's path without its query, once the request head has come; "" when it does not come
// within ten seconds.
std::string read_request_path(int fd) {
  std::string head;
  char buffer[4096];
  // The loop stops at the blank line that ends the head or once 64 KiB has gathered; in the second
  // case whatever has arrived is parsed anyway.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return "";
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // The target lies between the first two spaces of the request line; for example, "GET /a.bin?x=1
  // HTTP/1.1" gives "/a.bin".
  const std::size_t first_space = head.find(' ');
  const std::size_t second_space = head.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return "";
  std::string target = head.substr(first_space + 1, second_space - first_space - 1);
  return target.substr(0, target.find('?'));
}

}  // namespace

DownloadServer::DownloadServer(unsigned port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname reads back the port actually bound, which is the only way to learn it when port is
  // 0.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot serve 127.0.0.1:" << port << ": " << std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms timeout bounds how long the loop takes to notice stopping_.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // The destructor joins the accept thread before it walks connections_, so no thread is added
      // while it joins them.
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, connection] {
        answer(connection);
        ::close(connection);
      });
    }
  });
}

DownloadServer::~DownloadServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  release_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  // Held connections were woken by notify_all above. A long generated body stops between chunks
  // once stopping_ is set, so these joins end.
  for (std::thread& connection : connections_) connection.join();
}

void DownloadServer::serve(const std::string& path, DownloadResponse response) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier response for the same path. Only requests read after this call see the
  // new response.
  routes_[path] = std::move(response);
}

std::size_t DownloadServer::requests_for(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

bool DownloadServer::wait_for_requests(const std::string& path, std::size_t count,
                                       std::chrono::milliseconds timeout) const {
  return wait_until(timeout, [&] { return requests_for(path) >= count; });
}

void DownloadServer::answer(int connection) {
  const std::string path = read_request_path(connection);
  // A head that never arrived or could not be parsed is neither counted nor answered.
  if (path.empty()) return;
  std::optional<DownloadResponse> response;
  {
    std::lock_guard lock(mutex_);
    // The count goes up before the route lookup, so a path that gets a 404 still counts.
    ++counts_[path];
    // The response is copied under the lock so that sending it, which may block or be held, runs
    // without the lock.
    if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
  }
  if (!response) {
    const std::string missing =
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
        "not found";
    send_all(connection, missing.data(), missing.size());
    return;
  }
  // A generated length takes the place of the body's size.
  const std::uint64_t length = response->generated_length.value_or(response->body.size());
  std::string head = "HTTP/1.1 " + std::to_string(response->status) + " " + response->reason +
                     "\r\nContent-Type: " + response->content_type +
                     "\r\nContent-Length: " + std::to_string(length) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : response->headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!send_all(connection, head.data(), head.size())) return;

  // Example: with length 1000, cut_after 400 and hold_after 100, the server sends 100 bytes, waits
  // for release, then sends bytes 100 to 400. The header still promised 1000 bytes.
  const std::uint64_t to_send = std::min(length, response->cut_after.value_or(length));
  const std::uint64_t first = std::min(to_send, response->hold_after.value_or(to_send));
  if (!send_body(connection, *response, 0, first)) return;
  if (first < to_send) {
    wait_for_release();
    if (!send_body(connection, *response, first, to_send)) return;
  }
  // Only a cut response changes how the connection ends; a whole response is simply closed by the
  // connection thread.
  if (response->cut_after && response->reset) {
    // Lingering for no time makes the close that follows send a reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const linger abort{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else if (response->cut_after) {
    // Give the client the bytes sent so far before the connection goes.
    ::shutdown(connection, SHUT_WR);
  }
}

bool DownloadServer::send_body(int connection, const DownloadResponse& response, std::uint64_t from,
                               std::uint64_t to) {
  // A plain body is sent straight from body; from and to are byte offsets into it.
  if (!response.generated_length) {
    return send_all(connection, response.body.data() + from, static_cast<std::size_t>(to - from));
  }
  // The pattern repeats every 251 × 251 bytes; one period is sent over and over from a buffer.
  constexpr std::uint64_t kPeriod = 251 * 251;
  // Holding 17 periods means any start offset within one period still has 16 full periods after
  // it, which is the largest chunk sent.
  std::string period(kPeriod * 17, '\0');
  for (std::uint64_t i = 0; i < period.size(); ++i) period[i] = pattern_byte(i);
  for (std::uint64_t sent = from; sent < to && !stopping_;) {
    // Starting at sent % kPeriod makes the byte at body offset n equal period[n % kPeriod],
    // whatever from is.
    const std::uint64_t offset = sent % kPeriod;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kPeriod * 16, to - sent));
    if (!send_all(connection, period.data() + offset, chunk)) return false;
    sent += chunk;
  }
  return true;
}

bool DownloadServer::holding() const {
  std::lock_guard lock(mutex_);
  return holding_ > 0;
}

void DownloadServer::release_held() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  release_.notify_all();
}

void DownloadServer::wait_for_release() {
  std::unique_lock lock(mutex_);
  // holding_ counts the connections waiting right now, which lets holding() report that a response
  // has reached its hold point.
  ++holding_;
  // released_ is never reset, so once it is set every later hold passes at once. After a minute
  // the body goes on without a release.
  release_.wait_for(lock, std::chrono::minutes(1), [this] { return released_ || stopping_; });
  --holding_;
}

}  // namespace qm::e2e
