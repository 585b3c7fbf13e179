#pragma once
// The image tool's MCP protocol handler: one JSON-RPC 2.0 message in, at most one reply out.
// "ping", "initialize", "tools/list" and "tools/call" are answered; every other method gets the
// -32601 error; a message without an id gets nothing.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/tool_config.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// What a successful generation answers: the text for the agent and the Base64 JPEG thumbnails.
struct GeneratedImages {
  std::string text;
  std::vector<std::string> thumbnails;
};

// What the handler reaches out to; each has the helper's own default.
struct McpServices {
  Settings settings;
  const std::atomic<bool>* tool_switch = nullptr;  // whether the tool is offered; none: off
  ThreadStarter start_thread = start_detached;     // for the configuration refresh
  // Runs one generation for the call's arguments and the login token.
  std::function<Result<GeneratedImages>(const Json& arguments, const std::string& login)> generate;
};

// Image calls made at the same time: each holds one of the endpoint's few connection places for
// minutes, so past this many a call is answered busy at once and the places stay free for the
// agents' hook reports.
inline constexpr int kMaxImageCallsAtOnce = 4;

// The reply to one message, or none (the endpoint then answers 202). Never throws.
std::optional<Json> handle_mcp_request(std::string_view body,
                                       const std::optional<std::string>& token,
                                       const McpServices& services);

// {"jsonrpc":"2.0","id":id,"result":result}
Json mcp_reply(Json id, Json result);

std::string not_logged_in_text();

// The content array of a tool result: the leading item, then one image item per thumbnail.
Json mcp_image_items(Json lead, std::vector<std::string> thumbnails);

}  // namespace dure
