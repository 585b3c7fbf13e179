#pragma once
// The local endpoint on 127.0.0.1:41837: one request per connection, served by a small pool of
// threads, at most 16 connections at a time. It serves "/hook" (agent reports) and the routes the
// features register (the image tool's "/mcp").
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

inline constexpr std::chrono::milliseconds kEndpointReadDeadline{3000};
inline constexpr size_t kEndpointMaxHead = 8192;
inline constexpr size_t kEndpointMaxBody = 262144;
inline constexpr uint64_t kEndpointMaxConnections = 16;

// What a feature's route hands a request to: the body and the login token; the JSON reply, or
// nothing (202 Accepted). A handler that throws answers like one that has nothing to say.
using EndpointHandler = std::function<std::optional<Json>(App& app, const std::string& body,
                                                          const std::optional<std::string>& token)>;

// A route a feature serves beside "/hook": POST only (any other method gets 405), answered by the
// handler, whose reply may take up to send_limit to go out.
struct EndpointRoute {
  std::string path;
  std::chrono::seconds send_limit;
  EndpointHandler handler;
};

// Registers a feature's route as the program starts: the feature defines one object of this kind
// at namespace scope. The routes are all known before any endpoint starts.
class RegisteredRoute {
 public:
  explicit RegisteredRoute(EndpointRoute route);
};

struct EndpointOptions {
  uint16_t port = kEndpointPort;  // 0: any free port (tests)
  std::chrono::milliseconds read_deadline = kEndpointReadDeadline;
  // How long a bind keeps retrying while the port is still held (a restart right after exit).
  std::chrono::milliseconds bind_retry{5000};
  // Handlers in place of the registered ones, by path (tests).
  std::map<std::string, EndpointHandler> handlers;
};

// The listener thread's body: binds, then accepts forever. Returns only when the bind fails,
// after writing the reason to standard error.
void hook_listener(App& app);
void hook_listener(App& app, EndpointOptions options);

// Binds now and serves on a detached thread; the bound port, or the error text (also written to
// standard error as the listener does). For tests and the endpoint runner.
Result<uint16_t> start_endpoint(App& app, EndpointOptions options);

// Connections being served right now.
uint64_t open_endpoint_connections();

}  // namespace dure
