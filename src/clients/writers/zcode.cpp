/*
 * Connects ZCode by editing two JSON files: provider_config.json, which holds the providers, model
 * rules and default selection, and the agent's config.json, which holds the MCP servers and hooks.
 * Entries of ours are told from the user's by their provider names, and the lists are rebuilt from
 * the user's entries plus freshly made ones. Applying reads both files first, then saves the
 * providers, then the agent file; a failure on the provider side ends the run, while one on the
 * agent side only becomes a note in the message. Restoring goes through the files in the same
 * order and consults a clean copy for values we replaced. The start-up repair is handed out as a
 * set of callbacks over the same helpers.
 */
#include "clients/writers/zcode.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "clients/repair_kit.h"
#include "clients/writers/kit.h"
#include "platform/utf8.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTooOld =
    "ZCode 版本太旧或还没打开过：先在 ZCode 里检查更新、升到最新版并打开一次，再回来点接入";
constexpr const char* kHooksOff = "ZCode 里的钩子是关着的";
constexpr const char* kReopen = "开着的话退出重开一下";
constexpr const char* kProxyNote =
    "；ZCode 设置里配了代理：在「不使用代理的地址」里加上 127.0.0.1 再重开 ZCode，生图工具才连得上";
// The reasoning expression earlier versions wrote for Claude-style providers; ZCode cannot
// evaluate "undefined" there.
constexpr std::string_view kOldClaudeReasoningMap =
    R"({"thinking": {"type": reasoningLevel == "disabled" ? "disabled" : "adaptive"}, "output_config": reasoningLevel == "disabled" ? undefined : {"effort": reasoningLevel}})";
// fix_expressions compares this text with the file's character by character, so the length check
// stops the build if an edit of the literal adds or loses a character.
static_assert(kOldClaudeReasoningMap.size() == 166);
static_assert(kZcodeClaudeReasoningMap.size() == 147);
// What a blank provider_config.json stands for.
constexpr const char* kSkeleton =
    R"({"schemaVersion": 1, "config": {"providerOrder": [], "providerConfigRules": )"
    R"({"providerRules": []}, "modelConfigRules": {"providerModelRules": [], )"
    R"("manualProviderModelRules": []}}})";

// Stays at a fixed place under the home folder even when it moves the data directory elsewhere,
// since zcode_data_dir has to read it to learn where that is.
fs::path setting_file(const fs::path& home) { return home / ".zcode/v2/setting.json"; }
// Reads the settings file again on each call, so a changed data directory is followed without any
// cached path.
fs::path provider_file(const fs::path& home) {
  return zcode_data_dir(home) / "provider_config.json";
}
fs::path agent_file(const fs::path& home) { return home / ".zcode/cli/config.json"; }

bool is_app_text(const Json& value) {
  return value.is_string() && is_app_provider_name(value.get_ref<const std::string&>());
}

// A provider or model rule of ours: its providerId is one of our provider names.
bool is_app_rule(const Json& rule) {
  // Also used on defaultModelSelection, which carries a providerId just as the rules do.
  const Json* id = find_member(rule, "providerId");
  return id && is_app_text(*id);
}

// The list's elements that pass the test; a value that is not a list has none.
template <class Keep>
Json kept_elements(const Json* list, Keep keep) {
  // The result is an array even for a null pointer, so callers can store it straight into the
  // file. Elements are copied in their old order, which lets the result overwrite the very list it
  // was taken from.
  Json out = Json::array();
  if (list && list->is_array())
    for (const Json& element : *list)
      if (keep(element)) out.push_back(element);
  return out;
}

Json provider_rule(const WriterContext& ctx, const SetupKey& key) {
  // A Claude-only set always goes to the service's Anthropic-style base.
  const std::string base = key.claude ? ctx.api.anthropic() : openai_base_for(ctx, key);
  Json access = Json::object();
  access["type"] = "api-key";
  access["apiKey"] = key.key;
  Json api = Json::object();
  api["type"] = key.claude ? "anthropic-messages" : "openai-responses";
  api["baseUrl"] = base;
  Json config = Json::object();
  config["group"] = "standard-personal";
  config["access"] = std::move(access);
  config["api"] = std::move(api);
  // zcode_read takes the size of this list as the key's model count, so it must hold the full set.
  config["personalModelIds"] = key.models;
  config["modelOrder"] = key.models;
  Json rule = Json::object();
  // model_rule, the provider order and the default selection write the same id; it links them to
  // this rule and later marks them as ours.
  rule["providerId"] = provider_id(key);
  rule["providerName"] = provider_label(key);
  rule["config"] = std::move(config);
  return rule;
}

Json model_rule(const WriterContext& ctx, const SetupKey& key, const std::string& model,
                bool enabled) {
  const ModelFacts facts = ctx.models.facts(model);
  // The choices offered for the model, with "disabled" first when thinking can be switched off:
  // thinking_off with levels low and high gives ["disabled", "low", "high"]. The word "disabled"
  // must stay as it is, because the map expressions compare against it.
  Json values = Json::array();
  if (facts.thinking_off) values.push_back("disabled");
  for (const auto& level : facts.levels) values.push_back(level);
  Json input = Json::object();
  input["supportsText"] = true;
  input["supportsImage"] = facts.vision;
  Json properties = Json::object();
  properties["contextWindow"] = context_window_for(model);
  properties["inputFormat"] = std::move(input);
  Json level = Json::object();
  level["values"] = std::move(values);
  // With "high" chosen, the general map gives {"reasoning": {"effort": "high"}}, and "disabled"
  // turns into the effort "none". The Claude map gives adaptive thinking with that effort, or
  // thinking of type "disabled" and no effort.
  level["map"] = std::string(key.claude ? kZcodeClaudeReasoningMap : kZcodeReasoningMap);
  Json options = Json::object();
  options["maxOutputTokens"] = Json::object({{"max", 128000}});
  options["reasoningLevel"] = std::move(level);
  Json config = Json::object();
  config["enabled"] = enabled;
  config["properties"] = std::move(properties);
  config["optionSpecs"] = std::move(options);
  Json rule = Json::object();
  rule["modelId"] = model;
  rule["providerId"] = provider_id(key);
  rule["config"] = std::move(config);
  return rule;
}

// The (provider, model) pairs of our rules that the user switched off in ZCode.
std::vector<std::pair<std::string, std::string>> disabled_pairs(const Json* rules) {
  // Only an explicit false counts as switched off; a missing or non-boolean "enabled" leaves the
  // model out of the result. It must run on the old list, before our rules are dropped from it.
  std::vector<std::pair<std::string, std::string>> out;
  if (!rules || !rules->is_array()) return out;
  for (const Json& rule : *rules) {
    if (!is_app_rule(rule)) continue;
    const Json* config = find_member(rule, "config");
    const Json* enabled = config ? find_member(*config, "enabled") : nullptr;
    std::optional<std::string> model = text_member(rule, "modelId");
    // is_app_rule has already established that providerId is a string, so only the model id needs
    // checking here.
    if (enabled && enabled->is_boolean() && !enabled->get<bool>() && model)
      out.emplace_back(*text_member(rule, "providerId"), *model);
  }
  return out;
}

// Edits the parsed provider_config.json (an object) for the setup; answers the default part of
// the message.
std::string connect_providers(const WriterContext& ctx, Json& root, const Setup& sets) {
  const std::vector<const SetupKey*> writers = writer_list(sets);
  // sets.main must be a valid position in keys; at() throws otherwise.
  const SetupKey& main = sets.keys.at(sets.main);
  Json& config = object_member(root, "config");

  const Json* old_order = find_member(config, "providerOrder");
  // Whether an earlier connection left one of our ids in the order. It has to be worked out before
  // providerOrder is overwritten below, or each run would look like a repeated one.
  bool connected = false;
  if (old_order && old_order->is_array())
    for (const Json& entry : *old_order) connected |= is_app_text(entry);
  Json order = Json::array();
  // Our providers lead and the user's follow in their old order: [A, ours, B] with one writer
  // becomes [ours, A, B]. Dropping the old ids first keeps repeated runs from piling up
  // duplicates.
  for (const SetupKey* key : writers) order.push_back(provider_id(*key));
  for (Json& entry : kept_elements(old_order, [](const Json& e) { return !is_app_text(e); }))
    order.push_back(std::move(entry));
  config["providerOrder"] = std::move(order);

  Json& provider_rules = object_member(config, "providerConfigRules");
  Json rules = Json::array();
  for (const SetupKey* key : writers) rules.push_back(provider_rule(ctx, *key));
  const auto users = [](const Json& rule) { return !is_app_rule(rule); };
  for (Json& rule : kept_elements(find_member(provider_rules, "providerRules"), users))
    rules.push_back(std::move(rule));
  provider_rules["providerRules"] = std::move(rules);

  Json& model_rules = object_member(config, "modelConfigRules");
  // Rules of ours are removed from the manual list and none are added back; the new ones go to
  // providerModelRules only.
  model_rules["manualProviderModelRules"] =
      kept_elements(find_member(model_rules, "manualProviderModelRules"), users);
  const Json* old_models = find_member(model_rules, "providerModelRules");
  // Taken before our old rules are discarded, so that a model the user switched off stays off
  // after reconnecting.
  const auto disabled = disabled_pairs(old_models);
  Json models = kept_elements(old_models, users);
  const std::string main_id = provider_id(main);
  for (const SetupKey* key : writers) {
    const std::string id = provider_id(*key);
    for (const std::string& model : key->models) {
      // The default model of the main set is switched on even if the user had turned it off, since
      // it may be selected below. Both parts of the pair must match: with (P1, m) and (P2, m) off
      // and P1's m as the default, P1's rule comes back on and P2's stays off.
      bool on =
          (id == main_id && model == main.default_model) ||
          std::find(disabled.begin(), disabled.end(), std::make_pair(id, model)) == disabled.end();
      models.push_back(model_rule(ctx, *key, model, on));
    }
  }
  model_rules["providerModelRules"] = std::move(models);

  // Stays empty when there is no selection or it names no provider as text. If keeps_user_default
  // says so, the function returns before touching the selection, though the providers and rules
  // above are already updated.
  std::optional<std::string> current;
  if (const Json* selection = find_member(config, "defaultModelSelection"))
    current = text_member(*selection, "providerId");
  if (keeps_user_default(connected, current)) return "默认模型还是你原来选的";
  Json options = Json::object();
  // The level comes from the default model's own facts, as the levels on offer differ between
  // models.
  options["reasoningLevel"] = default_level(ctx.models.facts(main.default_model));
  Json selection = Json::object();
  selection["providerId"] = main_id;
  selection["modelId"] = main.default_model;
  selection["options"] = std::move(options);
  config["defaultModelSelection"] = std::move(selection);
  return "新项目里新建任务默认用 " + main.default_model +
         "（用过的项目沿用上次的模型，在输入框下面切到 Brastonvik 的就行）";
}

// ZCode's proxy would carry the agent's calls to the local image tool away from this machine.
bool needs_proxy_note(const fs::path& home) {
  // A missing or unreadable settings file, or a blank proxy, means no note.
  std::optional<Json> setting = read_json_file(setting_file(home));
  if (!setting) return false;
  std::optional<std::string> proxy = text_member(*setting, "httpProxy");
  if (!proxy || trim_unicode_space(*proxy).empty()) return false;
  const std::string bypass = text_member(*setting, "httpProxyNoProxy").value_or("");
  // Looked for anywhere in the list, so spacing and neighbouring entries do not matter.
  if (bypass.find("127.0.0.1") != std::string::npos) return false;
  std::string_view rest = bypass;
  // Walks the comma-separated entries and accepts only a whole entry of "*": "localhost, *" ends
  // with no note, while "*.local" does not count. The last entry has no comma after it, and substr
  // then takes all that is left, so the test comes before the break.
  while (true) {
    size_t comma = rest.find(',');
    if (trim_unicode_space(rest.substr(0, comma)) == "*") return false;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return true;
}

// A handler of the user's own anywhere under hooks.events.
bool has_foreign_hook(const Json& hooks) {
  // Values of an unexpected shape are passed over and count as no hook.
  const Json* events = find_member(hooks, "events");
  if (!events || !events->is_object()) return false;
  for (const auto& [event, groups] : events->items()) {
    if (!groups.is_array()) continue;
    for (const Json& group : groups) {
      const Json* handlers = find_member(group, "hooks");
      if (!handlers || !handlers->is_array()) continue;
      for (const Json& handler : *handlers)
        if (!is_app_hook(handler)) return true;
    }
  }
  return false;
}

Result<Json> load_agent_config(const fs::path& home) {
  Result<Json> root = load_json_config(agent_file(home), "{}");
  // Callers index into the result as an object, so another JSON type is turned into an error here.
  if (root && !root->is_object()) return Result<Json>::fail("格式不认识");
  return root;
}

// The agent file's restore: our handlers out (the whole hooks object when nothing else is left in
// it, with the user's own switch put back from the clean copy), the image tool's server out.
void restore_agent_config(Json& root, const std::optional<Json>& clean) {
  if (!root.is_object()) return;
  if (auto hooks = root.find("hooks"); hooks != root.end() && hooks->is_object()) {
    auto events = hooks->find("events");
    if (events != hooks->end() && events->is_object()) {
      // The order matters: our handlers go first, then the lists this leaves empty, and only then
      // can an empty events object show that no handler of the user's remains. If one does remain,
      // the hooks object and its switch stay as they are now.
      for (auto& [event, groups] : events->items())
        if (groups.is_array()) strip_app_hooks(groups);
      drop_empty_lists(*events);
      if (events->empty()) {
        // Three cases follow: a clean copy without hooks, or no clean copy, removes the whole
        // object; a clean value that was not an object is put back as it was; otherwise the object
        // stays, loses events unless the clean copy had it, and gets its old switch back.
        const Json* old = clean ? find_member(*clean, "hooks") : nullptr;
        if (!old) {
          root.erase(hooks);
        } else if (!old->is_object()) {
          *hooks = *old;
        } else {
          if (!old->contains("events")) hooks->erase(events);
          restore_json_key(*hooks, *old, "enabled");
        }
      }
    }
  }
  remove_image_mcp_entry(root, clean, {"mcp", "servers"});
  // Runs after the server is removed, as only then can mcp be empty. An empty mcp that the clean
  // copy also had is kept.
  if (auto mcp = root.find("mcp"); mcp != root.end() && mcp->is_object() && mcp->empty() &&
                                   !(clean && find_member(*clean, "mcp")))
    root.erase(mcp);
}

// The old reasoning expressions of the helper's providers, when the file holds one.
Status fix_expressions(const WriterContext& ctx) {
  const fs::path path = provider_file(ctx.home);
  // A plain text search spares parsing and rewriting the file when no old expression can be in it.
  if (!file_holds(path, "? undefined :")) return {};
  Result<Json> root = load_json_config(path, "{}");
  if (!root) return Status::fail(root.error());
  // The path to the rule lists must be objects all the way, or the file is not ours to shape.
  if (!root->is_object()) return {};
  if (const Json* config = find_member(*root, "config")) {
    if (!config->is_object()) return {};
    if (const Json* rules = find_member(*config, "modelConfigRules"); rules && !rules->is_object())
      return {};
  }
  Json& rules = object_member(object_member(*root, "config"), "modelConfigRules");
  for (const char* name : {"providerModelRules", "manualProviderModelRules"}) {
    if (!rules.contains(name)) rules[name] = nullptr;
    Json& list = rules[name];
    if (!list.is_array()) continue;
    for (Json& rule : list) {
      if (!is_app_rule(rule)) continue;
      static const Json::json_pointer map_at("/config/optionSpecs/reasoningLevel/map");
      // Tested first because indexing a mutable value by pointer would create the missing members
      // in the user's file.
      if (!rule.contains(map_at)) continue;
      Json& map = rule[map_at];
      // Only an exact match is replaced, so an expression changed by hand is left alone.
      if (map.is_string() && map.get_ref<const std::string&>() == kOldClaudeReasoningMap)
        map = std::string(kZcodeClaudeReasoningMap);
    }
  }
  return save_json_config(path, *root, ctx);
}

void fix_context_windows(Json& provider_config) {
  for (const char* name : {"providerModelRules", "manualProviderModelRules"}) {
    const Json::json_pointer at(std::string("/config/modelConfigRules/") + name);
    // As with the expressions, the path is tested before indexing so that a missing list is not
    // created.
    if (!provider_config.is_object() || !provider_config.contains(at)) continue;
    Json& list = provider_config[at];
    if (!list.is_array()) continue;
    for (Json& rule : list)
      if (is_app_rule(rule))
        fix_context_window(rule, "modelId", {"/config/properties/contextWindow"});
  }
}

// The entry counts as present only when alwaysLoad is the boolean true; one without the flag, or
// with the text "true", reads as absent.
bool image_entry_present(const WriterContext& ctx) {
  std::optional<Json> root = read_json_file(agent_file(ctx.home));
  static const Json::json_pointer at("/mcp/servers/brastonvik-image/alwaysLoad");
  if (!root || !root->is_object() || !root->contains(at)) return false;
  const Json& v = (*root)[at];
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

// Each unusable step (no readable settings file, no text under dataBaseDir, or only white space)
// falls back to the default folder.
fs::path zcode_data_dir(const fs::path& home) {
  const fs::path fallback = home / ".zcode" / "v2";
  std::optional<Json> setting = read_json_file(setting_file(home));
  if (!setting) return fallback;
  std::optional<std::string> base = text_member(*setting, "dataBaseDir");
  if (!base) return fallback;
  const std::string trimmed(trim_unicode_space(*base));
  if (trimmed.empty()) return fallback;
  // ZCode's own working folder is not ours: a relative folder is taken under the home folder.
  fs::path dir(trimmed);
  if (dir.is_relative()) dir = home / dir;
  // For the home folder /home/u, "work" gives /home/u/work/.zcode/v2 and "/data" gives
  // /data/.zcode/v2.
  return dir / ".zcode" / "v2";
}

void put_zcode_mcp(Json& agent_config) {
  Json& servers = object_member(object_member(agent_config, "mcp"), "servers");
  // Replaces our entry as a whole, so running again leaves one entry, and other servers keep
  // theirs.
  servers[std::string(kImageServerName)] = image_mcp_entry(ImageMcpClient::zcode);
}

Status put_zcode_hooks(Json& agent_config) {
  // Switching hooks on would also start the user's own handlers that are now off, hence the
  // refusal. The test comes before object_member so that a refusal leaves the parsed file
  // unchanged; a missing or non-boolean switch counts as off.
  if (const Json* hooks = find_member(agent_config, "hooks"); hooks && has_foreign_hook(*hooks)) {
    const Json* enabled = find_member(*hooks, "enabled");
    if (!(enabled && enabled->is_boolean() && enabled->get<bool>())) return Status::fail(kHooksOff);
  }
  Json& hooks = object_member(agent_config, "hooks");
  hooks["enabled"] = true;
  put_app_hooks(object_member(hooks, "events"), "zcode");
  return {};
}

Status install_zcode_mcp(const WriterContext& ctx) {
  Result<Json> root = load_agent_config(ctx.home);
  if (!root) return Status::fail(root.error());
  put_zcode_mcp(*root);
  return save_json_config(agent_file(ctx.home), *root, ctx);
}

Status install_zcode_hooks(const WriterContext& ctx) {
  return install_app_hooks(ctx, agent_file(ctx.home), "格式不认识", put_zcode_hooks);
}

Result<std::string> zcode_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const fs::path providers = provider_file(home);
  std::error_code ec;
  // The provider file must already exist; it is not created here. The error_code form turns a file
  // system error into the same message instead of an exception.
  if (!fs::is_regular_file(providers, ec)) return R::fail(kTooOld);
  const Setup sets = split_claude_keys(setup);

  // Both files are read and judged before either is written.
  Result<Json> root = load_json_config(providers, kSkeleton);
  if (!root) return R::fail(root.error());
  if (!root->is_object()) return R::fail("格式不认识");
  // A failure here is not returned: it is kept until the providers are saved and then reported as
  // a note.
  Result<Json> agent = load_agent_config(home);

  const std::string default_part = connect_providers(ctx, *root, sets);
  if (Status saved = save_json_config(providers, *root, ctx); !saved) return R::fail(saved.error());

  // Counted on the setup as passed in, while the labels in the message come from the split sets.
  uint64_t count = 0;
  for (const SetupKey& key : setup.keys) count += key.models.size();

  // The image tool's server and the hooks share one file: both edits, then one write.
  std::optional<std::string> mcp_error, hook_error;
  if (!agent) {
    // With no usable agent file neither edit can be made, so both notes carry the same reason.
    mcp_error = hook_error = agent.error();
  } else {
    put_zcode_mcp(*agent);
    // A refusal changes nothing, so the save below still writes the image tool's server without
    // the hooks.
    hook_error = error_of(put_zcode_hooks(*agent));
    if (Status saved = save_json_config(agent_file(home), *agent, ctx); !saved) {
      mcp_error = saved.error();
      // A refused hook edit keeps its own reason, which tells the user more than the failed save.
      if (!hook_error) hook_error = saved.error();
    }
  }
  std::string tail;
  // The advice on new tasks and the proxy only makes sense once the image tool's server has been
  // written.
  if (!mcp_error) {
    tail = "（新建的任务里才有；原来开着的任务要退出 ZCode 重开）";
    if (needs_proxy_note(home)) tail += kProxyNote;
  }
  const std::string message = "已加供应商 " + join_key_labels(sets.keys) + "（" +
                              std::to_string(count) + " 个模型），" + default_part;
  return image_tool_note(hooks_note(message, hook_error), mcp_error) + tail;
}

std::vector<KeyUse> zcode_read(const WriterContext& ctx) {
  std::optional<Json> root = read_json_file(provider_file(ctx.home));
  if (!root) return {};
  const Json* config = find_member(*root, "config");
  const Json* provider_rules = config ? find_member(*config, "providerConfigRules") : nullptr;
  const Json* rules = provider_rules ? find_member(*provider_rules, "providerRules") : nullptr;
  if (!rules || !rules->is_array()) return {};
  std::vector<KeyUse> out;
  for (const Json& rule : *rules) {
    if (!is_app_rule(rule)) continue;
    const Json* rule_config = find_member(rule, "config");
    const Json* access = rule_config ? find_member(*rule_config, "access") : nullptr;
    // A rule without a key in text form is skipped, not reported with an empty key.
    std::optional<std::string> key = access ? text_member(*access, "apiKey") : std::nullopt;
    if (!key) continue;
    // rule_config cannot be null here, because the key was reached through it. A missing or
    // malformed model list gives a count of 0.
    const Json* models = find_member(*rule_config, "personalModelIds");
    out.push_back({*key, models && models->is_array() ? models->size() : 0});
  }
  return out;
}

Result<std::string> zcode_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  Status step = restore_json_file(
      ctx, provider_file(ctx.home), [](Json& root, const std::optional<Json>& clean) -> Status {
        if (!root.is_object()) return Status::fail("格式不认识");
        Json& config = object_member(root, "config");
        const auto users = [](const Json& e) { return !is_app_rule(e); };
        // Filtering the current file, not copying the clean one back, keeps providers and rules
        // the user added after connecting. Lists that were missing become empty arrays.
        config["providerOrder"] = kept_elements(find_member(config, "providerOrder"),
                                                [](const Json& e) { return !is_app_text(e); });
        Json& provider_rules = object_member(config, "providerConfigRules");
        provider_rules["providerRules"] =
            kept_elements(find_member(provider_rules, "providerRules"), users);
        Json& model_rules = object_member(config, "modelConfigRules");
        for (const char* name : {"providerModelRules", "manualProviderModelRules"})
          model_rules[name] = kept_elements(find_member(model_rules, name), users);
        const Json* selection = find_member(config, "defaultModelSelection");
        // Only a default that points to one of our providers is put back, since that provider has
        // just been removed; one the user chose elsewhere stays.
        if (selection && is_app_rule(*selection)) {
          const Json* old = clean ? find_member(*clean, "config") : nullptr;
          restore_json_key(config, old ? std::optional<Json>(*old) : std::nullopt,
                           "defaultModelSelection");
        }
        return {};
      });
  // The agent file is left alone when the provider file could not be restored.
  if (!step) return R::fail(step.error());
  step = restore_json_file(ctx, agent_file(ctx.home),
                           [](Json& root, const std::optional<Json>& clean) {
                             restore_agent_config(root, clean);
                             return Status();
                           });
  if (!step) return R::fail(step.error());
  return std::string(kReopen);
}

RepairOp zcode_repair() {
  RepairOp op;
  op.expressions = fix_expressions;
  op.windows = [](const WriterContext& ctx) {
    // fix_context_windows edits the parsed file in memory; reading and saving are left to
    // update_json_file.
    return problems_of(update_json_file(ctx, provider_file(ctx.home), fix_context_windows));
  };
  op.hooks = [](const WriterContext& ctx) {
    // The installer is passed along so a refresh goes through put_zcode_hooks and its refusal rule
    // too.
    return refresh_tool_use_hooks(ctx, "zcode", agent_file(ctx.home), install_zcode_hooks);
  };
  op.image_present = image_entry_present;
  op.image_install = install_zcode_mcp;
  return op;
}

}  // namespace dure
