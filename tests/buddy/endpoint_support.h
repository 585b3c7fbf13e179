#pragma once
// A live endpoint for tests (headless shell, any free port unless asked otherwise) and a raw
// socket client that sends exact bytes and reads the exact answer.
#include <chrono>
#include <string>
#include <thread>

#include "buddy/endpoint.h"
#include "platform/headless/headless_shell.h"
#include "support/app_pages.h"
#include "support/loopback_client.h"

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
  HeadlessShell* shell = new HeadlessShell(&test::app_pages());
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
