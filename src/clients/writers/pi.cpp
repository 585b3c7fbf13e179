/*
 * Connects pi through three JSON files: models.json gets the providers, settings.json the default
 * model, thinking levels and enabled models, and mcp.json the image tool. pi_apply reads and
 * decides on all three before its first write, then saves models.json, settings.json and mcp.json
 * in that order; trouble with the last only changes the message. Provider ids tie the first two
 * files together, since settings.json refers to models as "<id>/<model>". pi_restore undoes the
 * files in the same order, and the repair corrects context windows and puts back the image tool's
 * entry.
 */
#include "clients/writers/pi.h"

#include <algorithm>

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "clients/repair_kit.h"
#include "clients/writers/kit.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNewSession = "新开的会话生效";

fs::path models_path(const fs::path& home) { return home / ".pi/agent/models.json"; }
fs::path settings_path(const fs::path& home) { return home / ".pi/agent/settings.json"; }
fs::path mcp_path(const fs::path& home) { return home / ".pi/agent/mcp.json"; }

Json model_entry(const WriterContext& ctx, const SetupKey& key, const std::string& model) {
  const ModelFacts facts = ctx.models.facts(model);
  Json levels = Json::object();
  // A level without a value is written as null and not left out, so the map names each level the
  // walk gives.
  for (const auto& [level, value] : level_walk(facts))
    levels[level] = value ? Json(*value) : Json(nullptr);
  Json entry = Json::object();
  entry["id"] = model;
  entry["name"] = model + " · " + provider_label(key);
  entry["reasoning"] = true;
  entry["thinkingLevelMap"] = std::move(levels);
  entry["input"] = input_kinds(facts.vision);
  entry["contextWindow"] = context_window_for(model);
  entry["maxTokens"] = 128000;
  return entry;
}

// The claude flag must steer the address, the API kind and the thinking setting together:
// endpoint_for reads the same flag, so the base always fits the "api" written beside it.
Json provider_entry(const WriterContext& ctx, const SetupKey& key) {
  Json compat = Json::object();
  compat["supportsLongCacheRetention"] = false;
  if (key.claude) compat["forceAdaptiveThinking"] = true;
  Json models = Json::array();
  for (const auto& m : key.models) models.push_back(model_entry(ctx, key, m));
  Json entry = Json::object();
  entry["name"] = provider_label(key);
  entry["baseUrl"] = endpoint_for(ctx, key);
  entry["api"] = key.claude ? "anthropic-messages" : "openai-responses";
  entry["apiKey"] = key.key;
  entry["compat"] = std::move(compat);
  entry["models"] = std::move(models);
  return entry;
}

// A line that begins, after white space, with "//": pi reads comments there, we cannot keep them.
bool has_comment_line(const std::string& text) {
  size_t start = 0;
  // The bound includes the text's size: after a final line break `start` equals it, find gives
  // npos, and the loop ends on an empty last line. Only a line's beginning is tested, so the "//"
  // inside an address value does not count.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (trim_unicode_space(line).rfind("//", 0) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

Result<Json> load_settings(const fs::path& file) {
  Result<Json> root = load_json_config(file, "{}");
  // pi_apply sets members on this root, so a list or plain value is refused here before
  // object_member could replace it by an empty object.
  if (root && !root->is_object()) return Result<Json>::fail("settings.json 格式不认识");
  return root;
}

// The slash is what separates ids that share a beginning: for id "p", "p/m" matches while "p-2/m"
// and a bare "p" do not. The text must be longer than the id for the index to be valid.
bool begins_with_provider(const Json& entry, const std::string& id) {
  if (!entry.is_string()) return false;
  const auto& text = entry.get_ref<const std::string&>();
  return text.size() > id.size() && text.compare(0, id.size(), id) == 0 && text[id.size()] == '/';
}

// Whether the list names the model of the provider: "<id>/*" or "<id>/<model>[:<level>]".
bool enables_model(const Json& list, const std::string& id, const std::string& model) {
  for (const Json& entry : list) {
    if (!begins_with_provider(entry, id)) continue;
    std::string rest = entry.get<std::string>().substr(id.size() + 1);
    // The level is cut off before comparing: "p/m1:high" leaves "m1". Without a colon find gives
    // npos and the whole rest is compared.
    if (rest == "*" || rest.substr(0, rest.find(':')) == model) return true;
  }
  return false;
}

}  // namespace

// Answers whether pi_apply leaves one "modelThinkingLevels" entry in place. A user's reference
// stays whatever its value; the helper's needs a text level, a current key set that has the model,
// and a level the model offers. So "<id>/m1" goes once m1 has left its key set.
bool keep_pi_thinking_level(const ModelFactsTable& models, const Setup& sets,
                            const std::string& ref, const Json& level) {
  std::string_view provider = model_ref_provider(ref);
  if (provider.empty() || !is_app_provider_name(provider)) return true;
  if (!level.is_string()) return false;
  const std::string model(model_ref_model(ref));
  for (const auto& key : sets.keys) {
    if (provider_id(key) != provider) continue;
    // Keeps looking instead of answering no, because another key set with the same provider id may
    // have the model.
    if (std::find(key.models.begin(), key.models.end(), model) == key.models.end()) continue;
    const ModelFacts facts = models.facts(model);
    const auto& value = level.get_ref<const std::string&>();
    // "off" is judged by its own fact, not by the list of offered levels.
    return value == "off" ? facts.thinking_off : offers_level(facts, value);
  }
  return false;
}

// Entries that are not text, or that name a user's provider, stay untouched. For the helper's,
// only the provider part is compared with the current key sets; the model part plays no role.
bool keep_model_ref(const Setup& sets, const Json& entry) {
  if (!entry.is_string() || !is_app_model_ref(entry.get_ref<const std::string&>())) return true;
  std::string_view provider = model_ref_provider(entry.get_ref<const std::string&>());
  return std::any_of(sets.keys.begin(), sets.keys.end(),
                     [&](const SetupKey& key) { return provider_id(key) == provider; });
}

// Builds a new list and moves the remaining entries over, so their order holds. A value that is
// not a list is left as it is.
void remove_app_model_refs(Json& list) {
  if (!list.is_array()) return;
  Json kept = Json::array();
  for (Json& entry : list)
    if (!(entry.is_string() && is_app_model_ref(entry.get_ref<const std::string&>())))
      kept.push_back(std::move(entry));
  list = std::move(kept);
}

// An entry that is not an object has no "apiKey" for text_member to find and is skipped like one
// without a key. Models are a list in this file; any other shape counts as 0.
std::optional<KeyUse> pi_key_use(const std::string& name, const Json& entry) {
  if (!is_app_provider_name(name)) return std::nullopt;
  std::optional<std::string> key = text_member(entry, "apiKey");
  if (!key) return std::nullopt;
  const Json* models = find_member(entry, "models");
  return KeyUse{*key, models && models->is_array() ? models->size() : 0};
}

// Whether settings.json shows an earlier connection: a thinking level the helper set for one of
// its models. The decision to keep the user's default reads this file, the one it changes, and
// not models.json alone: after an apply killed between the two writes, models.json already holds
// the helper's providers while settings.json is still the user's.
bool settings_show_connection(const Json& settings) {
  const Json* levels = find_member(settings, "modelThinkingLevels");
  if (!levels || !levels->is_object()) return false;
  for (const auto& [ref, level] : levels->items())
    if (is_app_model_ref(ref)) return true;
  return false;
}

Result<std::string> pi_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  // The split copy must live until the end of the function: `main` refers into it, and the ids in
  // models.json and settings.json have to come from the same sets.
  const Setup sets = split_claude_keys(setup);
  const SetupKey& main = sets.keys.at(sets.main);
  const fs::path models_file = models_path(home);
  const fs::path settings_file = settings_path(home);
  const fs::path mcp_file = mcp_path(home);

  // Every file is read and every decision made before the first write.
  Result<Json> settings = load_settings(settings_file);
  if (!settings) return R::fail(settings.error());
  // The comment test needs the raw text, so the file is read once as text here and then loaded as
  // a value.
  Result<std::string> models_text = read_config_text(models_file, "{}");
  if (!models_text) return R::fail(models_text.error());
  if (has_comment_line(*models_text))
    return R::fail("pi 的 models.json 里有 // 注释，DUre改不了：删掉注释再点接入");
  Result<Json> models = load_json_config(models_file, "{}");
  if (!models) return R::fail(models.error());
  if (!models->is_object()) return R::fail("格式不认识");
  // The image tool is a bonus: a broken mcp.json is left alone and named in the message.
  Result<Json> mcp = load_json_config(mcp_file, "{}");
  // From here on `mcp` also carries the failure: an error from put replaces the value, which skips
  // the save below and puts the error's text into the final message.
  if (mcp) {
    if (Status put = put_mcp_server(*mcp, image_mcp_entry(ImageMcpClient::pi)); !put)
      mcp = Result<Json>::fail(put.error());
  }

  Json& providers = object_member(*models, "providers");
  // The removal must stand on the left: it changes the file's value, and with the operands swapped
  // && would skip it whenever settings.json shows no connection, leaving old providers behind.
  const bool connected = remove_app_providers(providers) && settings_show_connection(*settings);
  for (const auto& key : sets.keys) providers[provider_id(key)] = provider_entry(ctx, key);

  // "defaultProvider" holds a bare provider name, so unlike OpenCode's "model" it needs no
  // splitting.
  const bool kept = keeps_user_default(connected, text_member(*settings, "defaultProvider"));
  if (!kept) {
    (*settings)["defaultProvider"] = provider_id(main);
    (*settings)["defaultModel"] = main.default_model;
  }

  // This comes after `connected` is settled, because the loops below add the very entries
  // settings_show_connection looks for; done earlier, a first connection would look like a second
  // one.
  Json& levels = object_member(*settings, "modelThinkingLevels");
  for (auto it = levels.begin(); it != levels.end();)
    it = keep_pi_thinking_level(ctx.models, sets, it.key(), *it) ? std::next(it) : levels.erase(it);
  for (const auto& key : sets.keys) {
    for (const auto& model : key.models) {
      const std::string ref = provider_id(key) + "/" + model;
      // A level that passed the test above is the user's current choice for that model and is not
      // reset to the default.
      if (levels.contains(ref)) continue;
      levels[ref] = default_level(ctx.models.facts(model));
    }
  }

  // A missing or empty list is left as it is; only a list that already names something is
  // extended.
  if (auto enabled = settings->find("enabledModels");
      enabled != settings->end() && enabled->is_array() && !enabled->empty()) {
    Json kept_refs = Json::array();
    for (Json& entry : *enabled)
      if (keep_model_ref(sets, entry)) kept_refs.push_back(std::move(entry));
    *enabled = std::move(kept_refs);
    for (const auto& key : sets.keys) {
      const std::string id = provider_id(key);
      bool named = std::any_of(enabled->begin(), enabled->end(),
                               [&](const Json& e) { return begins_with_provider(e, id); });
      if (!named) enabled->push_back(id + "/*");
    }
    if (!kept && !enables_model(*enabled, provider_id(main), main.default_model))
      enabled->push_back(provider_id(main) + "/" + main.default_model);
  }

  // The providers are saved before the settings that refer to them; if this fails, neither
  // settings.json nor mcp.json has been touched.
  if (Status saved = save_json_config(models_file, *models, ctx); !saved)
    return R::fail(saved.error());
  if (Status saved = save_json_config(settings_file, *settings, ctx); !saved)
    return R::fail(saved.error());
  std::string message = "已加供应商 " + join_key_labels(sets.keys) + "，" +
                        default_model_note(kept, main.default_model) +
                        "；新开的会话（/new 或重新打开 pi）生效";
  if (mcp) {
    // By now the connection itself is saved, so a failure here becomes a note in the message and
    // not a failed apply.
    if (Status saved = save_json_config(mcp_file, *mcp, ctx); !saved)
      mcp = Result<Json>::fail(saved.error());
  }
  if (!mcp) return message + "（生图工具没装上：" + mcp.error() + "）";
  return message + "；pi 0.99 以上能直接让它用 Brastonvik 生图";
}

std::vector<KeyUse> pi_read(const WriterContext& ctx) {
  std::optional<Json> models = read_json_file(models_path(ctx.home));
  if (!models) return {};
  const Json* providers = find_member(*models, "providers");
  if (!providers || !providers->is_object()) return {};
  std::vector<KeyUse> out;
  for (const auto& [name, entry] : providers->items())
    if (auto use = pi_key_use(name, entry)) out.push_back(std::move(*use));
  return out;
}

// Each file goes through restore_json_file with its own backups. The first failure ends the run,
// and files restored before it stay restored; a further run passes over those that no longer carry
// the helper's marks.
Result<std::string> pi_restore(const WriterContext& ctx) {
  Status step =
      restore_json_file(ctx, models_path(ctx.home), [](Json& root, const auto&) -> Status {
        // The lookup guards the access below: root["providers"] on an object without that member
        // would add a null one and so change the file.
        if (const Json* providers = find_member(root, "providers");
            providers && providers->is_object())
          remove_app_providers(root["providers"]);
        return {};
      });
  if (!step) return Result<std::string>::fail(step.error());

  step = restore_json_file(
      ctx, settings_path(ctx.home), [](Json& root, const std::optional<Json>& clean) -> Status {
        if (!root.is_object()) return Status::fail("settings.json 格式不认识");
        // Provider and model form a pair, so both are put back on the provider's name alone. If
        // the user has chosen another provider since, neither is touched.
        if (std::optional<std::string> provider = text_member(root, "defaultProvider");
            provider && is_app_provider_name(*provider)) {
          restore_json_key(root, clean, "defaultProvider");
          restore_json_key(root, clean, "defaultModel");
        }
        if (auto levels = root.find("modelThinkingLevels");
            levels != root.end() && levels->is_object()) {
          for (auto it = levels->begin(); it != levels->end();)
            it = is_app_model_ref(it.key()) ? levels->erase(it) : std::next(it);
        }
        if (auto enabled = root.find("enabledModels"); enabled != root.end()) {
          if (enabled->is_array()) remove_app_model_refs(*enabled);
          if (enabled->is_null()) root.erase(enabled);
        }
        // Runs after the helper's references are gone. The emptied map is dropped unless the clean
        // copy has one, so that the value can match the clean copy and its original bytes can be
        // written back.
        if (auto levels = root.find("modelThinkingLevels");
            levels != root.end() && levels->is_object() && levels->empty() &&
            !(clean && find_member(*clean, "modelThinkingLevels")))
          root.erase(levels);
        return {};
      });
  if (!step) return Result<std::string>::fail(step.error());

  step =
      restore_json_file(ctx, mcp_path(ctx.home), [](Json& root, const std::optional<Json>& clean) {
        remove_image_mcp_entry(root, clean, {"mcpServers"});
        return Status();
      });
  if (!step) return Result<std::string>::fail(step.error());
  return std::string(kNewSession);
}

Status install_pi_mcp(const WriterContext& ctx) {
  return put_mcp_server_entry(ctx, mcp_path(ctx.home), image_mcp_entry(ImageMcpClient::pi));
}

RepairOp pi_repair() {
  RepairOp op;
  // Goes through the helper's providers only and passes over any part with an unexpected shape.
  // The loop variables refer into the parsed value, so a corrected window lands in what
  // update_json_file was given.
  op.windows = [](const WriterContext& ctx) {
    return problems_of(update_json_file(ctx, models_path(ctx.home), [](Json& models) {
      if (!models.is_object()) return;
      auto providers = models.find("providers");
      if (providers == models.end() || !providers->is_object()) return;
      for (auto& [name, provider] : providers->items()) {
        if (!is_app_provider_name(name) || !provider.is_object()) continue;
        auto list = provider.find("models");
        if (list == provider.end() || !list->is_array()) continue;
        for (Json& model : *list) fix_context_window(model, "id", {"/contextWindow"});
      }
    }));
  };
  op.image_present = [](const WriterContext& ctx) {
    return file_holds(mcp_path(ctx.home), kImageServerName);
  };
  op.image_install = install_pi_mcp;
  return op;
}

}  // namespace dure
