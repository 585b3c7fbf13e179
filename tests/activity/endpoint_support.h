#pragma once
// A live endpoint for tests (headless shell, any free port unless asked otherwise) and a raw
// socket client that sends exact bytes and reads the exact answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "activity/endpoint.h"
#include "platform/headless/headless_shell.h"
#include "support/app_pages.h"
#include "support/loopback_client.h"
#include "support/test_env.h"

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

  // The "agent" events emitted so far, once there are at least `count` (or the wait is over).
  std::vector<Json> agent_events(size_t count = 1,
                                 std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    std::vector<Json> out;
    wait_until(
        [&] {
          out.clear();
          for (const auto& e : shell->emitted())
            if (e.event == "agent") out.push_back(e.payload);
          return out.size() >= count;
        },
        wait);
    return out;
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

// The "agent" events reported before a last hook post of the session "marker", whose event is the
// sign that the endpoint is through with the connections it closed before that post.
inline std::vector<Json> agent_events_before_marker(LiveEndpoint& ep) {
  EXPECT_EQ(round_trip(ep.port, post("/hook?c=claude&e=Stop", R"({"session_id":"marker"})")),
            kNoContent);
  std::vector<Json> before;
  wait_until([&] {
    before = ep.agent_events(0);
    for (auto it = before.begin(); it != before.end(); ++it)
      if (it->value("session", "") == "marker") return before.erase(it), true;
    return false;
  });
  return before;
}

}  // namespace dure::test
