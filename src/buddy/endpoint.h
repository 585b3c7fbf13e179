#pragma once
// The local endpoint on 127.0.0.1:41837: one request per connection, served by a small pool of
// threads, at most 16 connections at a time, and two routes, "/hook" (agent reports) and "/mcp"
// (the image tool).
#include <chrono>
#include <cstdint>
#include <functional>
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

// What "/mcp" hands a message to: the body and the login token; the reply or nothing.
using McpHandler = std::function<std::optional<Json>(App& app, const std::string& body,
                                                     const std::optional<std::string>& token)>;

struct EndpointOptions {
  uint16_t port = kEndpointPort;  // 0: any free port (tests)
  std::chrono::milliseconds read_deadline = kEndpointReadDeadline;
  // How long a bind keeps retrying while the port is still held (a restart right after exit).
  std::chrono::milliseconds bind_retry{5000};
  McpHandler mcp;  // empty: the helper's own "/mcp" handler
};

// The listener thread's body: binds, then accepts forever. Returns only when the bind fails,
// after writing the reason to standard error.
void hook_listener(App& app);
void hook_listener(App& app, EndpointOptions options);

// Binds now and serves on a detached thread; the bound port, or the error text (also written to
// standard error as the listener does). For tests and the endpoint runner.
Result<uint16_t> start_endpoint(App& app, EndpointOptions options);

// The helper's "/mcp" handler: the image tool's protocol handler is called from here.
std::optional<Json> answer_mcp(App& app, const std::string& body,
                               const std::optional<std::string>& token);

// Connections being served right now.
uint64_t open_endpoint_connections();

}  // namespace dure
