/*
 * Serves the 2 GiB icon from a listening socket on loopback: an accept thread starts one thread
 * per connection, which parses each request head, records its method and target under the mutex
 * and answers it. Every wait is a poll of at most 100 ms followed by a check of stopping_, so
 * setting that flag lets all threads end within about that time. body_bytes_sent_ is shared by all
 * connections.
 */
#include "oversized_answer_web_app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::e2e {
namespace {

constexpr std::uint64_t kAnnouncedLength = 2ULL << 30;  // 2 GiB
// 64 << 20 is 67108864 bytes, 1024 pieces of 64 KiB.
constexpr std::uint64_t kMostSent = 64ULL << 20;        // 64 MiB, to spare the machine
constexpr const char* kDashboard =
    "<!doctype html><meta charset=\"utf-8\"><title>Quillmarsh</title><body>dashboard</body>";

}  // namespace

// When listening fails, fd_ stays -1 and no thread starts, so the destructor has nothing to join.
OversizedAnswerWebApp::OversizedAnswerWebApp(unsigned port) {
  fd_ = listen_on_loopback(port);
  if (fd_ < 0) return;
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      // Accepted sockets are non-blocking, which is why serve and send_all poll before each recv
      // and send.
      const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) continue;
      connections_.emplace_back([this, connection] {
        serve(connection);
        ::close(connection);
      });
    }
  });
}

// The accept thread is joined first because it alone appends to connections_; iterating the vector
// before that could race with it.
OversizedAnswerWebApp::~OversizedAnswerWebApp() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::thread& connection : connections_) connection.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> OversizedAnswerWebApp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool OversizedAnswerWebApp::wait_for(const std::string& method, const std::string& path,
                                     std::chrono::milliseconds timeout) const {
  const std::string start = method + " " + path;
  return wait_until(timeout, [&] {
    for (const std::string& request : requests()) {
      // "GET /dashboard" matches "GET /dashboard" and "GET /dashboard?x=1" but not "GET
      // /dashboards".
      if (request == start || request.starts_with(start + "?")) return true;
    }
    return false;
  });
}

// True only when every byte went out; false on a send error or when stopping leaves bytes unsent.
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool OversizedAnswerWebApp::send_all(int connection, const char* data, std::size_t size) {
  while (size > 0 && !stopping_) {
    pollfd p{connection, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return size == 0;
}

// Answers the requests of one connection in turn, until the client closes it or the test ends.
void OversizedAnswerWebApp::serve(int connection) {
  std::string buffer;
  char chunk[4096];
  while (!stopping_) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      pollfd p{connection, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
      // Zero bytes means the client closed the connection.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (got > 0) buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    // The probes and pages carry no request body.
    const std::string line = buffer.substr(0, buffer.find("\r\n"));
    // Dropping the parsed head leaves any following request in the buffer for the next turn.
    buffer.erase(0, end + 4);
    const std::string method = line.substr(0, line.find(' '));
    // The target lies between the first and last spaces: "GET /favicon.ico?online=5 HTTP/1.1"
    // gives "/favicon.ico?online=5".
    const std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
    const std::string path = target.substr(0, target.find('?'));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(method + " " + target);
    }
    std::string head;
    std::string body;
    if (path == "/favicon.ico") {
      head = "HTTP/1.1 200 OK\r\nContent-Type: image/x-icon\r\nCache-Control: no-store\r\nContent-Length: " +
             std::to_string(kAnnouncedLength) + "\r\n\r\n";
    } else if (path == "/dashboard") {
      body = kDashboard;
      head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n";
    } else {
      head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    if (!send_all(connection, head.data(), head.size())) return;
    if (method == "HEAD") continue;
    if (path != "/favicon.ico") {
      if (!send_all(connection, body.data(), body.size())) return;
      continue;
    }
    // The icon's body: never finished, so the connection carries nothing else.
    static const std::string zeros(64 * 1024, '\0');
    // The cap counts bytes across all connections, so once 64 MiB have gone out, a later icon GET
    // gets its headers and no body.
    while (!stopping_ && body_bytes_sent_ < kMostSent) {
      if (!send_all(connection, zeros.data(), zeros.size())) return;
      body_bytes_sent_ += zeros.size();
    }
    while (!stopping_) {
      pollfd p{connection, POLLIN, 0};
      // After the cap, incoming data is read and dropped until the client closes or errs.
      if (::poll(&p, 1, 100) > 0 && ::recv(connection, chunk, sizeof chunk, 0) <= 0) return;
    }
  }
}

}  // namespace qm::e2e
