/*
 * Connects dsh by storing the keys in .dsh/.credentials.yaml and giving each profile's
 * cordis.patch.yml providers that refer to those keys by name. Apply stores the keys first, then
 * edits the profiles one after another, then installs the plugin. Read joins the two files again,
 * using the first profile, and restore takes the helper's parts out of both before it removes the
 * plugin. Each edit reads, changes and writes its file inside one locked step. Helper functions
 * hand out references into the YAML document, so the order in which items are looked up, added and
 * erased matters.
 */
#include "clients/writers/dsh.h"

#include <algorithm>

#include "clients/config_files.h"
#include "clients/dsh_files.h"
#include "clients/hook_entries.h"
#include "clients/markers.h"
#include "clients/repair_kit.h"
#include "clients/writer_helpers.h"
#include "clients/writers/dsh_plugin.h"
#include "clients/writers/kit.h"
#include "clients/yaml_helpers.h"
#include "platform/file_stamps.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCredentialsDefault = "version: 1\nrefs: {}\n";
constexpr std::string_view kUnknownFormat = "格式不认识";
constexpr std::string_view kModelsItem = "llm-pi-ai";
constexpr std::string_view kModelsPlugin = "@deepseek-ai/dsh-llm-pi-ai";
constexpr std::string_view kDefaultItem = "agent-default-model";
constexpr std::string_view kDefaultPlugin = "@deepseek-ai/dsh-agent-default-model";
constexpr const char* kReopen = "开着的话退出重开一下";
constexpr int64_t kMaxTokens = 128000;

constexpr const char* kProfileFile = "cordis.patch.yml";

fs::path credentials_path(const fs::path& home) { return home / ".dsh/.credentials.yaml"; }

// The read belongs inside step together with the write: a document read before the lock was taken
// could be out of date, and writing it would undo another process's change.
Status locked(const WriterContext& ctx, const fs::path& file, const std::function<Status()>& step) {
  return with_dsh_lock(file, step, *ctx.clock);
}

// Null for an item that is not a mapping or has no text id. The pointer looks into the item and
// lasts no longer than it.
const std::string* item_id(const YamlValue& item) {
  if (!item.is_mapping()) return nullptr;
  const YamlValue* id = item.find("id");
  return id ? id->as_string() : nullptr;
}

// The first match wins, and items without a text id are passed over. The list must already be
// known to be a sequence. The answer is a position so that callers can erase the item; adding or
// erasing items makes it stale.
std::optional<size_t> item_index(const YamlValue& list, std::string_view id) {
  const auto& items = list.items();
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string* text = item_id(items[i]);
    if (text && *text == id) return i;
  }
  return std::nullopt;
}

// The text at config.provider of an item, adding nothing on the way.
const std::string* configured_provider(const YamlValue& item) {
  // The item must be a mapping, which holds for those found by item_index or made by
  // yaml_entry_by_id.
  const YamlValue* config = item.find("config");
  const YamlValue* provider = config && config->is_mapping() ? config->find("provider") : nullptr;
  return provider ? provider->as_string() : nullptr;
}

YamlValue string_list(std::initializer_list<const char*> texts) {
  YamlValue list = YamlValue::sequence();
  for (const char* t : texts) list.push_back(YamlValue::string(t));
  return list;
}

YamlValue model_entry(const std::string& model, const WriterContext& ctx) {
  const ModelFacts facts = ctx.models.facts(model);
  // A level that level_walk gives no value for is left out of reasoningEfforts, not written as an
  // empty one.
  YamlValue efforts = YamlValue::mapping();
  for (auto& [level, value] : level_walk(facts))
    if (value) efforts.set(level, YamlValue::string(*value));
  YamlValue entry = YamlValue::mapping();
  entry.set("id", YamlValue::string(model));
  entry.set("name", YamlValue::string(model));
  entry.set("input", facts.vision ? string_list({"text", "image"}) : string_list({"text"}));
  entry.set("contextWindow", YamlValue::integer(static_cast<int64_t>(context_window_for(model))));
  entry.set("maxTokens", YamlValue::integer(kMaxTokens));
  entry.set("reasoningEfforts", std::move(efforts));
  return entry;
}

YamlValue default_model_config(const SetupKey& main, const WriterContext& ctx) {
  YamlValue config = YamlValue::mapping();
  // Must equal the id dsh_provider_entry gives the main set, or the default would name a provider
  // the profile lacks; both take it from provider_id.
  config.set("provider", YamlValue::string(provider_id(main)));
  config.set("model", YamlValue::string(main.default_model));
  config.set("reasoningEffort",
             YamlValue::string(default_level(ctx.models.facts(main.default_model))));
  return config;
}

// Example with 3 profiles: kept 3 says the user's choice stands, kept 0 names the new model, kept
// 1 names it and says that one profile was left alone. dsh_apply does not get here without
// profiles, so kept 0 cannot pass for the first case.
std::string model_note(size_t kept, size_t profiles, const std::string& model) {
  if (kept == profiles) return "默认模型还是你原来选的";
  if (kept == 0) return "默认模型 " + model;
  return "默认模型 " + model + "（" + std::to_string(kept) + " 个配置档原来选了别家的，没动）";
}

Status store_keys(const WriterContext& ctx, const fs::path& file, const Setup& sets) {
  return locked(ctx, file, [&]() -> Status {
    Result<DshYaml> doc = read_dsh_yaml(file, kCredentialsDefault);
    if (!doc) return Status::fail(doc.error());
    if (!doc->value.is_mapping()) return Status::fail(std::string(kUnknownFormat));
    YamlValue& refs = yaml_map_entry(doc->value, "refs");
    // Keys of an earlier connection go first, so a set that is no longer chosen leaves none
    // behind. Other names under refs stay.
    drop_app_env_keys(refs);
    // The name has to be built just as dsh_provider_entry builds apiKeyEnv, because that name is
    // the one link between a provider and its key.
    for (const SetupKey& key : sets.keys)
      refs.set(key_env_name(provider_id(key)), YamlValue::string(key.key));
    return write_dsh_yaml(ctx, file, doc->text, doc->value);
  });
}

// One profile's patch document: the helper's providers replaced, the image tool's item renewed,
// the default model set unless the user chose another provider's since the last connection.
// Answers whether the user's default was kept.
Result<bool> configure_profile(const WriterContext& ctx, const fs::path& file,
                               const std::vector<std::pair<std::string, YamlValue>>& providers,
                               const YamlValue& default_config) {
  // Set inside the locked step and used after it has succeeded.
  bool kept = false;
  Status written = locked(ctx, file, [&]() -> Status {
    Result<DshYaml> doc = read_dsh_yaml(file, "[]");
    if (!doc) return Status::fail(doc.error());
    YamlValue& list = doc->value;
    if (!list.is_sequence()) return Status::fail(std::string(kUnknownFormat));

    // models and entries point into the list's items. They are finished with before
    // install_dsh_mcp and the second yaml_entry_by_id, since an item added there may move the
    // others in memory.
    YamlValue& models = yaml_entry_by_id(list, kModelsItem, kModelsPlugin);
    YamlValue& entries = yaml_map_entry(yaml_map_entry(models, "config"), "providers");
    // True when an earlier connection left providers here. It has to come from this removal,
    // because the loop below puts the new ones in.
    const bool connected =
        entries.remove_if([](const std::string& name) { return is_app_provider_name(name); }) > 0;
    for (const auto& [id, entry] : providers) entries.set(id, entry);

    // The image tool's new item takes the place of the one it replaces, so that a second apply
    // leaves the document exactly as the first one wrote it.
    auto& items = list.items();
    const auto old_image = std::find_if(items.begin(), items.end(), has_dsh_image_entry);
    const bool had_image = old_image != items.end();
    // Kept as a number because the iterator goes stale when install_dsh_mcp changes the list.
    // Example: [a, image, b] gives position 1; after the install the list is [a, b, new image],
    // and the rotate turns its last two into [a, new image, b].
    const auto image_at = old_image - items.begin();
    if (Status mcp = install_dsh_mcp(list); !mcp) return mcp;
    if (had_image) std::rotate(items.begin() + image_at, items.end() - 1, items.end());

    YamlValue& chosen = yaml_entry_by_id(list, kDefaultItem, kDefaultPlugin);
    const std::string* current = configured_provider(chosen);
    // Example: the default names the user's provider "mine". At the first connection connected is
    // false, so the helper's default replaces it; found at a later connection, "mine" means the
    // user has gone back to it, and it stays.
    kept = connected && current && !is_app_provider_name(*current);
    if (!kept) chosen.set("config", default_config);
    return write_dsh_yaml(ctx, file, doc->text, list);
  });
  if (!written) return Result<bool>::fail(written.error());
  return kept;
}

// The clean copy of a DeepSeek Harness YAML file: its text and its value, read as the writer
// reads the file itself.
struct CleanYaml {
  std::string text;
  YamlValue value;
};
// Gives nothing when there is no clean backup or it does not parse; the restore then works without
// one and writes through the YAML writer.
std::optional<CleanYaml> clean_yaml(const WriterContext& ctx, const fs::path& file,
                                    const YamlValue& empty) {
  std::optional<std::string> text = clean_backup_text(ctx, file);
  if (!text) return std::nullopt;
  // The same tag protection as for the live file is needed here, or equal documents could compare
  // as different in write_restored.
  Result<YamlValue> value = parse_yaml(protect_js_tags(*text));
  if (!value) return std::nullopt;
  // A backup without content parses to null, which would not equal a restored document that has
  // become empty. Example: for a profile, null becomes [], so a list with no items left matches
  // and the backup's own text goes back.
  if (value->is_null()) *value = empty;
  return CleanYaml{std::move(*text), std::move(*value)};
}

// Writes the restored value; when it is the file as it was before the first connection, that
// file's own text, comments included.
Status write_restored(const WriterContext& ctx, const fs::path& file, const DshYaml& doc,
                      const std::optional<CleanYaml>& clean) {
  if (clean && yaml_equal(clean->value, doc.value))
    return write_config_file(file, clean->text, ctx);
  return write_dsh_yaml(ctx, file, doc.text, doc.value);
}

Status restore_profile(const WriterContext& ctx, const fs::path& file) {
  const std::optional<CleanYaml> clean = clean_yaml(ctx, file, YamlValue::sequence());
  const YamlValue no_items = YamlValue::sequence();
  // Refers either into clean or to no_items; both are locals of this function and so outlive the
  // locked step that uses them.
  const YamlValue& clean_items = clean && clean->value.is_sequence() ? clean->value : no_items;

  return locked(ctx, file, [&]() -> Status {
    Result<DshYaml> doc = read_dsh_yaml(file, "{}");
    if (!doc) return Status::fail(doc.error());
    YamlValue& list = doc->value;
    if (!list.is_sequence()) return Status::fail(std::string(kUnknownFormat));
    auto& items = list.items();

    if (std::optional<size_t> at = item_index(list, kModelsItem)) {
      YamlValue& providers = yaml_map_entry(yaml_map_entry(items[*at], "config"), "providers");
      drop_app_provider_keys(providers);
      // The item goes when no provider is left in it and the clean copy had no such item. One the
      // user had before stays, even with no providers.
      if (providers.size() == 0 && !item_index(clean_items, kModelsItem))
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
    }

    // Done before the default-model item is looked up, as erasing items shifts the positions
    // behind them.
    std::erase_if(items, [](const YamlValue& item) { return has_dsh_image_entry(item); });

    // Undone just where the default still names one of the helper's providers: the clean copy's
    // item is put back whole, or the item is dropped when the copy has none. Another choice is the
    // user's and stays.
    if (std::optional<size_t> at = item_index(list, kDefaultItem)) {
      const std::string* provider = configured_provider(items[*at]);
      if (provider && is_app_provider_name(*provider)) {
        if (std::optional<size_t> before = item_index(clean_items, kDefaultItem)) {
          items[*at] = clean_items.items()[*before];
        } else {
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
        }
      }
    }
    return write_restored(ctx, file, *doc, clean);
  });
}

Status restore_credentials(const WriterContext& ctx, const fs::path& file) {
  const std::optional<CleanYaml> clean = clean_yaml(ctx, file, YamlValue::mapping());
  return locked(ctx, file, [&]() -> Status {
    Result<DshYaml> doc = read_dsh_yaml(file, "{}");
    if (!doc) return Status::fail(doc.error());
    // Uses find where store_keys uses yaml_map_entry: an empty refs added here would keep the
    // document from matching the clean copy. A document of another shape is not refused but goes
    // on unchanged.
    if (doc->value.is_mapping())
      if (YamlValue* refs = doc->value.find("refs"); refs && refs->is_mapping())
        drop_app_env_keys(*refs);
    return write_restored(ctx, file, *doc, clean);
  });
}

// Whether the file can be read and carries one of the helper's marks.
bool touched_by_helper(const WriterContext& ctx, const fs::path& file) {
  Result<std::string> text = read_config_text(file, "");
  return text && has_app_marker(*text, ctx.api.anthropic());
}

}  // namespace

// The prefix alone decides, and case counts: "BRASTONVIK" and "BRASTONVIK_A" match, "brastonvik"
// does not. Since drop_app_env_keys removes whatever matches, a wider test would take the user's
// own keys along.
bool is_app_env_name(std::string_view name) {
  return name.size() >= 10 && name.starts_with("BRASTONVIK");
}

void drop_app_provider_keys(YamlValue& mapping) {
  mapping.remove_if([](const std::string& key) { return is_app_provider_name(key); });
}

void drop_app_env_keys(YamlValue& mapping) {
  mapping.remove_if([](const std::string& key) { return is_app_env_name(key); });
}

// The reference points into the list and must not be used after an item is added or erased, which
// another call with a new id may do. An item that exists keeps its own name; the name given here
// is for a new one.
YamlValue& yaml_entry_by_id(YamlValue& list, std::string_view id, std::string_view name) {
  if (std::optional<size_t> at = item_index(list, id)) return list.items()[*at];
  YamlValue item = YamlValue::mapping();
  item.set("id", YamlValue::string(std::string(id)));
  item.set("name", YamlValue::string(std::string(name)));
  list.push_back(std::move(item));
  return list.items().back();
}

std::pair<std::string, YamlValue> dsh_provider_entry(const WriterContext& ctx,
                                                     const SetupKey& key) {
  std::string id = provider_id(key);
  YamlValue compat = YamlValue::mapping();
  // For a set that is not Claude's, compat is still written, as an empty mapping.
  if (key.claude) compat.set("forceAdaptiveThinking", YamlValue::boolean(true));
  YamlValue models = YamlValue::sequence();
  for (const std::string& model : key.models) models.push_back(model_entry(model, ctx));
  YamlValue entry = YamlValue::mapping();
  entry.set("displayName", YamlValue::string(provider_label(key)));
  // The key itself does not go into the profile, just the name under which store_keys has put it.
  entry.set("apiKeyEnv", YamlValue::string(key_env_name(id)));
  entry.set("api", YamlValue::string(key.claude ? "anthropic-messages" : "openai-responses"));
  entry.set("baseURL", YamlValue::string(endpoint_for(ctx, key)));
  entry.set("compat", std::move(compat));
  entry.set("models", std::move(models));
  // id is moved out last, after apiKeyEnv has been built from it.
  return {std::move(id), std::move(entry)};
}

std::optional<YamlValue> read_yaml_file(const fs::path& path) {
  Result<std::string> text = read_config_text(path, "");
  if (!text) return std::nullopt;
  Result<YamlValue> value = parse_yaml(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Follows apiKeyEnv into refs. Example: apiKeyEnv "BRASTONVIK_A", refs with BRASTONVIK_A: k1 and
// two models give the key k1 with 2 models. A missing link gives nothing; a missing models list
// gives the count 0.
std::optional<KeyUse> dsh_key_use(const YamlValue& credentials, const YamlValue& provider) {
  const YamlValue* env = provider.is_mapping() ? provider.find("apiKeyEnv") : nullptr;
  const std::string* name = env ? env->as_string() : nullptr;
  const YamlValue* refs = credentials.is_mapping() ? credentials.find("refs") : nullptr;
  if (!name || !refs || !refs->is_mapping()) return std::nullopt;
  const YamlValue* key = refs->find(*name);
  const std::string* text = key ? key->as_string() : nullptr;
  if (!text) return std::nullopt;
  // No test for a mapping is needed again: name is set only when provider is one.
  const YamlValue* models = provider.find("models");
  return KeyUse{*text, models && models->is_sequence() ? models->size() : 0};
}

fs::path dsh_profiles_folder(const fs::path& home) { return home / ".dsh/profiles"; }

std::vector<fs::path> list_dsh_profiles(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The folder is put on record too, so that a profile added later also counts as a change.
  note_file_look(dsh_profiles_folder(home));
  fs::directory_iterator it(dsh_profiles_folder(home), ec), end;
  // A missing or unreadable folder sets ec and gives an empty list; increment(ec) likewise reports
  // its errors there and does not throw them.
  for (; !ec && it != end; it.increment(ec)) {
    fs::path patch = it->path() / kProfileFile;
    if (names_regular_file(patch)) out.push_back(std::move(patch));
  }
  // A directory lists its entries in no fixed order. dsh_read takes the first profile, so without
  // the sort its answer could change from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> dsh_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const Setup sets = split_claude_keys(setup);
  const SetupKey& main = sets.keys.at(sets.main);

  // The keys are in place before a profile refers to them by name.
  if (Status stored = store_keys(ctx, credentials_path(home), sets); !stored)
    return R::fail(stored.error());
  const std::vector<fs::path> profiles = list_dsh_profiles(home);
  if (profiles.empty()) return R::fail(std::string(kDshNoProfile));

  // Built once, so that all the profiles get the same providers; dsh_read relies on this when it
  // reads a single one.
  std::vector<std::pair<std::string, YamlValue>> providers;
  for (const SetupKey& key : sets.keys) providers.push_back(dsh_provider_entry(ctx, key));
  const YamlValue default_config = default_model_config(main, ctx);
  size_t kept = 0;
  for (const fs::path& file : profiles) {
    Result<bool> done = configure_profile(ctx, file, providers, default_config);
    // The first profile that fails ends the apply, and those before it stay written.
    if (!done) return R::fail(done.error());
    kept += *done ? 1 : 0;
  }

  const std::string message = "已写入 " + std::to_string(profiles.size()) + " 个配置档" +
                              key_sets_summary(setup.keys) + "，" +
                              model_note(kept, profiles.size(), main.default_model);
  // A plugin that cannot be installed does not fail the connection: its error goes into the
  // message, since keys and profiles are already written.
  Status plugin = install_dsh_plugin(ctx);
  return image_tool_note(
      hooks_note(message, plugin ? std::nullopt : std::optional<std::string>(plugin.error())),
      std::nullopt);
}

std::vector<KeyUse> dsh_read(const WriterContext& ctx) {
  const fs::path& home = ctx.home;
  std::optional<YamlValue> credentials = read_yaml_file(credentials_path(home));
  if (!credentials) return {};
  const std::vector<fs::path> profiles = list_dsh_profiles(home);
  if (profiles.empty()) return {};
  // One profile will do, as apply gives them all the same providers.
  std::optional<YamlValue> first = read_yaml_file(profiles.front());
  if (!first || !first->is_sequence()) return {};
  std::optional<size_t> at = item_index(*first, kModelsItem);
  if (!at) return {};
  const YamlValue* config = first->items()[*at].find("config");
  const YamlValue* providers = config && config->is_mapping() ? config->find("providers") : nullptr;
  if (!providers || !providers->is_mapping()) return {};
  std::vector<KeyUse> out;
  for (const YamlEntry& e : providers->entries()) {
    const std::string* name = e.key.as_string();
    // The user's own providers are not reported, even when their keys could be found.
    if (!name || !is_app_provider_name(*name)) continue;
    if (std::optional<KeyUse> use = dsh_key_use(*credentials, e.value)) out.push_back(*use);
  }
  return out;
}

Result<std::string> dsh_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  std::error_code ec;
  fs::directory_iterator it(dsh_profiles_folder(home), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path file = it->path() / kProfileFile;
    // Has an error code of its own: a failed look at one file, put into ec, would end the whole
    // walk.
    std::error_code regular;
    // A profile without a mark is passed over, so a file the helper has not written to keeps its
    // layout.
    if (!fs::is_regular_file(file, regular) || !touched_by_helper(ctx, file)) continue;
    if (Status restored = restore_profile(ctx, file); !restored) return R::fail(restored.error());
  }
  // Comes after the profiles, so that none of them still refers to a key that has been removed.
  const fs::path credentials = credentials_path(home);
  if (touched_by_helper(ctx, credentials))
    if (Status restored = restore_credentials(ctx, credentials); !restored)
      return R::fail(restored.error());
  if (Status removed = remove_dsh_plugin(ctx); !removed) return R::fail(removed.error());
  return std::string(kReopen);
}

namespace {

// Context windows of the helper's models still at the old default in one patch document.
bool fix_context_windows(YamlValue& patches) {
  if (!patches.is_sequence()) return false;
  YamlValue* item = nullptr;
  // Stops at the first item with the id, the same one item_index would find.
  for (YamlValue& candidate : patches.items()) {
    const std::string* id = item_id(candidate);
    if (id && *id == kModelsItem) {
      item = &candidate;
      break;
    }
  }
  if (!item) return false;
  // Nothing is added on the way down: when config or providers is missing or of another kind, the
  // answer is false and the document stays as it was.
  YamlValue* config = yaml_member(*item, "config", YamlValue::Kind::Mapping);
  YamlValue* providers =
      config ? yaml_member(*config, "providers", YamlValue::Kind::Mapping) : nullptr;
  if (!providers) return false;
  bool changed = false;
  for (auto& provider : providers->entries()) {
    const std::string* name = provider.key.as_string();
    if (!name || !is_app_provider_name(*name)) continue;
    YamlValue* models = yaml_member(provider.value, "models", YamlValue::Kind::Sequence);
    if (!models) continue;
    for (YamlValue& model : models->items()) {
      if (!model.is_mapping()) continue;
      const YamlValue* id = model.find("id");
      const std::string* model_id = id ? id->as_string() : nullptr;
      // changed is shared by all the models, so one corrected window is enough to have the profile
      // rewritten.
      if (model_id) fix_yaml_context_window(model, "contextWindow", *model_id, changed);
    }
  }
  return changed;
}

// Every profile that needs it is rewritten under its lock; one that does not read or parse is
// passed over.
std::vector<std::string> fix_profiles_windows(const WriterContext& ctx) {
  std::vector<std::string> problems;
  for (const fs::path& profile : list_dsh_profiles(ctx.home)) {
    std::optional<std::string> text = file_text(profile);
    if (!text) continue;
    Result<YamlValue> doc = parse_yaml(*text);
    // A trial on a copy, outside the lock, that spares profiles needing nothing. The fix is then
    // made again on a fresh read under the lock, because the file may have changed in between.
    if (!doc || !fix_context_windows(*doc)) continue;
    Status done = rewrite_dsh_profile(ctx, profile, [](YamlValue& d) {
      fix_context_windows(d);
      return Status();
    });
    // A failure is noted and the next profile still gets its turn.
    if (!done) problems.push_back(done.error());
  }
  return problems;
}

// One profile without the entry is enough for false, so that the install step runs. With no
// profiles the answer is true, as there is nothing to install into.
bool image_entry_present(const WriterContext& ctx) {
  for (const fs::path& profile : list_dsh_profiles(ctx.home))
    if (!file_holds(profile, "mcp-brastonvik-image")) return false;
  return true;
}

}  // namespace

Status rewrite_dsh_profile(const WriterContext& ctx, const fs::path& file, const DshEdit& edit) {
  return locked(ctx, file, [&]() -> Status {
    Result<DshYaml> read = read_dsh_yaml(file, "[]\n");
    if (!read) return Status::fail(read.error());
    // A copy, because the value as read is needed for the comparison below. With key order
    // significant, an edit that merely reorders keys counts as a change and is written.
    YamlValue document = read->value;
    // A failed edit returns before the write, so the profile stays as it was however far the edit
    // had got.
    if (Status edited = edit(document); !edited) return edited;
    // Written only when the edit changed something: the YAML writer would otherwise put its
    // own layout in place of the user's, and drop every comment but the header.
    if (yaml_equal(document, read->value, KeyOrder::Significant)) return Status();
    return write_dsh_yaml(ctx, file, read->text, document);
  });
}

// Ends at the first profile that fails, since it has one Status to give; fix_profiles_windows goes
// on and collects its problems.
Status repair_dsh_profiles(const WriterContext& ctx) {
  for (const fs::path& profile : list_dsh_profiles(ctx.home)) {
    Status done = rewrite_dsh_profile(ctx, profile, [](YamlValue& document) {
      if (!document.is_sequence()) return Status::fail(std::string(kUnknownFormat));
      return install_dsh_mcp(document);
    });
    if (!done) return done;
  }
  return Status();
}

// expressions and hooks stay empty, so the start-up pass has no such step for dsh.
RepairOp dsh_repair() {
  RepairOp op;
  op.windows = fix_profiles_windows;
  op.image_present = image_entry_present;
  op.image_install = repair_dsh_profiles;
  return op;
}

}  // namespace dure
