/*
 * Connects Hermes to the helper's key sets by editing .hermes/config.yaml under the home folder,
 * reads those keys back, undoes the connection and supplies repairs. Writers parse the text into a
 * tree, edit that tree, then hand both the old text and the tree to merge_hermes_yaml_text, so
 * failures before that step leave the file as it was. Provider entries count as the helper's by
 * name alone, through is_app_provider_name. Restoring also consults the clean backup, to tell what
 * the user had before from what connecting added.
 */
#include "clients/writers/hermes.h"

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "clients/markers.h"
#include "clients/repair_kit.h"
#include "clients/writers/kit.h"
#include "clients/yaml_helpers.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// Returned by hermes_restore both after it wrote the file and when it found nothing to undo.
constexpr const char* kReopen = "Hermes 开着的话退出重开一下";
constexpr std::string_view kNotMapping = "config.yaml 格式不认识";
// The keys of the model section the helper sets or clears while it is connected.
constexpr std::string_view kModelKeys[] = {"provider", "default", "api_mode",   "base_url",
                                           "api_key",  "key_env", "api_key_env"};

fs::path config_path(const fs::path& home) { return home / ".hermes/config.yaml"; }

// Strips repeated byte order marks, not just one. The result is a view into the caller's string,
// which must stay alive while the view is used.
std::string_view without_bom(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Prefixes the parser's error with the file name for the user; hermes_read and the backup parse
// call parse_yaml directly because they drop the error text.
Result<YamlValue> parse_config(std::string_view text) {
  Result<YamlValue> root = parse_yaml(text);
  if (!root) return Result<YamlValue>::fail("config.yaml 解析不了：" + root.error());
  return root;
}

// Builds one entry under providers. Each model becomes a key of the inner mapping, so a name
// listed twice yields one item; fix_context_windows later looks for the same models and
// context_length fields.
YamlValue provider_entry(const WriterContext& ctx, const SetupKey& key) {
  YamlValue models = YamlValue::mapping();
  for (const auto& model : key.models) {
    YamlValue facts = YamlValue::mapping();
    facts.set("context_length",
              YamlValue::integer(static_cast<int64_t>(context_window_for(model))));
    facts.set("supports_vision", YamlValue::boolean(ctx.models.vision(model)));
    models.set(model, std::move(facts));
  }
  YamlValue entry = YamlValue::mapping();
  entry.set("name", YamlValue::string(provider_label(key)));
  entry.set("base_url", YamlValue::string(endpoint_for(ctx, key)));
  entry.set("api_key", YamlValue::string(key.key));
  // The same choice between these two words sets api_mode in hermes_apply, so a change here has to
  // be made there too.
  entry.set("transport", YamlValue::string(key.claude ? "anthropic_messages" : "codex_responses"));
  entry.set("discover_models", YamlValue::boolean(false));
  entry.set("default_model", YamlValue::string(key.default_model));
  entry.set("models", std::move(models));
  return entry;
}

// False as well when there is no usable backup; hermes_restore then treats a section it has
// emptied as one that connecting brought in.
bool has_key(const std::optional<YamlValue>& doc, std::string_view key) {
  return doc && doc->is_mapping() && doc->find(key);
}

// Removes the helper's providers; answers whether there was one.
bool remove_app_providers(YamlValue& providers) {
  return providers.remove_if([](const std::string& name) { return is_app_provider_name(name); }) >
         0;
}

}  // namespace

// Accepts a provider id with or without the "custom:" prefix that hermes_apply writes. Text under
// seven characters, the length of that prefix, is refused outright.
bool is_app_hermes_provider(std::string_view text) {
  if (text.size() < 7) return false;
  constexpr std::string_view kCustom = "custom:";
  if (text.starts_with(kCustom)) text.remove_prefix(kCustom.size());
  return is_app_provider_name(text);
}

// Yields nothing unless the entry is a mapping with a text api_key. A missing or malformed models
// section still gives a key, with a count of 0.
std::optional<KeyUse> hermes_key_use(const YamlValue& entry) {
  const YamlValue* key = entry.is_mapping() ? entry.find("api_key") : nullptr;
  const std::string* text = key ? key->as_string() : nullptr;
  if (!text) return std::nullopt;
  const YamlValue* models = entry.find("models");
  return KeyUse{*text, models && models->is_mapping() ? models->size() : 0};
}

// Replaces the helper's providers with the current key sets and, unless the user has since picked
// another provider, makes the main key's model the default. The file is written once, at the end.
Result<std::string> hermes_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const Setup sets = split_claude_keys(setup);
  const SetupKey& main = sets.keys.at(sets.main);
  const fs::path file = config_path(home);
  Result<std::string> read = read_config_text(file, "");
  if (!read) return R::fail(read.error());
  const std::string_view text = without_bom(*read);
  Result<YamlValue> root = parse_config(text);
  if (!root) return R::fail(root.error());
  // An empty document parses to null, and a new configuration starts from there; other non-mapping
  // roots are refused, not overwritten.
  if (root->is_null()) *root = YamlValue::mapping();
  if (!root->is_mapping()) return R::fail(std::string(kNotMapping));

  YamlValue& providers = yaml_map_entry(*root, "providers");
  // Old entries go before new ones are set, so a key set dropped from the setup leaves no provider
  // behind. The answer also records whether the helper was connected already.
  const bool connected = remove_app_providers(providers);
  for (const auto& key : sets.keys) providers.set(provider_id(key), provider_entry(ctx, key));

  YamlValue& model = yaml_map_entry(*root, "model");
  const YamlValue* current = model.find("provider");
  const std::string* current_text = current ? current->as_string() : nullptr;
  // Decided before the section is edited, since current_text points into it. With model.provider
  // "mine", a first connection switches to the helper, but a later one, finding the helper's
  // providers present, leaves "mine" alone.
  const bool kept = connected && current_text && !is_app_hermes_provider(*current_text);
  if (!kept) {
    // These would otherwise stay from the former provider and sit beside the new one.
    for (std::string_view k : {"base_url", "api_key", "key_env", "api_key_env"})
      model.swap_remove(k);
    model.set("provider", YamlValue::string("custom:" + provider_id(main)));
    model.set("default", YamlValue::string(main.default_model));
    model.set("api_mode",
              YamlValue::string(main.claude ? "anthropic_messages" : "codex_responses"));
  }

  if (Status mcp = install_hermes_mcp(*root); !mcp) return R::fail(mcp.error());
  if (Status written = merge_hermes_yaml_text(ctx, file, text, *root); !written)
    return R::fail(written.error());
  return image_tool_note("已加供应商 " + join_key_labels(sets.keys) + "，" +
                             default_model_note(kept, main.default_model) +
                             "；新开的会话生效，会话里打 /model 能换别的",
                         std::nullopt);
}

// A file that cannot be read or parsed, or has no providers mapping, gives an empty list, not an
// error.
std::vector<KeyUse> hermes_read(const WriterContext& ctx) {
  Result<std::string> text = read_config_text(config_path(ctx.home), "");
  if (!text) return {};
  Result<YamlValue> root = parse_yaml(without_bom(*text));
  if (!root || !root->is_mapping()) return {};
  const YamlValue* providers = root->find("providers");
  if (!providers || !providers->is_mapping()) return {};
  std::vector<KeyUse> out;
  for (const YamlEntry& e : providers->entries()) {
    const std::string* name = e.key.as_string();
    if (!name || !is_app_provider_name(*name)) continue;
    if (auto use = hermes_key_use(e.value)) out.push_back(std::move(*use));
  }
  return out;
}

Result<std::string> hermes_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  const fs::path file = config_path(ctx.home);
  Result<std::string> read = read_config_text(file, "");
  if (!read) return R::fail(read.error());
  // Checked on the raw text before parsing, so a file without the helper's marker succeeds
  // untouched even if its YAML is broken.
  if (!has_app_marker(*read, ctx.api.anthropic())) return std::string(kReopen);
  const std::string_view text = without_bom(*read);
  Result<YamlValue> root = parse_config(text);
  if (!root) return R::fail(root.error());
  if (!root->is_mapping()) return R::fail(std::string(kNotMapping));

  std::optional<std::string> clean_text = clean_backup_text(ctx, file);
  std::optional<YamlValue> clean;
  // A backup that does not parse leaves clean empty and counts as no backup. Clean being set
  // therefore implies clean_text is set, which the final write relies on.
  if (clean_text)
    if (Result<YamlValue> parsed = parse_yaml(without_bom(*clean_text))) clean = std::move(*parsed);

  if (YamlValue* providers = root->find("providers"); providers && providers->is_mapping()) {
    remove_app_providers(*providers);
    // An emptied section is dropped only if the backup lacked it, so a user's own empty providers
    // mapping stays.
    if (providers->size() == 0 && !has_key(clean, "providers")) root->swap_remove("providers");
  }
  if (YamlValue* servers = root->find("mcp_servers"); servers && servers->is_mapping()) {
    servers->swap_remove(kImageServerName);
    if (servers->size() == 0 && !has_key(clean, "mcp_servers")) root->swap_remove("mcp_servers");
  }
  if (YamlValue* model = root->find("model"); model && model->is_mapping()) {
    const YamlValue* provider = model->find("provider");
    const std::string* name = provider ? provider->as_string() : nullptr;
    // If the user has moved to another provider since connecting, the whole model section is left
    // as it is.
    if (name && is_app_hermes_provider(*name)) {
      const YamlValue* old = clean && clean->is_mapping() ? clean->find("model") : nullptr;
      // The backup may hold model as a plain value, such as a single name; it then comes back
      // whole, as there are no keys to restore one by one.
      if (old && !old->is_mapping()) {
        *model = *old;
      } else {
        // Keys outside kModelKeys keep their present values. For example, with provider and
        // default in the backup, those two get their old values back, while an api_mode it lacks
        // is removed.
        for (std::string_view k : kModelKeys) {
          const YamlValue* value = old ? old->find(k) : nullptr;
          if (value) {
            model->set(k, *value);
          } else {
            model->swap_remove(k);
          }
        }
        if (model->size() == 0) root->swap_remove("model");
      }
    }
  }

  // Right after one connection the restored value is the user's file: give back its very text,
  // comments and layout included.
  Status written = clean && yaml_equal(*clean, *root)
                       ? write_config_file(file, *clean_text, ctx)
                       : merge_hermes_yaml_text(ctx, file, text, *root);
  if (!written) return R::fail(written.error());
  return std::string(kReopen);
}

namespace {

// The helper's models whose context_length is still the old default; a file that does not read
// or parse, or has no mapping at its top, has nothing to fix.
Status fix_context_windows(const WriterContext& ctx) {
  const fs::path path = config_path(ctx.home);
  std::string text = read_config_text(path, "").value_or(std::string());
  Result<YamlValue> root = parse_yaml(text);
  if (!root || !root->is_mapping()) return {};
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
        fix_yaml_context_window(model.value, "context_length", *model_name, changed);
      }
    }
  }
  // One flag covers all providers and models, so there is at most one write, and none when the
  // windows are already right.
  if (!changed) return {};
  return merge_hermes_yaml_text(ctx, path, text, *root);
}

// The image tool's server put into config.yaml, the user's other lines kept.
Status install_image_tool(const WriterContext& ctx) {
  const fs::path path = config_path(ctx.home);
  Result<std::string> text = read_config_text(path, "");
  if (!text) return Status::fail(text.error());
  Result<YamlValue> root = parse_config(*text);
  if (!root) return Status::fail(root.error());
  // Unlike hermes_apply, a null root is an error here: the repair adds to an existing
  // configuration and does not start one.
  if (!root->is_mapping()) return Status::fail(std::string(kNotMapping));
  if (Status put = install_hermes_mcp(*root); !put) return put;
  return merge_hermes_yaml_text(ctx, path, *text, *root);
}

}  // namespace

// The callbacks capture nothing; the context arrives with each call, so the returned value may
// outlive whatever context was in use when it was built.
RepairOp hermes_repair() {
  RepairOp op;
  op.windows = [](const WriterContext& ctx) { return problems_of(fix_context_windows(ctx)); };
  op.image_present = [](const WriterContext& ctx) {
    return file_holds(config_path(ctx.home), kImageServerName);
  };
  op.image_install = install_image_tool;
  return op;
}

}  // namespace dure
