/*
 * Turns one JSON-RPC message into at most one reply. handle_mcp_request wraps answer, which parses
 * the body, drops what has no id and branches on the method; tools/call goes on to call_tool,
 * which checks the tool's name, the switch, the login and a free place, in that order, before it
 * runs the generation. The switch is read again for each listing and call, and the count of
 * running calls is shared by the whole process. A refused or failed call is still a JSON-RPC
 * result, marked isError; an unknown method gets a JSON-RPC error.
 */
#include "image/mcp_handler.h"

#include "core/version.h"
#include "platform/json.h"

namespace dure {

namespace {

bool tool_on(const McpServices& services) {
  return services.tool_switch && services.tool_switch->load(std::memory_order_relaxed);
}

constexpr const char* kProtocolVersion = "2025-06-18";
constexpr const char* kInstructions =
    "用 Brastonvik 生图。要出图、改图、加文字、换风格时调用 "
    "generate_image；用户说了比例、横竖、尺寸、"
    "清晰度（2K、4K）就填 size、resolution。";

// Gives a reference into obj, or to one shared null when obj is not an object or lacks the key, so
// malformed messages need no checks of their own. The result must not outlive obj.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Json tool_error(std::string text) {
  Json result = Json::object();
  result["content"] = Json::array({text_item(std::move(text))});
  result["isError"] = true;
  return result;
}

Json initialize_result(const Json& params) {
  const Json& asked = member(params, "protocolVersion");
  Json result = Json::object();
  // A version text the client sent is echoed as it is; a missing or non-text one gets the default.
  result["protocolVersion"] = asked.is_string() ? asked : Json(kProtocolVersion);
  result["capabilities"] = Json{{"tools", Json::object()}};
  Json info = Json::object();
  info["name"] = "brastonvik-image";
  info["version"] = kVersion;
  result["serverInfo"] = std::move(info);
  result["instructions"] = kInstructions;
  return result;
}

// The image calls being made now, process-wide; never freed, as connection threads may still
// run while the process exits.
std::atomic<int>& image_calls_running() {
  static auto* running = new std::atomic<int>(0);
  return *running;
}

// One of the image calls allowed at once, given back when the call is over.
class ImageCallPlace {
 public:
  // Adds first and judges by the old count, so two threads cannot both get the last place. With 4
  // allowed, old counts 0 to 3 pass; a fifth call sees 4 and takes its own addition back.
  ImageCallPlace() : taken_(image_calls_running().fetch_add(1) < kMaxImageCallsAtOnce) {
    if (!taken_) image_calls_running().fetch_sub(1);
  }
  ~ImageCallPlace() {
    if (taken_) image_calls_running().fetch_sub(1);
  }
  // A copy would give the same place back twice.
  ImageCallPlace(const ImageCallPlace&) = delete;
  ImageCallPlace& operator=(const ImageCallPlace&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

Json call_tool(const Json& params, const std::optional<std::string>& token,
               const McpServices& services) {
  const Json& name = member(params, "name");
  if (!name.is_string() || name != "generate_image") return tool_error("没有这个工具");
  if (!tool_on(services))
    return tool_error("生图在 DUre 的「插件管理」里关着，打开后新开一个会话再试");
  if (!token) return tool_error(not_logged_in_text());
  // Lives until the function returns, so the place is given back when the generation fails or
  // throws, too.
  const ImageCallPlace place;
  if (!place.taken())
    return tool_error("DUre 正同时出着 " + std::to_string(kMaxImageCallsAtOnce) +
                      " 张图，等前面的出完再调用");
  const Json& arguments = member(params, "arguments");
  auto made = services.generate(arguments, *token);
  if (!made) return tool_error(made.error());
  Json result = Json::object();
  result["content"] =
      mcp_image_items(text_item(std::move(made->text)), std::move(made->thumbnails));
  return result;
}

std::optional<Json> answer(std::string_view body, const std::optional<std::string>& token,
                           const McpServices& services) {
  Json message = read_outside_json(body).value_or(Json());
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  // Only a missing key ends here: an id that is present but null still gets a reply.
  if (id == message.end()) return std::nullopt;
  const Json& method_value = member(message, "method");
  // A missing or non-text method becomes empty text and so ends in the -32601 branch.
  std::string method = method_value.is_string() ? method_value.get<std::string>() : "";
  const Json& params = member(message, "params");

  Json result;
  if (method == "ping") {
    result = Json::object();
  } else if (method == "initialize") {
    if (token) request_image_tool_refresh(services.settings, *token, services.start_thread);
    result = initialize_result(params);
  } else if (method == "tools/list") {
    Json tools = Json::array();
    // With the switch off the reply is an empty list, not an error.
    if (tool_on(services)) tools.push_back(image_tool_definition(services.settings));
    result = Json{{"tools", std::move(tools)}};
  } else if (method == "tools/call") {
    result = call_tool(params, token, services);
  } else {
    Json error = Json::object();
    error["code"] = -32601;
    error["message"] = "不支持 " + method;
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = *id;
    reply["error"] = std::move(error);
    return reply;
  }
  return mcp_reply(*id, std::move(result));
}

}  // namespace

std::optional<Json> handle_mcp_request(std::string_view body,
                                       const std::optional<std::string>& token,
                                       const McpServices& services) {
  try {
    return answer(body, token, services);
  } catch (...) {
    // Whatever is thrown while answering ends here as no reply, the same outcome as for a message
    // without an id.
    return std::nullopt;
  }
}

Json mcp_reply(Json id, Json result) {
  Json reply = Json::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = std::move(id);
  reply["result"] = std::move(result);
  return reply;
}

std::string not_logged_in_text() { return "DUre还没登录：打开 DUre 登录后再试"; }

Json mcp_image_items(Json lead, std::vector<std::string> thumbnails) {
  Json content = Json::array();
  content.push_back(std::move(lead));
  for (auto& t : thumbnails) {
    Json item = Json::object();
    item["type"] = "image";
    item["data"] = std::move(t);
    item["mimeType"] = "image/jpeg";
    content.push_back(std::move(item));
  }
  return content;
}

}  // namespace dure
