#include "clients/repair.h"

#include <cstdio>

#include "clients/catalogue.h"
#include "clients/client_lock.h"
#include "clients/codex_mcp.h"
#include "clients/config_files.h"
#include "clients/connect.h"
#include "clients/dsh_files.h"
#include "clients/hook_entries.h"
#include "clients/model_facts.h"
#include "clients/writer_helpers.h"
#include "clients/writers/claude_code.h"
#include "clients/writers/kit.h"
#include "clients/writers/opencode.h"
#include "clients/writers/pi.h"
#include "clients/writers/workbuddy.h"
#include "clients/writers/zcode.h"
#include "clients/yaml_helpers.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kOldDefaultWindow = 1024000;

// The reasoning expression earlier versions wrote for ZCode's Claude-style providers; ZCode
// cannot evaluate "undefined" there.
constexpr std::string_view kOldZcodeReasoningMap =
    R"({"thinking": {"type": reasoningLevel == "disabled" ? "disabled" : "adaptive"}, "output_config": reasoningLevel == "disabled" ? undefined : {"effort": reasoningLevel}})";
static_assert(kOldZcodeReasoningMap.size() == 166);
static_assert(kZcodeClaudeReasoningMap.size() == 147);

using Problems = std::vector<std::string>;

void push_error_text(Problems& problems, const Status& status) {
  if (!status) problems.push_back(status.error());
}

std::string joined(const Problems& problems) {
  std::string out;
  for (const auto& p : problems) {
    if (!out.empty()) out += "；";
    out += p;
  }
  return out;
}

// The file's text, when it is there and reads as UTF-8.
std::optional<std::string> file_text(const fs::path& path) {
  Result<std::string> text = read_config_text(path, "");
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool text_holds(const fs::path& path, std::string_view needle) {
  std::optional<std::string> text = file_text(path);
  return text && text->find(needle) != std::string::npos;
}

bool is_old_default(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() == kOldDefaultWindow;
  if (v.is_number_integer()) return v.get<int64_t>() == static_cast<int64_t>(kOldDefaultWindow);
  return false;
}

// Step A: ZCode's reasoning expressions of the old form, for the helper's providers only.
std::optional<std::string> fix_zcode_expressions(const WriterContext& ctx) {
  const fs::path path = zcode_data_dir(ctx.home) / "provider_config.json";
  if (!text_holds(path, "? undefined :")) return std::nullopt;
  Result<Json> root = load_json_config(path, "{}");
  if (!root) return root.error();
  // The path to the rule lists must be objects all the way, or the file is not ours to shape.
  if (!root->is_object()) return std::nullopt;
  if (const Json* config = find_member(*root, "config")) {
    if (!config->is_object()) return std::nullopt;
    if (const Json* rules = find_member(*config, "modelConfigRules"); rules && !rules->is_object())
      return std::nullopt;
  }
  Json& rules = object_member(object_member(*root, "config"), "modelConfigRules");
  for (const char* name : {"providerModelRules", "manualProviderModelRules"}) {
    if (!rules.contains(name)) rules[name] = nullptr;
    Json& list = rules[name];
    if (!list.is_array()) continue;
    for (Json& rule : list) {
      std::optional<std::string> provider = text_member(rule, "providerId");
      if (!provider || !is_app_provider_name(*provider)) continue;
      static const Json::json_pointer map_at("/config/optionSpecs/reasoningLevel/map");
      if (!rule.contains(map_at)) continue;
      Json& map = rule[map_at];
      if (map.is_string() && map.get_ref<const std::string&>() == kOldZcodeReasoningMap)
        map = std::string(kZcodeClaudeReasoningMap);
    }
  }
  if (Status saved = save_json_config(path, *root, ctx); !saved) return saved.error();
  return std::nullopt;
}

// The mapping's member when it is a sequence (a tag counts as the value under it).
YamlValue* yaml_member(YamlValue& map, std::string_view key, YamlValue::Kind kind) {
  if (!map.is_mapping()) return nullptr;
  YamlValue* v = map.find(key);
  return v && v->kind() == kind ? v : nullptr;
}

void set_yaml_window(YamlValue& model, std::string_view key, const std::string& name,
                     bool& changed) {
  YamlValue* value = model.find(key);
  if (!value) return;
  std::optional<int64_t> n = value->as_int();
  if (!n || *n != static_cast<int64_t>(kOldDefaultWindow)) return;
  uint64_t window = context_window_for(name);
  if (window == kOldDefaultWindow) return;
  *value = YamlValue::integer(static_cast<int64_t>(window));
  changed = true;
}

void fix_hermes_context_windows(const WriterContext& ctx, Problems& problems) {
  const fs::path path = ctx.home / ".hermes" / "config.yaml";
  std::string text = read_config_text(path, "").value_or(std::string());
  Result<YamlValue> root = parse_yaml(text);
  if (!root || !root->is_mapping()) return;
  bool changed = false;
  if (YamlValue* providers = yaml_member(*root, "providers", YamlValue::Kind::Mapping)) {
    for (auto& provider : providers->entries()) {
      const std::string* name = provider.key.as_string();
      if (!name || !is_app_provider_name(*name)) continue;
      YamlValue* models = yaml_member(provider.value, "models", YamlValue::Kind::Mapping);
      if (!models) continue;
      for (auto& model : models->entries()) {
        const std::string* model_name = model.key.as_string();
        if (!model_name || !model.value.is_mapping()) continue;
        set_yaml_window(model.value, "context_length", *model_name, changed);
      }
    }
  }
  if (changed) push_error_text(problems, merge_hermes_yaml_text(ctx, path, text, *root));
}

void fix_dsh_profiles_windows(const WriterContext& ctx, Problems& problems) {
  for (const fs::path& profile : list_dsh_profiles(ctx.home)) {
    std::optional<std::string> text = file_text(profile);
    if (!text) continue;
    Result<YamlValue> doc = parse_yaml(*text);
    if (!doc || !fix_dsh_context_windows(*doc)) continue;
    push_error_text(problems, rewrite_dsh_profile(ctx, profile, [](YamlValue& d) {
                      fix_dsh_context_windows(d);
                      return Status();
                    }));
  }
}

// Step B.
void fix_context_windows(const WriterContext& ctx, const RepairReport& report) {
  Problems problems;
  const fs::path& home = ctx.home;
  push_error_text(problems, update_json_file(ctx, zcode_data_dir(home) / "provider_config.json",
                                             fix_zcode_context_windows));
  push_error_text(problems, update_json_file(ctx, home / ".workbuddy" / "models.json",
                                             fix_workbuddy_context_windows));
  push_error_text(problems, update_json_file(ctx, home / ".pi" / "agent" / "models.json",
                                             fix_pi_context_windows));
  push_error_text(problems, update_json_file(ctx, home / ".codex" / "brastonvik-models.json",
                                             fix_codex_context_windows));
  const std::string anthropic_base = ctx.api_origin;
  push_error_text(problems,
                  update_json_file(ctx, home / ".claude" / "settings.json", [&](Json& settings) {
                    fix_claude_context_tokens(settings, anthropic_base);
                  }));
  fix_dsh_profiles_windows(ctx, problems);
  fix_hermes_context_windows(ctx, problems);
  if (!problems.empty()) report("上下文没改过来：" + joined(problems));
}

// Step C.
void fix_legacy_hooks(const WriterContext& ctx, const RepairReport& report) {
  struct Row {
    const char* id;
    fs::path file;
    Status (*install)(const WriterContext&);
  };
  const Row rows[] = {
      {"zcode", ctx.home / ".zcode" / "cli" / "config.json", install_zcode_hooks},
      {"workbuddy", ctx.home / ".workbuddy" / "settings.json", install_workbuddy_hooks},
      {"claude", ctx.home / ".claude" / "settings.json", install_claude_hooks},
  };
  Problems problems;
  for (const Row& row : rows) {
    std::optional<std::string> text = file_text(row.file);
    if (!text) continue;
    bool legacy = false;
    for (std::string_view event : kToolUseHookEvents)
      legacy = legacy || text->find(hook_url(row.id, event)) != std::string::npos;
    if (!legacy) continue;
    if (Status done = row.install(ctx); !done)
      problems.push_back(std::string(row.id) + "：" + done.error());
  }
  if (!problems.empty()) report("老钩子没摘干净：" + joined(problems));
}

bool dsh_entry_present(const WriterContext& ctx) {
  for (const fs::path& profile : list_dsh_profiles(ctx.home))
    if (!text_holds(profile, "mcp-brastonvik-image")) return false;
  return true;
}

bool zcode_entry_present(const WriterContext& ctx) {
  std::optional<Json> root = read_json_file(ctx.home / ".zcode" / "cli" / "config.json");
  static const Json::json_pointer at("/mcp/servers/brastonvik-image/alwaysLoad");
  if (!root || !root->is_object() || !root->contains(at)) return false;
  const Json& v = (*root)[at];
  return v.is_boolean() && v.get<bool>();
}

bool claude_entry_present(const WriterContext& ctx) {
  std::optional<Json> root = read_json_file(ctx.home / ".claude.json");
  static const Json::json_pointer at("/mcpServers/brastonvik-image/timeout");
  return root && root->is_object() && root->contains(at) && (*root)[at].is_number();
}

struct ImageRow {
  const char* id;
  bool (*present)(const WriterContext&);
  Status (*install)(const WriterContext&);
};

const std::vector<ImageRow>& image_rows() {
  static const auto* rows = new std::vector<ImageRow>{
      {"dsh", dsh_entry_present, repair_dsh_profiles},
      {"zcode", zcode_entry_present, install_zcode_mcp},
      {"workbuddy",
       [](const WriterContext& ctx) {
         return text_holds(ctx.home / ".workbuddy" / "mcp.json", kImageServerName) &&
                text_holds(ctx.home / ".workbuddy" / "mcp-approvals.json", mcp_approval_key());
       },
       install_workbuddy_mcp},
      {"codex",
       [](const WriterContext& ctx) {
         return text_holds(ctx.home / ".codex" / "config.toml", kImageServerName);
       },
       repair_codex_mcp},
      {"claude", claude_entry_present, install_claude_mcp},
      {"hermes",
       [](const WriterContext& ctx) {
         return text_holds(ctx.home / ".hermes" / "config.yaml", kImageServerName);
       },
       repair_hermes_mcp},
      {"pi",
       [](const WriterContext& ctx) {
         return text_holds(ctx.home / ".pi" / "agent" / "mcp.json", kImageServerName);
       },
       install_pi_mcp},
      {"opencode",
       [](const WriterContext& ctx) {
         std::optional<fs::path> file = existing_opencode_config(ctx.home);
         return file && text_holds(*file, kImageServerName);
       },
       install_opencode_mcp},
  };
  return *rows;
}

bool client_has_keys(const WriterContext& ctx, const std::string& id) {
  const Client* row = find_client(id);
  return row && !read_client_keys(*row, ctx).empty();
}

// Step D. The image tool is added whether it is switched on or off: the switch only decides
// whether the endpoint offers it.
void fill_image_entries(const WriterContext& ctx, const fs::path& data_dir,
                        const RepairReport& report) {
  std::vector<std::string> filled = read_mcp_filled(data_dir);
  const size_t before = filled.size();
  std::vector<bool> present;
  for (const ImageRow& row : image_rows()) present.push_back(row.present(ctx));
  for (size_t i = 0; i < image_rows().size(); ++i) {
    const ImageRow& row = image_rows()[i];
    if (std::find(filled.begin(), filled.end(), row.id) != filled.end()) continue;
    if (!client_has_keys(ctx, row.id)) continue;
    Status done = present[i] ? Status() : row.install(ctx);
    if (!done) {
      report("生图工具没补上 " + std::string(row.id) + "：" + done.error());
      continue;
    }
    filled.push_back(row.id);
  }
  if (filled.size() != before) (void)write_mcp_filled(data_dir, filled);
}

}  // namespace

const std::vector<std::string>& image_tool_clients() {
  static const auto* ids = [] {
    auto* out = new std::vector<std::string>;
    for (const ImageRow& row : image_rows()) out->push_back(row.id);
    return out;
  }();
  return *ids;
}

std::vector<std::string> read_mcp_filled(const fs::path& data_dir) {
  std::vector<std::string> ids;
  auto bytes = read_file_bytes(data_dir / "mcp-filled");
  if (!bytes || !*bytes) return ids;
  std::string_view text = **bytes;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ids;
}

Status write_mcp_filled(const fs::path& data_dir, const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text += '\n';
    text += id;
  }
  return write_private_file(data_dir / "mcp-filled", text);
}

Status update_json_file(const WriterContext& ctx, const fs::path& path,
                        const std::function<void(Json&)>& edit) {
  std::optional<Json> value = read_json_file(path);
  if (!value) return Status();
  Json copy = *value;
  edit(copy);
  if (copy == *value) return Status();
  return save_json_config(path, copy, ctx);
}

void fix_context_window(Json& entry, const std::string& name_key,
                        const std::vector<std::string>& paths) {
  std::optional<std::string> name = text_member(entry, name_key);
  if (!name) return;
  const uint64_t window = context_window_for(*name);
  if (window == kOldDefaultWindow) return;
  for (const std::string& p : paths) {
    const Json::json_pointer at(p);
    if (entry.contains(at) && is_old_default(entry[at])) entry[at] = window;
  }
}

void fix_zcode_context_windows(Json& provider_config) {
  for (const char* name : {"providerModelRules", "manualProviderModelRules"}) {
    const Json::json_pointer at(std::string("/config/modelConfigRules/") + name);
    if (!provider_config.is_object() || !provider_config.contains(at)) continue;
    Json& list = provider_config[at];
    if (!list.is_array()) continue;
    for (Json& rule : list) {
      std::optional<std::string> provider = text_member(rule, "providerId");
      if (provider && is_app_provider_name(*provider))
        fix_context_window(rule, "modelId", {"/config/properties/contextWindow"});
    }
  }
}

void fix_workbuddy_context_windows(Json& models) {
  if (!models.is_array()) return;
  for (Json& model : models) {
    std::optional<std::string> vendor = text_member(model, "vendor");
    if (vendor && vendor->starts_with("Brastonvik"))
      fix_context_window(model, "id", {"/maxInputTokens"});
  }
}

void fix_pi_context_windows(Json& models) {
  if (!models.is_object()) return;
  auto providers = models.find("providers");
  if (providers == models.end() || !providers->is_object()) return;
  for (auto& [name, provider] : providers->items()) {
    if (!is_app_provider_name(name) || !provider.is_object()) continue;
    auto list = provider.find("models");
    if (list == provider.end() || !list->is_array()) continue;
    for (Json& model : *list) fix_context_window(model, "id", {"/contextWindow"});
  }
}

void fix_codex_context_windows(Json& catalogue) {
  if (!catalogue.is_object()) return;
  auto list = catalogue.find("models");
  if (list == catalogue.end() || !list->is_array()) return;
  for (Json& model : *list)
    fix_context_window(model, "slug", {"/context_window", "/max_context_window"});
}

void fix_claude_context_tokens(Json& settings, std::string_view anthropic_base) {
  uint64_t window = 0;
  if (const Json* picker = find_member(settings, "modelPicker")) {
    if (const Json* options = find_member(*picker, "options"); options && options->is_array()) {
      for (const Json& option : *options) {
        std::optional<std::string> model = text_member(option, "model");
        if (!model || model->starts_with("claude-")) continue;
        uint64_t w = context_window_for(*model);
        if (window == 0 || w < window) window = w;
      }
    }
  }
  if (window == 0 || window == kOldDefaultWindow) return;
  const Json* env = find_member(settings, "env");
  if (!env || !env->is_object()) return;
  std::optional<std::string> base = text_member(*env, "ANTHROPIC_BASE_URL");
  std::optional<std::string> tokens = text_member(*env, "CLAUDE_CODE_MAX_CONTEXT_TOKENS");
  if (!base || *base != anthropic_base || !tokens || *tokens != "1024000") return;
  settings["env"]["CLAUDE_CODE_MAX_CONTEXT_TOKENS"] = std::to_string(window);
}

bool fix_dsh_context_windows(YamlValue& patches) {
  if (!patches.is_sequence()) return false;
  YamlValue* item = nullptr;
  for (YamlValue& candidate : patches.items()) {
    if (!candidate.is_mapping()) continue;
    const YamlValue* id = candidate.find("id");
    const std::string* text = id ? id->as_string() : nullptr;
    if (text && *text == "llm-pi-ai") {
      item = &candidate;
      break;
    }
  }
  if (!item) return false;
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
      if (model_id) set_yaml_window(model, "contextWindow", *model_id, changed);
    }
  }
  return changed;
}

Status rewrite_dsh_profile(const WriterContext& ctx, const fs::path& file, const DshEdit& edit) {
  return with_dsh_lock(
      file,
      [&]() -> Status {
        Result<DshYaml> read = read_dsh_yaml(file, "[]\n");
        if (!read) return Status::fail(read.error());
        YamlValue document = read->value;
        if (Status edited = edit(document); !edited) return edited;
        // Written only when the edit changed something: the YAML writer would otherwise put its
        // own layout in place of the user's, and drop every comment but the header.
        if (yaml_equal(document, read->value, KeyOrder::Significant)) return Status();
        return write_dsh_yaml(ctx, file, read->text, document);
      },
      *ctx.clock);
}

Status repair_dsh_profiles(const WriterContext& ctx) {
  for (const fs::path& profile : list_dsh_profiles(ctx.home)) {
    Status done = rewrite_dsh_profile(ctx, profile, [](YamlValue& document) {
      if (!document.is_sequence()) return Status::fail("格式不认识");
      return install_dsh_mcp(document);
    });
    if (!done) return done;
  }
  return Status();
}

Status repair_codex_mcp(const WriterContext& ctx) {
  const fs::path path = ctx.home / ".codex" / "config.toml";
  Result<std::string> text = read_config_text(path, "");
  if (!text) return Status::fail(text.error());
  Result<TomlDoc> doc = TomlDoc::parse(*text);
  if (!doc) return Status::fail("config.toml 解析不了：" + doc.error());
  install_codex_mcp(*doc);
  return write_config_file(path, doc->text(), ctx);
}

Status repair_hermes_mcp(const WriterContext& ctx) {
  const fs::path path = ctx.home / ".hermes" / "config.yaml";
  Result<std::string> text = read_config_text(path, "");
  if (!text) return Status::fail(text.error());
  Result<YamlValue> root = parse_yaml(*text);
  if (!root) return Status::fail("config.yaml 解析不了：" + root.error());
  if (!root->is_mapping()) return Status::fail("config.yaml 格式不认识");
  if (Status put = install_hermes_mcp(*root); !put) return put;
  return merge_hermes_yaml_text(ctx, path, *text, *root);
}

void run_repair_pass(const WriterContext& ctx, const fs::path& data_dir,
                     const RepairReport& report) {
  if (auto error = fix_zcode_expressions(ctx)) report("ZCode 的档位表达式没修好：" + *error);
  fix_context_windows(ctx, report);
  fix_legacy_hooks(ctx, report);
  fill_image_entries(ctx, data_dir, report);
}

void repair_clients(App& app) {
  auto dir = app_data_dir(app.settings);
  if (app.settings.home.empty() || !dir.path) return;
  // Takes turns with applies and restores in this and other processes.
  const ClientFilesLock lock(*dir.path);
  run_repair_pass(writer_context(app.settings), *dir.path, [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
  });
}

}  // namespace dure
