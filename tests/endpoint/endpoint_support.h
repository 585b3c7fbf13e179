#pragma once
// A live endpoint for tests (headless shell, any free port unless asked otherwise) and a raw
// socket client that sends exact bytes and reads the exact answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "buddy/endpoint.h"
#include "platform/headless/headless_shell.h"

namespace dure::test {

inline const std::string kNoContent =
    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline const std::string kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline const std::string kNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";
inline const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Shell and app live on the heap for good: the endpoint's threads keep using them.
struct LiveEndpoint {
  HeadlessShell* shell = new HeadlessShell;
  App* app = nullptr;
  uint16_t port = 0;

  // On a free port unless the helper's own port is asked for.
  explicit LiveEndpoint(EndpointOptions options = {}, bool own_port = false) {
    shell->create_window({.label = "main", .page = "index.html"});
    app = new App(*shell, Settings{});
    if (!own_port) options.port = 0;
    options.bind_retry = std::chrono::milliseconds(0);
    auto started = start_endpoint(*app, std::move(options));
    if (started) port = *started;
  }

  // The "agent" events emitted so far, waiting up to the time for at least `count`.
  std::vector<Json> agent_events(size_t count = 1,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
      std::vector<Json> out;
      for (const auto& e : shell->emitted())
        if (e.event == "agent") out.push_back(e.payload);
      if (out.size() >= count || std::chrono::steady_clock::now() >= until) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

inline int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_bytes(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Reads until the server closes (or the wait is over); a reset after data ends the read too.
inline std::string read_all(int fd,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends the request whole and answers what the server wrote before closing.
inline std::string round_trip(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<no connection>";
  send_bytes(fd, request);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

inline std::string post(const std::string& target, const std::string& body,
                        const std::string& extra_headers = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:41837\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace dure::test
