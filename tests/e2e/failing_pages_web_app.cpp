#include "failing_pages_web_app.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qm::e2e {
namespace {

constexpr const char* kDashboard =
    "<!doctype html><meta charset=\"utf-8\"><title>Quillmarsh</title><body>dashboard</body>";
// A client that has not sent its request head by then (a connection opened ahead of need) is let go.
constexpr auto kHeadTimeout = 5s;

// The method, path and query of a request head's first line ("GET /dashboard?x=1 HTTP/1.1").
ReceivedRequest parse_request_line(const std::string& head) {
  const std::string line = head.substr(0, head.find("\r\n"));
  ReceivedRequest request;
  const std::size_t method_end = line.find(' ');
  const std::size_t target_end = line.find(' ', method_end + 1);
  if (method_end == std::string::npos || target_end == std::string::npos) return request;
  request.method = line.substr(0, method_end);
  const std::string target = line.substr(method_end + 1, target_end - method_end - 1);
  const std::size_t query = target.find('?');
  request.path = target.substr(0, query);
  if (query != std::string::npos) request.query = target.substr(query + 1);
  return request;
}

// Writes what fits now: the answers are a few hundred bytes, which a fresh socket always takes.
void send_text(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Lingering for no time makes close() send a reset: the client sees the connection fail.
void reset(int fd) {
  const linger no_linger{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  ::close(fd);
}

}  // namespace

FailingPagesWebApp::FailingPagesWebApp(unsigned port) {
  fd_ = listen_on_loopback(port);
  if (fd_ < 0) return;
  // One thread polls the listening socket and every open connection; a connection is answered and
  // closed as soon as its request head is complete.
  thread_ = std::thread([this] {
    std::vector<std::pair<Connection, Clock::time_point>> open;
    while (!stopping_) {
      std::vector<pollfd> watched{{fd_, POLLIN, 0}};
      for (const auto& [connection, since] : open) watched.push_back({connection.fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 100) < 0 && errno != EINTR) break;
      std::vector<std::pair<Connection, Clock::time_point>> still_open;
      for (std::size_t i = 0; i < open.size(); ++i) {
        auto& [connection, since] = open[i];
        bool done = false;
        if ((watched[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char chunk[4096];
          const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (got > 0) connection.head.append(chunk, static_cast<std::size_t>(got));
          done = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
        }
        if (!done && connection.head.find("\r\n\r\n") != std::string::npos) {
          answer(connection);
        } else if (done || Clock::now() - since > kHeadTimeout) {
          ::close(connection.fd);
        } else {
          still_open.emplace_back(std::move(connection), since);
        }
      }
      open = std::move(still_open);
      if ((watched[0].revents & POLLIN) != 0) {
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted >= 0) open.emplace_back(Connection{accepted, {}}, Clock::now());
      }
    }
    for (const auto& [connection, since] : open) ::close(connection.fd);
  });
}

FailingPagesWebApp::~FailingPagesWebApp() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<FailingPagesWebApp::Received> FailingPagesWebApp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Answers one request and closes its connection; the requests carry no body.
void FailingPagesWebApp::answer(const Connection& connection) {
  const ReceivedRequest request = parse_request_line(connection.head);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({request, Clock::now()});
  }
  const std::string closing = "Cache-Control: no-store\r\nConnection: close\r\n";
  if (request.path == "/favicon.ico") {
    send_text(connection.fd,
              "HTTP/1.1 200 OK\r\nContent-Type: image/x-icon\r\nContent-Length: 0\r\n" + closing + "\r\n");
  } else if (!serving_) {
    reset(connection.fd);
    return;
  } else if (request.path == "/dashboard") {
    const std::string body = kDashboard;
    send_text(connection.fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n" + closing + "\r\n" + body);
  } else {
    send_text(connection.fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + closing + "\r\n");
  }
  ::close(connection.fd);
}

}  // namespace qm::e2e
