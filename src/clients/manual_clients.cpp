/*
 * Puts the image tool's entry into the MCP configuration of clients whose model settings the user
 * fills in by hand, takes it out again, and opens those clients. guide_mcp finds the client's row
 * and calls the function the row names; that one checks that the client has a folder, stops when
 * the entry is already there, and otherwise writes it. Restoring runs through
 * restore_manual_client, which edits a file only after finding a real trace in it. Nothing is
 * remembered between calls: paths are worked out from the home folder and files are read anew.
 * Qoder and Qoder CN can end up on one file, so restoring one has to ask about the other.
 */
#include "clients/manual_clients.h"

#include <system_error>

#include "clients/config_files.h"
#include "clients/detection.h"
#include "clients/hook_entries.h"
#include "clients/launcher.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// Granting and removing the permission both use this exact text. It also stands in kFixedMarkers
// in markers.cpp, so a settings file that keeps nothing but this permission still counts as
// marked; change both together.
constexpr char kImageToolName[] = "mcp__brastonvik_image__generate_image";
constexpr char kQoderHint[] = "在 Qoder 的「设置」→「模型」里删掉那条就行";
constexpr char kQoderNotOpened[] = "Qoder 还没打开过，打开一次再点「复制」";

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The timeout travels as a header here, so it is a string; qoder_entry has a field of its own for
// it and writes a number.
Json trae_entry() {
  Json entry = Json::object();
  entry["url"] = image_tool_url();
  entry["headers"] = Json::object({{"RUN_MCP_TIMEOUT_MS", "300000"}});
  return entry;
}

Json cursor_entry() {
  Json entry = Json::object();
  entry["url"] = image_tool_url();
  return entry;
}

Json qoder_entry() {
  Json entry = Json::object();
  entry["type"] = "http";
  entry["url"] = image_tool_url();
  entry["authType"] = "none";
  entry["timeout"] = 300000;
  return entry;
}

std::string not_found(const Client& row) {
  return "没找到 " + row.name + "，装好打开一次再点「复制」";
}

}  // namespace

Status guide_mcp_trae(const WriterContext& ctx, const Settings&, const Client&) {
  const fs::path file = trae_mcp_path(ctx.home);
  if (!is_dir(file.parent_path())) return Status::fail("Trae 还没打开过，打开一次再点「复制」");
  // An entry already present is a success without a write, so repeating the step leaves the file
  // untouched.
  if (has_image_mcp_entry(file)) return Status();
  return put_mcp_server_entry(ctx, file, trae_entry());
}

Status guide_mcp_cursor(const WriterContext& ctx, const Settings& settings, const Client& row) {
  const fs::path file = cursor_mcp_path(ctx.home);
  // Cursor makes its folder when it first runs; a desktop entry alone is no reason to make it.
  if (!is_client_installed(row, settings) || !is_dir(file.parent_path()))
    return Status::fail(not_found(row));
  if (has_image_mcp_entry(file)) return Status();
  return put_mcp_server_entry(ctx, file, cursor_entry());
}

// The two early failures say different things: a client that is not installed gets the "not found"
// sentence, while an installed one without a settings folder is told to be opened once. The folder
// is not created here.
Status guide_mcp_qoder(const WriterContext& ctx, const Settings& settings, const Client& row) {
  if (!is_client_installed(row, settings)) return Status::fail(not_found(row));
  const fs::path file = qoder_settings_path(ctx.home, row.id);
  if (!is_dir(file.parent_path())) return Status::fail(kQoderNotOpened);
  // The permission is not looked at once the entry is there: the user may have taken it away.
  if (has_image_mcp_entry(file)) return Status();
  // The entry and the permission both go into this one copy in memory and are saved together at
  // the end, so a failure at any step before the save leaves the file as it was.
  Result<Json> root = load_json_config(file, "{}");
  if (!root) return Status::fail(root.error());
  // guide_mcp recognises this failure by its wording, so the phrase has to stay the same in both
  // places.
  if (!root->is_object()) return Status::fail("settings.json 格式不认识");
  if (Status put = put_mcp_server(*root, qoder_entry()); !put) return put;
  allow_tool_permission(*root, kImageToolName);
  return save_json_config(file, *root, ctx);
}

namespace {

// True as soon as one string in permissions.allow equals the tool; other entries beside it do not
// matter. Each level is checked for its type first, so a file of an unexpected shape gives false.
bool holds_only(const Json& root, const std::string& tool) {
  if (!root.is_object()) return false;
  auto perms = root.find("permissions");
  if (perms == root.end() || !perms->is_object()) return false;
  auto allow = perms->find("allow");
  if (allow == perms->end() || !allow->is_array() || allow->empty()) return false;
  for (const auto& e : *allow)
    if (e.is_string() && e.get<std::string>() == tool) return true;
  return false;
}

}  // namespace

fs::path trae_mcp_path(const fs::path& home) { return home / ".config/Trae CN/User/mcp.json"; }

fs::path cursor_mcp_path(const fs::path& home) { return home / ".cursor/mcp.json"; }

// With only ~/.qoder present, "qoder-cn" and "qoder" both give ~/.qoder/settings.json; once
// ~/.qoder-cn exists the two part. restore_qoder_row compares these answers to see whether a file
// is shared.
fs::path qoder_settings_path(const fs::path& home, const std::string& id) {
  if (id != "qoder-cn") return home / ".qoder/settings.json";
  if (is_dir(home / ".qoder-cn")) return home / ".qoder-cn/settings.json";
  if (is_dir(home / ".qoder")) return home / ".qoder/settings.json";
  return home / ".qoder-cn/settings.json";
}

Result<std::string> apply_manual(const WriterContext&, const Setup&) {
  return Result<std::string>::fail("要在它自己的设置里添加，点「接入」照着填");
}

std::vector<KeyUse> read_manual(const WriterContext&) { return {}; }

Result<std::string> restore_manual_client(const WriterContext& ctx, const fs::path& file,
                                          const std::optional<std::string>& tool,
                                          const std::string& hint,
                                          const std::optional<std::string>& shared_with) {
  const std::string kept = "模型是你自己填的，" + hint;
  Result<std::string> text = read_config_text(file, "");
  // A file that cannot be read is no failure of the restore: the user still gets the hint about
  // the model entry.
  if (!text) return kept;
  // A plain text search comes first, so a file that mentions neither name is left without being
  // parsed.
  const bool traces = text->find(kImageServerName) != std::string::npos ||
                      (tool && text->find(*tool) != std::string::npos);
  if (!traces) return kept;
  // The names may also occur in some unrelated value, so parsed text must hold the entry or the
  // permission itself. Text that does not parse skips this check, and the load further down
  // decides.
  if (auto parsed = parse_json_text(*text)) {
    if (!has_image_mcp_entry(*parsed) && !(tool && holds_only(*parsed, *tool))) return kept;
  }
  // Asked only after a trace was found, so sharing is mentioned only when there is something to
  // keep, and before anything is changed.
  if (shared_with) return "生图工具 " + *shared_with + " 也在用，没去掉。" + kept;
  std::optional<Json> clean = clean_json_backup(file, ctx.api.anthropic());
  Result<Json> root = load_json_config(file, "{}");
  if (!root) return Result<std::string>::fail(root.error());
  remove_image_mcp_entry(*root, clean, {"mcpServers"});
  // Trae and Cursor pass no tool, so their permissions are not looked at.
  if (tool && root->is_object()) remove_tool_permission(*root, clean, *tool);
  if (Status written = save_json_config(file, *root, ctx); !written)
    return Result<std::string>::fail(written.error());
  return "生图工具已经去掉。" + kept;
}

Result<std::string> restore_trae(const WriterContext& ctx) {
  return restore_manual_client(ctx, trae_mcp_path(ctx.home), std::nullopt,
                               "要删就到它的「设置」→「模型」里删那一条");
}

namespace {

// Qoder CN falls back to Qoder's folder: while the other row is installed and reads the same file,
// its image tool is that row's as well and stays.
Result<std::string> restore_qoder_row(const WriterContext& ctx, const std::string& id,
                                      const std::string& other_id) {
  const fs::path file = qoder_settings_path(ctx.home, id);
  std::optional<std::string> shared_with;
  // Works in both directions: whichever of the two rows is restored, the entry stays while the
  // other is installed and resolves to the same path.
  if (file == qoder_settings_path(ctx.home, other_id) && ctx.is_installed(other_id))
    if (const Client* other = find_client(other_id)) shared_with = other->name;
  return restore_manual_client(ctx, file, std::string(kImageToolName), kQoderHint, shared_with);
}

}  // namespace

Result<std::string> restore_qoder(const WriterContext& ctx) {
  return restore_qoder_row(ctx, "qoder", "qoder-cn");
}

Result<std::string> restore_qoder_cn(const WriterContext& ctx) {
  return restore_qoder_row(ctx, "qoder-cn", "qoder");
}

Result<std::string> restore_cursor(const WriterContext& ctx) {
  return restore_manual_client(
      ctx, cursor_mcp_path(ctx.home), std::nullopt,
      "在 Cursor 的设置里关掉「Override OpenAI Base URL」和「Use OpenAI API Key」就行");
}

Result<std::string> restore_ima(const WriterContext&) {
  return Result<std::string>::fail(
      "它的设置是你自己填的，在它的「模型设置」里删掉那条自定义模型就行");
}

Status guide_mcp(const WriterContext& ctx, const Settings& settings, const std::string& id) {
  // Checked before any path is built: joined to an empty home, ".cursor/mcp.json" would be
  // relative to the working directory.
  if (ctx.home.empty()) return Status::fail(kNoHome);
  const Client* row = find_client(id);
  if (!row) return Status();
  if (!row->traits.guide_mcp) return Status();
  Status done = row->traits.guide_mcp(ctx, settings, *row);
  if (done) return done;
  // Comments, trailing commas and other kinds of non-standard JSON are the user's; the file is
  // left exactly as it is and the user hears why in one sentence.
  const std::string& error = done.error();
  // The kind of failure is told by the words of its message. If either phrase is reworded where it
  // is made, the raw error is returned instead of this sentence.
  if (error.find("解析不了") != std::string::npos || error.find("格式不认识") != std::string::npos)
    return Status::fail(row->name + " 的配置文件里有注释或写法不标准，DUre 读不了，没动它");
  return done;
}

// The row's manual value has three states: absent means the client is not one of these and is
// refused, empty means there is no link and the client is launched, and any other text is the link
// to open.
Status open_guide(Shell& shell, const Settings& settings, const std::string& id) {
  const Client* row = find_client(id);
  if (!row || !row->manual) return Status::fail(kNoSuchClient);
  if (row->manual->empty()) return launch_client(*row, settings);
  // The link goes to the system's opener as an address, never through a shell.
  ShellResult opened = shell.open_url(*row->manual);
  if (opened.ok) return Status();
  // No handler registered for the client's link: the desktop entry detection found starts it.
  if (find_desktop_app(*row, settings)) return launch_client(*row, settings);
  return Status::fail("打不开 " + row->name + "：" + opened.error);
}

}  // namespace dure
