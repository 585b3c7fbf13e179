/*
 * Connects the Claude desktop app to the gateway through four files under .config/Claude-3p, reads
 * the key back, and undoes the connection. Apply saves the entry, then the marker, the index and
 * the main configuration, so appliedId is not pointed at an entry file that could not be saved.
 * Read goes the other way: appliedId must name our entry before the entry file is consulted, and
 * the marker answers for a key the app has sealed. Restore takes our element out of the index and
 * sets deploymentMode to "1p" when no other entry can take over.
 */
#include "clients/writers/claude_desktop.h"

#include <optional>

#include "clients/config_files.h"
#include "clients/writers/kit.h"
#include "platform/safe_files.h"
#include "platform/utf8.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoClaudeModels =
    "桌面版只能用 Claude 模型，选的令牌里没有 claude 开头的模型（国外满血、特价分组有）";
constexpr const char* kSealedPrefix = "__sealed__:";

// Only puts paths together; nothing is looked up or created on disk. Entry and marker share the id
// as their stem, and restore removes them as a pair.
struct DesktopFiles {
  fs::path entry, marker, meta, config;
  explicit DesktopFiles(const fs::path& home) {
    const fs::path base = home / ".config/Claude-3p";
    const fs::path library = base / "configLibrary";
    const std::string id(kClaudeDesktopEntryId);
    entry = library / (id + ".json");
    marker = library / (id + ".bv");
    meta = library / "_meta.json";
    config = base / "claude_desktop_config.json";
  }
};

bool is_our_element(const Json& element) {
  std::optional<std::string> id = text_member(element, "id");
  return id && *id == kClaudeDesktopEntryId;
}

bool lists_our_entry(const Json& meta) {
  const Json* entries = find_member(meta, "entries");
  if (!entries || !entries->is_array()) return false;
  for (const Json& element : *entries)
    if (is_our_element(element)) return true;
  return false;
}

// Judged apart from the entries list, since appliedId can name our entry while the list lacks it,
// and the other way round.
bool applies_our_entry(const Json& meta) {
  std::optional<std::string> applied = text_member(meta, "appliedId");
  return applied && *applied == kClaudeDesktopEntryId;
}

// A JSON file of the app that must hold an object: "<name> 格式不认识" otherwise.
Result<Json> load_object(const fs::path& file) {
  Result<Json> root = load_json_config(file, "{}");
  if (root && !root->is_object())
    return Result<Json>::fail(file.filename().string() + " 格式不认识");
  return root;
}

// The Claude-only part the desktop app gets: the main set's when it is one, else the first.
const SetupKey* claude_part(const Setup& sets) {
  // at() throws on a main that is out of range, so the [] beside it needs no test. The pointer
  // handed back looks into the caller's Setup, which must outlive it.
  if (sets.keys.at(sets.main).claude) return &sets.keys[sets.main];
  for (const SetupKey& key : sets.keys)
    if (key.claude) return &key;
  return nullptr;
}

void fill_entry(const WriterContext& ctx, Json& entry, const SetupKey& key,
                const std::vector<std::string>& models) {
  // An entry that holds another JSON value, such as a list, starts again as an empty object; the
  // index and the main configuration are refused by load_object in that case. Members not named
  // below survive, as the object is edited and not rebuilt.
  if (!entry.is_object()) entry = Json::object();
  if (!entry.contains("coworkEgressAllowedHosts"))
    entry["coworkEgressAllowedHosts"] = Json::array({"*"});
  if (!entry.contains("disableDeploymentModeChooser")) entry["disableDeploymentModeChooser"] = true;
  entry["inferenceProvider"] = "gateway";
  entry["inferenceGatewayBaseUrl"] = ctx.api.anthropic();
  entry["inferenceGatewayApiKey"] = key.key;
  entry["inferenceGatewayAuthScheme"] = "bearer";
  entry["inferenceModels"] = models;
}

// Applying twice leaves one element, because the list is searched first. An entries member that is
// not a list stays as it is, yet appliedId is still set.
void add_our_element(Json& meta) {
  if (!meta.contains("entries")) meta["entries"] = Json::array();
  Json& entries = meta["entries"];
  if (entries.is_array() && !lists_our_entry(meta)) {
    Json element = Json::object();
    element["id"] = kClaudeDesktopEntryId;
    element["name"] = "Brastonvik";
    entries.push_back(std::move(element));
  }
  meta["appliedId"] = kClaudeDesktopEntryId;
}

// Takes our element out and hands appliedId to the first other entry (or drops it when ours was
// applied and no other is left). Answers that entry's id.
std::optional<std::string> remove_our_element(Json& meta) {
  // Example: entries [ours, A, B] with appliedId on ours become [A, B], appliedId becomes A's id,
  // and that id is returned. Had appliedId named B, it would stay on B, though A's id is still the
  // answer.
  std::optional<std::string> other;
  if (auto entries = meta.find("entries"); entries != meta.end() && entries->is_array()) {
    Json kept = Json::array();
    for (Json& element : *entries)
      if (!is_our_element(element)) kept.push_back(std::move(element));
    *entries = std::move(kept);
    // A first remaining element without a text id counts as no other entry.
    if (!entries->empty()) other = text_member(entries->front(), "id");
  }
  if (applies_our_entry(meta)) {
    if (other) {
      meta["appliedId"] = *other;
    } else {
      meta.erase("appliedId");
    }
  }
  return other;
}

}  // namespace

// Counts code points, not bytes, so a character of several bytes is not cut. Example:
// "abcdefghijkl" gives "abcdefg-sealed-ijkl".
std::string sealed_key_marker(const std::string& key) {
  const std::vector<char32_t> chars = utf8_code_points(key);
  // Keeps both loops in range; for a key under 4 characters chars.size() - 4 would wrap round to a
  // huge index.
  if (chars.size() < 7) return {};
  std::string out;
  for (size_t i = 0; i < 7; ++i) append_utf8(out, chars[i]);
  out += "-sealed-";
  for (size_t i = chars.size() - 4; i < chars.size(); ++i) append_utf8(out, chars[i]);
  return out;
}

Result<std::string> claude_desktop_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const Setup sets = split_claude_keys(setup);
  // Points into sets, which therefore has to live until the message at the end is built.
  const SetupKey* key = claude_part(sets);
  if (!key) return R::fail(kNoClaudeModels);
  const std::vector<std::string> models = default_first(*key);

  // Every file is read and judged before the first one is written.
  const DesktopFiles files(home);
  Result<Json> entry = load_json_config(files.entry, "{}");
  if (!entry) return R::fail(entry.error());
  Result<Json> meta = load_object(files.meta);
  if (!meta) return R::fail(meta.error());
  Result<Json> config = load_object(files.config);
  if (!config) return R::fail(config.error());

  fill_entry(ctx, *entry, *key, models);
  add_our_element(*meta);
  (*config)["deploymentMode"] = "3p";

  if (Status saved = save_json_config(files.entry, *entry, ctx); !saved)
    return R::fail(saved.error());
  // The marker stands in for the key once the app seals it; it holds part of the key, so it is
  // private from the moment it exists. Without it only a sealed key's reading is lost.
  if (std::string marker = sealed_key_marker(key->key); !marker.empty())
    (void)write_private_file(files.marker, marker);
  if (Status saved = save_json_config(files.meta, *meta, ctx); !saved)
    return R::fail(saved.error());
  if (Status saved = save_json_config(files.config, *config, ctx); !saved)
    return R::fail(saved.error());

  return "默认模型 " + key->default_model + "，共 " + std::to_string(models.size()) +
         " 个 Claude 模型，不用登录 Claude 账号；已经开着的 Claude 桌面版退出重开生效";
}

// Gives one KeyUse at most. An unreadable index, another applied entry or an entry without a text
// key gives an empty list.
std::vector<KeyUse> claude_desktop_read(const WriterContext& ctx) {
  const DesktopFiles files(ctx.home);
  std::optional<Json> meta = read_json_file(files.meta);
  if (!meta || !applies_our_entry(*meta)) return {};
  std::optional<Json> entry = read_json_file(files.entry);
  if (!entry) return {};
  std::optional<std::string> key = text_member(*entry, "inferenceGatewayApiKey");
  if (!key) return {};
  // A sealed key cannot be shown, so the marker's masked form is reported in its place. An
  // unreadable marker leaves the key text empty, while the model count is still given.
  if (trim_leading_unicode_space(*key).starts_with(kSealedPrefix)) {
    Result<std::string> marker = read_config_text(files.marker, "");
    key = marker ? *marker : std::string();
  }
  const Json* models = find_member(*entry, "inferenceModels");
  return {KeyUse{*key, models && models->is_array() ? models->size() : 0}};
}

Result<std::string> claude_desktop_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  const DesktopFiles files(ctx.home);
  std::optional<std::string> other;
  // Ours when our element is listed, or when appliedId still names our entry without it.
  if (std::optional<Json> peek = read_json_file(files.meta);
      peek && (lists_our_entry(*peek) || applies_our_entry(*peek))) {
    // The peek decides whether there is anything of ours to undo; this second load can report why
    // the index will not do.
    Result<Json> meta = load_object(files.meta);
    if (!meta) return R::fail(meta.error());
    other = remove_our_element(*meta);
    std::optional<Json> config;
    if (!other) {
      // Loaded before the index is saved, so a configuration that cannot be loaded stops the
      // restore with both files as they were.
      Result<Json> loaded = load_json_config(files.config, "{}");
      if (!loaded) return R::fail(loaded.error());
      // Apply refuses a configuration that is not an object; here it is passed over, and the index
      // is still put right.
      if (loaded->is_object()) {
        (*loaded)["deploymentMode"] = "1p";
        config = std::move(*loaded);
      }
    }
    if (Status saved = save_json_config(files.meta, *meta, ctx); !saved)
      return R::fail(saved.error());
    if (config) {
      if (Status saved = save_json_config(files.config, *config, ctx); !saved)
        return R::fail(saved.error());
    }
  }
  // Comes after the index has stopped naming the entry, and runs even when the index held nothing
  // of ours, to clear what is left. Errors are dropped: a file already gone is no failure.
  std::error_code ec;
  fs::remove(files.entry, ec);
  fs::remove(files.marker, ec);
  return std::string(other ? "换回了你原来的第三方配置；" : "以后打开要登录 Claude 账号；") +
         "Claude 桌面版 开着的话退出重开一下";
}

}  // namespace dure
