/*
 * Builds the shell command that an agent runs as a hook, and edits JSON config trees in place so
 * that they carry, or stop carrying, that command, the image tool's server entry and its
 * permission. The helper's own handlers are recognised by the hook address inside them, so a
 * repeated install replaces its earlier handler instead of adding a second. The functions that
 * write a file load it, edit the tree in memory and save last, so a failed step returns before
 * anything is written. The removers consult an optional backup to decide whether a container they
 * emptied may go.
 */
#include "clients/hook_entries.h"

#include "clients/config_files.h"
#include "clients/markers.h"
#include "platform/crypto.h"

namespace dure {

namespace {

// The ids are fixed names, but they sit inside a shell line in single quotes: anything that is
// not a plain URL character is percent-encoded, so no value can leave the quotes.
std::string url_component(std::string_view text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a signed one above 0x7F would shift to a negative index into kHex.
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // A single quote (0x27) becomes %27: 0x27 >> 4 is 2 and 0x27 & 15 is 7.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// mcp_approval_key hashes this exact text, so even a trailing slash added here would change the
// key.
std::string image_tool_origin() { return "http://127.0.0.1:" + std::to_string(kEndpointPort); }

}  // namespace

std::string hook_url(std::string_view client_id, std::string_view event) {
  return "http://" + hook_address() + "?c=" + url_component(client_id) +
         "&e=" + url_component(event);
}

std::string hook_command_line(std::string_view client_id, std::string_view event) {
  // The quotes around the URL also keep the shell from taking its & as a background operator. The
  // hook's input goes from stdin to curl unchanged through @-, --noproxy keeps a configured proxy
  // out of the loopback call, and "|| true" hides curl's failure from the agent.
  return "curl -s -m 1 --connect-timeout 0.2 --noproxy '*' --data-binary @- '" +
         hook_url(client_id, event) + "' >/dev/null 2>&1 || true";
}

Json hook_command(std::string_view client_id, std::string_view event) {
  Json handler = Json::object();
  handler["type"] = "command";
  handler["command"] = hook_command_line(client_id, event);
  handler["timeout"] = 3;
  return handler;
}

bool is_app_hook(const Json& handler) {
  // The address comes before the client and event parameters, so a handler written for another
  // client or event matches as well.
  return to_json_text(handler).find(hook_address()) != std::string::npos;
}

bool strip_app_hooks_in_group(Json& group) {
  // Groups of an unexpected shape, or with a list that was empty already, are kept as they are;
  // false is returned only when taking out the helper's handlers emptied the list.
  if (!group.is_object()) return true;
  auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array() || hooks->empty()) return true;
  Json kept = Json::array();
  for (Json& handler : *hooks)
    if (!is_app_hook(handler)) kept.push_back(std::move(handler));
  *hooks = std::move(kept);
  return !hooks->empty();
}

void strip_app_hooks(Json& groups) {
  if (!groups.is_array()) return;
  Json kept = Json::array();
  for (Json& group : groups)
    if (strip_app_hooks_in_group(group)) kept.push_back(std::move(group));
  groups = std::move(kept);
}

void put_hook_entry(Json& event_value, const Json& handler) {
  if (event_value.is_array()) {
    strip_app_hooks(event_value);
  } else {
    // A null that indexing has just created for a missing event ends up here, as does a value of
    // any other kind, which is replaced.
    event_value = Json::array();
  }
  Json group = Json::object();
  group["hooks"] = Json::array({handler});
  event_value.push_back(std::move(group));
}

void remove_tool_use_hooks(Json& hooks) {
  if (!hooks.is_object()) return;
  for (std::string_view name : kToolUseHookEvents) {
    // Each name is looked up afresh, so the erase below leaves no stale iterator for the next
    // pass.
    auto it = hooks.find(std::string(name));
    if (it == hooks.end() || !it->is_array() || it->empty()) continue;
    strip_app_hooks(*it);
    if (it->empty()) hooks.erase(it);
  }
}

void put_app_hooks(Json& hooks, std::string_view client_id) {
  // Expects an object or null: this call skips null, and the indexing below then turns it into an
  // object.
  remove_tool_use_hooks(hooks);
  for (std::string_view event : kHookEvents)
    put_hook_entry(hooks[std::string(event)], hook_command(client_id, event));
}

Status install_app_hooks(const WriterContext& ctx, const std::filesystem::path& file,
                         const std::string& not_object, const std::function<Status(Json&)>& put) {
  Result<Json> root = load_json_config(file, "{}");
  if (!root) return Status::fail(root.error());
  if (!root->is_object()) return Status::fail(not_object);
  // A failed put may leave the tree half edited, but the tree is local and is dropped here.
  if (Status placed = put(*root); !placed) return placed;
  return save_json_config(file, *root, ctx);
}

Status refresh_tool_use_hooks(const WriterContext& ctx, std::string_view client_id,
                              const std::filesystem::path& file,
                              const std::function<Status(const WriterContext&)>& install) {
  Result<std::string> text = read_config_text(file, "");
  if (!text) return {};
  for (std::string_view event : kToolUseHookEvents)
    if (text->find(hook_url(client_id, event)) != std::string::npos) return install(ctx);
  return {};
}

std::string hooks_note(const std::string& message, const std::optional<std::string>& error) {
  if (!error) return message + "；任务进度提示已打开";
  return message + "（任务进度提示没打开：" + *error + "）";
}

std::string image_tool_url() { return "http://" + image_tool_address(); }

Json image_mcp_entry(ImageMcpClient client) {
  Json e = Json::object();
  // Field names and timeout values differ between clients (pi has 300 where others have 300000),
  // so a value can't be copied from one case to another.
  switch (client) {
    case ImageMcpClient::claude:
      e["type"] = "http";
      e["url"] = image_tool_url();
      e["timeout"] = 300000;
      e["alwaysLoad"] = true;
      break;
    case ImageMcpClient::workbuddy:
      e["type"] = "http";
      e["url"] = image_tool_url();
      e["timeout"] = 300000;
      break;
    case ImageMcpClient::pi:
      e["url"] = image_tool_url();
      e["timeout"] = 300;
      e["exposure"] = "direct";
      break;
    case ImageMcpClient::zcode:
      e["type"] = "http";
      e["url"] = image_tool_url();
      e["timeoutMs"] = 300000;
      e["enabled"] = true;
      e["alwaysLoad"] = true;
      break;
    case ImageMcpClient::opencode:
      e["type"] = "remote";
      e["url"] = image_tool_url();
      e["enabled"] = true;
      e["oauth"] = false;
      e["timeout"] = 300000;
      break;
  }
  return e;
}

Status put_mcp_server(Json& root, const Json& entry) {
  if (!root.is_object()) return Status::fail("格式不认识");
  // Indexing adds a null when the key is absent, and the next line makes it an object; other
  // servers already in an object stay.
  Json& servers = root["mcpServers"];
  if (!servers.is_object()) servers = Json::object();
  servers[std::string(kImageServerName)] = entry;
  return {};
}

Status put_mcp_server_entry(const WriterContext& ctx, const std::filesystem::path& path,
                            const Json& entry) {
  Result<Json> root = load_json_config(path, "{}");
  if (!root) return Status::fail(root.error());
  if (Status put = put_mcp_server(*root, entry); !put) return put;
  return save_json_config(path, *root, ctx);
}

bool has_image_mcp_entry(const std::filesystem::path& path) {
  std::optional<Json> root = read_json_file(path);
  return root && has_image_mcp_entry(*root);
}

bool has_image_mcp_entry(const Json& root) {
  if (!root.is_object()) return false;
  auto servers = root.find("mcpServers");
  // Only the name is checked, so an entry with a different address counts too.
  return servers != root.end() && servers->is_object() &&
         servers->contains(std::string(kImageServerName));
}

void remove_image_mcp_entry(Json& root, const std::optional<Json>& backup,
                            const std::vector<std::string>& keys) {
  // With at least one key, a completed walk leaves parent set, which the last line relies on. For
  // keys {"mcpServers"}, parent is the root and servers the object under it.
  if (keys.empty() || !root.is_object()) return;
  Json* parent = nullptr;
  Json* servers = &root;
  for (const std::string& key : keys) {
    if (!servers->is_object()) return;
    auto it = servers->find(key);
    if (it == servers->end()) return;
    parent = servers;
    servers = &*it;
  }
  if (!servers->is_object()) return;
  servers->erase(std::string(kImageServerName));
  if (backup) {
    const Json* old = &*backup;
    bool found = true;
    for (const std::string& key : keys) {
      // A const index can't add a missing key, so its presence has to be checked before stepping
      // down.
      if (!old->is_object() || !old->contains(key)) {
        found = false;
        break;
      }
      old = &(*old)[key];
    }
    if (found) return;
  }
  // Only the innermost object is dropped; with keys {"a", "b"}, an "a" left empty by this stays.
  if (servers->empty()) parent->erase(keys.back());
}

void allow_tool_permission(Json& root, std::string_view tool) {
  if (!root.is_object()) return;
  Json& permissions = root["permissions"];
  if (!permissions.is_object()) permissions = Json::object();
  Json& allow = permissions["allow"];
  if (!allow.is_array()) allow = Json::array();
  for (const Json& item : allow)
    if (item.is_string() && item.get_ref<const std::string&>() == tool) return;
  allow.push_back(std::string(tool));
}

void remove_tool_permission(Json& root, const std::optional<Json>& backup, std::string_view tool) {
  if (!root.is_object()) return;
  auto permissions = root.find("permissions");
  if (permissions == root.end() || !permissions->is_object()) return;
  // Non-null means the backup had the key, whatever its value.
  const Json* old_permissions = nullptr;
  if (backup && backup->is_object()) {
    auto it = backup->find("permissions");
    if (it != backup->end()) old_permissions = &*it;
  }
  auto allow = permissions->find("allow");
  if (allow != permissions->end() && allow->is_array()) {
    Json kept = Json::array();
    for (Json& item : *allow)
      if (!(item.is_string() && item.get_ref<const std::string&>() == tool))
        kept.push_back(std::move(item));
    *allow = std::move(kept);
    bool backup_has_allow =
        old_permissions && old_permissions->is_object() && old_permissions->contains("allow");
    // Must precede the check on permissions, which can only become empty once "allow" is gone. If
    // the tool was the sole item and there is no backup, both go; if the backup holds an empty
    // "permissions", only "allow" goes.
    if (allow->empty() && !backup_has_allow) permissions->erase(allow);
  }
  if (permissions->empty() && !old_permissions) root.erase(permissions);
}

std::string mcp_approval_key() {
  return to_hex(sha256_bytes(image_tool_origin())) + "::" + std::string(kImageServerName);
}

std::string image_tool_note(const std::string& message, const std::optional<std::string>& error) {
  if (!error) return message + "；能直接让它用 Brastonvik 生图了";
  return message + "（生图工具没装上：" + *error + "）";
}

}  // namespace dure
