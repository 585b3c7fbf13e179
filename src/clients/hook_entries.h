#pragma once
// What the client writers share about the hook commands that report agent activity to the local
// endpoint and about the image tool's MCP server entry: the handler, the hook-list edits, the
// entry in each JSON client's form, its installer and removers, and the sentences these add to an
// apply message.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/writer_context.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

// The events that get a handler, in this order.
inline constexpr std::array<std::string_view, 3> kHookEvents = {"UserPromptSubmit",
                                                                "PermissionRequest", "Stop"};
// Events whose handlers of the helper are only ever removed.
inline constexpr std::array<std::string_view, 3> kToolUseHookEvents = {"PreToolUse", "PostToolUse",
                                                                       "PostToolUseFailure"};

// "http://127.0.0.1:41837/hook?c=<client>&e=<event>"
std::string hook_url(std::string_view client_id, std::string_view event);
// The shell command that posts the hook's input to hook_url and always succeeds within ~1 s.
std::string hook_command_line(std::string_view client_id, std::string_view event);
// HookCommand: {"type": "command", "command": <line>, "timeout": 3}
Json hook_command(std::string_view client_id, std::string_view event);

// Whether a handler is the helper's (its compact JSON holds the hook address).
bool is_app_hook(const Json& handler);
// Removes the helper's handlers from the group's "hooks"; false when the group is to be dropped.
bool strip_app_hooks_in_group(Json& group);
// Removes the helper's handlers from every group of the list and drops the emptied groups.
void strip_app_hooks(Json& groups);
// The event's list without the helper's handlers, then one new group {"hooks": [handler]}.
void put_hook_entry(Json& event_value, const Json& handler);
// Removes the helper's handlers under the tool-use events, and such an event they leave empty (a
// list the user left empty stays).
void remove_tool_use_hooks(Json& hooks);
// The client's handlers on the current events, each in place of any earlier one of the helper's,
// and the helper's handlers on the tool-use events taken out.
void put_app_hooks(Json& hooks, std::string_view client_id);
// Reads the file as a JSON object (a missing file counts as {}), lets `put` place the hooks and
// writes it back; `not_object` is the error for any other top level. A failed `put` writes nothing.
Status install_app_hooks(const WriterContext& ctx, const std::filesystem::path& file,
                         const std::string& not_object, const std::function<Status(Json&)>& put);
// When the file's text names the client's hook address for a tool-use event, as earlier versions
// wrote it, runs the installer; otherwise (the file missing or unreadable too) does nothing.
Status refresh_tool_use_hooks(const WriterContext& ctx, std::string_view client_id,
                              const std::filesystem::path& file,
                              const std::function<Status(const WriterContext&)>& install);
// The apply message with the hook sentence: success when there is no error.
std::string hooks_note(const std::string& message, const std::optional<std::string>& error);

// The image tool's server name and address.
inline constexpr std::string_view kImageServerName = "brastonvik-image";
std::string image_tool_url();  // "http://127.0.0.1:41837/mcp"

// The JSON clients that carry the image tool's entry, each with its own form.
enum class ImageMcpClient { claude, workbuddy, pi, zcode, opencode };
Json image_mcp_entry(ImageMcpClient client);

// Sets mcpServers."brastonvik-image" of a JSON document (made an object where it is not one).
// Fails with "格式不认识" for a top level that is not an object, which is left as it is.
Status put_mcp_server(Json& root, const Json& entry);
// put_mcp_server on a JSON file (a missing file counts as {}), then writes it. Fails with the
// read error, "<file> 解析不了：<description>", "格式不认识" or the write error; the file is
// untouched on failure.
Status put_mcp_server_entry(const WriterContext& ctx, const std::filesystem::path& path,
                            const Json& entry);
// Whether the file parses and has mcpServers."brastonvik-image".
bool has_image_mcp_entry(const std::filesystem::path& path);
bool has_image_mcp_entry(const Json& root);
// Removes "brastonvik-image" from the object at `keys`; an object left empty goes too, unless
// the clean backup has a value at the same keys.
void remove_image_mcp_entry(Json& root, const std::optional<Json>& backup,
                            const std::vector<std::string>& keys);
// Adds the tool name to permissions.allow (made an object and a list where they are not).
void allow_tool_permission(Json& root, std::string_view tool);
// Removes the tool name from permissions.allow; an emptied "allow" or "permissions" goes unless
// the clean backup has it.
void remove_tool_permission(Json& root, const std::optional<Json>& backup, std::string_view tool);

// The key under which WorkBuddy records its approval of the image tool: the SHA-256 (lower-case
// hex) of the address without "/mcp", then "::brastonvik-image".
std::string mcp_approval_key();
// The apply message with the image-tool sentence: success when there is no error.
std::string image_tool_note(const std::string& message, const std::optional<std::string>& error);

}  // namespace dure
