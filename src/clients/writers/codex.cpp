/*
 * Connects Codex by editing .codex/config.toml in place and writing a model catalogue beside it,
 * reads the keys back, and undoes both. Apply makes its edits in memory, writes the catalogue, and
 * then writes config.toml, which refers to the catalogue by name. Read uses the plain TOML parser,
 * since it needs no layout. Restore edits config.toml when it carries one of the helper's marks,
 * taking old values from the clean backup where they still fit, and afterwards removes the
 * catalogue with its backups. The helper's providers are told from the user's by
 * is_app_provider_name throughout.
 */
#include "clients/writers/codex.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "clients/codex_mcp.h"
#include "clients/config_files.h"
#include "clients/formats/toml_doc.h"
#include "clients/hook_entries.h"
#include "clients/markers.h"
#include "clients/repair_kit.h"
#include "clients/writers/kit.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// The catalogue's place is set here alone: the name written to model_catalog_json is cut from it
// after the last slash, giving "brastonvik-models.json", and restore compares with that same name.
constexpr std::string_view kCataloguePath = ".codex/brastonvik-models.json";
// config.toml names the catalogue beside it by its file name.
constexpr std::string_view kCatalogueName = kCataloguePath.substr(kCataloguePath.rfind('/') + 1);
const TomlPath kProviders = {"model_providers"};
const TomlPath kServers = {"mcp_servers"};
// Providers that need no table under model_providers: restore accepts one of them as the old
// model_provider although config.toml has no section for it.
constexpr std::string_view kBuiltInProviders[] = {"openai", "oss", "ollama", "lmstudio"};

constexpr std::string_view kBaseInstructions =
#include "clients/writers/resources/codex_base_instructions.md.inc"
    ;

fs::path config_path(const fs::path& home) { return home / ".codex/config.toml"; }
fs::path catalogue_path(const fs::path& home) { return home / kCataloguePath; }

// TOML writes a table as a [section] or as name = {...}. Where keys are just listed or removed the
// two count alike; codex_edit_config tells them apart because it has to open the inline form
// first.
bool is_table(TomlKind kind) { return kind == TomlKind::table || kind == TomlKind::inline_table; }

Result<TomlDoc> parse_config(std::string text) {
  Result<TomlDoc> doc = TomlDoc::parse(std::move(text));
  if (!doc) return Result<TomlDoc>::fail("config.toml 解析不了：" + doc.error());
  return doc;
}

// The id the helper's provider goes under: one it already has keeps its name, so a connection
// with a key of another group does not leave a second provider behind.
std::string choose_provider_id(const TomlDoc& doc, const SetupKey& key) {
  // The provider in use comes first, then the first helper's table the document lists, and a new
  // id last. A model_provider whose table is missing is still reused, and the table is then put in
  // under that name.
  if (auto current = doc.string_at({"model_provider"}); current && is_app_provider_name(*current))
    return *current;
  if (is_table(doc.kind(kProviders)))
    for (const auto& name : doc.keys(kProviders))
      if (is_app_provider_name(name)) return name;
  return provider_id(key);
}

Json reasoning_entries(const ModelFacts& facts) {
  Json out = Json::array();
  for (const auto& level : offered_levels(facts))
    out.push_back({{"effort", level}, {"description", level}});
  return out;
}

// The text is checked before the file is touched, so a document that fails the check leaves
// config.toml as it was.
Status write_doc(const WriterContext& ctx, const fs::path& file, const TomlDoc& doc) {
  Result<std::string> text = doc.checked_text();
  if (!text) return Status::fail(text.error());
  return write_config_file(file, *text, ctx);
}

// The catalogue as written, pretty JSON. The instructions, one long text in every model, are
// escaped once for the process and put in place of a stand-in; when any other value of the
// catalogue reads like the stand-in, the whole is written the plain way.
std::string catalogue_text(const ModelFactsTable& known, const SetupKey& key) {
  Json catalogue = codex_model_catalogue(known, key);
  // The literal is in two pieces because a hex escape takes in every hex digit after it: written
  // as one, "\x01base" would be read as \x01ba followed by "se".
  static const std::string kStandIn =
      "\x01"
      "base instructions\x01";
  // Both texts are kept in their JSON form, quotes and escapes included, so one can replace the
  // other in the finished text without further escaping.
  static const std::string kQuotedStandIn = to_pretty_json(Json(kStandIn));
  static const std::string kQuotedText =
      to_pretty_json(Json(std::string(codex_base_instructions())));
  Json& models = catalogue["models"];
  for (Json& entry : models) entry["base_instructions"] = kStandIn;
  std::string text = to_pretty_json(catalogue);
  std::vector<size_t> at;
  for (size_t from = text.find(kQuotedStandIn); from != std::string::npos;
       from = text.find(kQuotedStandIn, from + kQuotedStandIn.size()))
    at.push_back(from);
  if (at.size() != models.size()) {
    for (Json& entry : models) entry["base_instructions"] = std::string(codex_base_instructions());
    return to_pretty_json(catalogue);
  }
  std::string out;
  out.reserve(text.size() + at.size() * kQuotedText.size());
  size_t done = 0;
  for (size_t from : at) {
    out.append(text, done, from - done);
    out.append(kQuotedText);
    done = from + kQuotedStandIn.size();
  }
  out.append(text, done);
  return out;
}

}  // namespace

// The first character of the included literal is not part of the instructions. The literal must
// not be empty, for substr(1) would then throw.
std::string_view codex_base_instructions() { return kBaseInstructions.substr(1); }

Json codex_model_catalogue(const ModelFactsTable& known, const SetupKey& key) {
  Json models = Json::array();
  for (const auto& model : default_first(key)) {
    const ModelFacts facts = known.facts(model);
    const uint64_t window = context_window_for(model);
    Json entry = Json::object();
    entry["slug"] = model;
    entry["display_name"] = model;
    entry["description"] = provider_label(key);
    // The number of entries already in the list, so the default model gets 0 and the following
    // ones 1, 2 and so on.
    entry["priority"] = models.size();
    entry["visibility"] = "list";
    entry["supported_in_api"] = true;
    entry["default_reasoning_level"] = default_level(facts);
    entry["supported_reasoning_levels"] = reasoning_entries(facts);
    entry["shell_type"] = "unified_exec";
    if (takes_freeform_patches(model)) entry["apply_patch_tool_type"] = "freeform";
    entry["support_verbosity"] = false;
    entry["supports_reasoning_summaries"] = true;
    entry["supports_parallel_tool_calls"] = true;
    entry["truncation_policy"] = {{"mode", "bytes"}, {"limit", 10000}};
    // Both window fields carry one value; codex_repair also treats them as a pair.
    entry["context_window"] = window;
    entry["max_context_window"] = window;
    entry["experimental_supported_tools"] = Json::array();
    entry["input_modalities"] = input_kinds(facts.vision);
    entry["base_instructions"] = std::string(codex_base_instructions());
    models.push_back(std::move(entry));
  }
  // The inner pair begins with a string, so Json makes this an object with the single member
  // "models" and not a nested list.
  return {{"models", std::move(models)}};
}

Result<std::optional<std::string>> codex_edit_config(TomlDoc& doc, const WriterContext& ctx,
                                                     const SetupKey& key) {
  using R = Result<std::optional<std::string>>;
  const std::string id = choose_provider_id(doc, key);
  // An inline table is opened into sections so that the provider can go in as one of them, and a
  // missing one is made by put_table. Another kind, for example model_providers = 3, ends the edit
  // here, before doc has been changed.
  const TomlKind providers_kind = doc.kind(kProviders);
  if (providers_kind == TomlKind::inline_table) {
    doc.inline_to_sections(kProviders);
  } else if (providers_kind != TomlKind::missing && providers_kind != TomlKind::table) {
    return R::fail("config.toml 的 model_providers 格式不认识");
  }
  // The chosen table is replaced in its place rather than removed and appended: when it is the
  // only entry, removing it takes the implicit parent along and the table would move to the end
  // of the file on every apply.
  for (const auto& name : doc.keys(kProviders))
    if (is_app_provider_name(name) && name != id) doc.remove(kProviders, name);
  // The key goes into experimental_bearer_token, the field codex_read takes it from again.
  const bool placed = doc.put_table(kProviders, id,
                                    {{"name", TomlValue::text(provider_label(key))},
                                     {"base_url", TomlValue::text(openai_base_for(ctx, key))},
                                     {"wire_api", TomlValue::text("responses")},
                                     {"experimental_bearer_token", TomlValue::text(key.key)},
                                     {"requires_openai_auth", TomlValue::boolean(false)}});
  if (!placed) return R::fail("config.toml 的 model_providers 格式不认识");
  // A bare [model_providers] header goes now that a provider's section stands for the table. When
  // the clean backup had an empty table there, codex_restore puts it back.
  doc.drop_bare_header(kProviders);

  doc.set_top_level("model_provider", TomlValue::text(id));
  doc.set_top_level("model", TomlValue::text(key.default_model));
  doc.set_top_level("model_reasoning_effort",
                    TomlValue::text(default_level(ctx.models.facts(key.default_model))));
  doc.set_top_level("model_catalog_json", TomlValue::text(std::string(kCatalogueName)));
  // These two limits belong to the model chosen before, while the catalogue gives each model its
  // own window. After they are removed here, restore can fetch them from the clean backup.
  doc.remove({}, "model_context_window");
  doc.remove({}, "model_auto_compact_token_limit");
  // A web_search the user has set is left alone. As "disabled" is the one value written here,
  // restore takes that value for the helper's.
  if (doc.kind({"web_search"}) == TomlKind::missing)
    doc.set_top_level("web_search", TomlValue::text("disabled"));

  // install_codex_mcp leaves an mcp_servers of any other kind alone; the message must not then
  // promise the image tool.
  const TomlKind servers_kind = doc.kind(kServers);
  std::optional<std::string> mcp_error;
  if (servers_kind != TomlKind::missing && !is_table(servers_kind))
    mcp_error = "config.toml 的 mcp_servers 格式不认识";
  install_codex_mcp(doc);
  return mcp_error;
}

Result<std::string> codex_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  // Of all the key sets the main one alone is connected; at() throws when main is out of range.
  const SetupKey& key = setup.keys.at(setup.main);
  const fs::path config = config_path(home);
  Result<std::string> text = read_config_text(config, "");
  if (!text) return R::fail(text.error());
  Result<TomlDoc> parsed = parse_config(std::move(*text));
  if (!parsed) return R::fail(parsed.error());
  TomlDoc& doc = *parsed;
  // Runs before the first write, so a config.toml that the edit refuses leaves both files as they
  // were.
  Result<std::optional<std::string>> mcp_error = codex_edit_config(doc, ctx, key);
  if (!mcp_error) return R::fail(mcp_error.error());

  // The catalogue is the helper's own file: written whole, never through a link planted there.
  if (Status saved =
          write_owned_file(catalogue_path(home), catalogue_text(ctx.models, key) + "\n", ctx);
      !saved)
    return R::fail(saved.error());
  // Comes after the catalogue, so that config.toml does not name a file that could not be written.
  if (Status saved = write_doc(ctx, config, doc); !saved) return R::fail(saved.error());
  return image_tool_note("默认模型 " + key.default_model + "，模型列表只列这套的 " +
                             std::to_string(key.models.size()) +
                             " 个；Codex 桌面版开着的话退出重开，模型列表才会换过来",
                         *mcp_error);
}

// Reading needs no layout: the plain parser's tree, the providers in the order the file names them.
std::vector<KeyUse> codex_read(const WriterContext& ctx) {
  const fs::path& home = ctx.home;
  Result<std::string> text = read_config_text(config_path(home), "");
  if (!text) return {};
  toml::table tree;
  try {
    // Bad syntax makes the parser throw. It is caught here because a ReadOp must not fail: such a
    // file reads as holding no keys.
    tree = toml::parse(*text);
  } catch (const toml::parse_error&) {
    return {};
  }
  const toml::table* providers = tree[kProviders[0]].as_table();
  if (!providers) return {};
  // The parser keeps a table's entries sorted by name, so each token is stored with its place in
  // the source to win back the order of the file.
  struct Found {
    toml::source_position at;
    std::string token;
  };
  std::vector<Found> found;
  for (const auto& [name, node] : *providers) {
    const toml::table* provider = node.as_table();
    if (!provider || !is_app_provider_name(std::string(name.str()))) continue;
    if (const auto* token = (*provider)["experimental_bearer_token"].as_string())
      found.push_back({provider->source().begin, token->get()});
  }
  if (found.empty()) return {};
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  // One catalogue serves all the providers, so each KeyUse gets the same count; it stays 0 when
  // the catalogue is unreadable or has no models list.
  uint64_t models = 0;
  if (std::optional<Json> catalogue = read_json_file(catalogue_path(home))) {
    const Json* list = find_member(*catalogue, "models");
    if (list && list->is_array()) models = list->size();
  }
  std::vector<KeyUse> out;
  for (auto& f : found) out.push_back({std::move(f.token), models});
  return out;
}

Result<std::string> codex_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const fs::path config = config_path(home);
  Result<std::string> text = read_config_text(config, "");
  if (!text) return R::fail(text.error());
  // Without a mark config.toml is left untouched, and just the catalogue files are removed below.
  if (has_app_marker(*text, ctx.api.anthropic())) {
    Result<TomlDoc> parsed = parse_config(std::move(*text));
    if (!parsed) return R::fail(parsed.error());
    TomlDoc& doc = *parsed;
    // The backup's text is kept beside its parsed form, because the last step may write that very
    // text back. A backup that does not parse counts as none.
    std::optional<std::string> clean_text = clean_backup_text(ctx, config);
    std::optional<TomlDoc> clean;
    if (clean_text)
      if (Result<TomlDoc> c = TomlDoc::parse(*clean_text)) clean = std::move(*c);

    if (is_table(doc.kind(kProviders)))
      for (const auto& name : doc.keys(kProviders))
        if (is_app_provider_name(name)) doc.remove(kProviders, name);
    remove_codex_mcp(doc, clean ? &*clean : nullptr);

    auto current = [&](const char* name) { return doc.string_at({name}); };
    // All three tests are taken before the first put_back, which changes the keys they look at.
    // Each asks whether the value is still the helper's; one the user has changed since is kept.
    const bool provider_test =
        current("model_provider") && is_app_provider_name(*current("model_provider"));
    const bool catalogue_test =
        current("model_catalog_json") == std::optional<std::string>(kCatalogueName);
    const bool search_test = current("web_search") == std::optional<std::string>("disabled");
    // The backup the provider settings come from, dropped when its provider is gone. Example: the
    // backup says model_provider = "mine", but [model_providers.mine] has been deleted since;
    // restoring the name would point Codex at nothing, so source becomes null and the settings are
    // removed.
    const TomlDoc* source = clean ? &*clean : nullptr;
    if (source) {
      if (auto old = source->string_at({"model_provider"})) {
        bool built_in = false;
        for (std::string_view b : kBuiltInProviders) built_in |= *old == b;
        bool still_there = false;
        if (is_table(doc.kind(kProviders)))
          for (const auto& name : doc.keys(kProviders)) still_there |= name == *old;
        if (!built_in && !still_there) source = nullptr;
      }
    }
    // From the source, or removed when the source lacks the key or there is none.
    auto put_back = [&](const TomlDoc* from, const char* name) {
      if (from) {
        doc.copy_top_level(*from, name);
      } else {
        doc.remove({}, name);
      }
    };
    // codex_edit_config writes these three together for one provider, so they go back together: an
    // old model beside a provider that was not restored would not fit.
    if (provider_test) {
      put_back(source, "model_provider");
      put_back(source, "model");
      put_back(source, "model_reasoning_effort");
    }
    // The catalogue name and web_search do not depend on a provider, so they come from the clean
    // backup even when source was dropped.
    if (catalogue_test) put_back(clean ? &*clean : nullptr, "model_catalog_json");
    if (search_test) put_back(clean ? &*clean : nullptr, "web_search");
    // Apply took both limits out, so one that is present now was set afterwards and stays.
    for (const char* name : {"model_context_window", "model_auto_compact_token_limit"})
      if (provider_test && doc.kind({name}) == TomlKind::missing) put_back(source, name);
    // The user's own empty tables (a bare header) came apart with the helper's entries in them.
    for (const TomlPath& table : {kProviders, kServers})
      if (clean && doc.kind(table) == TomlKind::missing && clean->kind(table) == TomlKind::table &&
          clean->keys(table).empty())
        doc.append_table({}, table.front(), {});

    // Right after one connection the restored content is the user's file: give back its very
    // text, comments, layout and final line end included.
    Status saved = clean && doc.tree() == clean->tree()
                       ? write_config_file(config, *clean_text, ctx)
                       : write_doc(ctx, config, doc);
    if (!saved) return R::fail(saved.error());
  }

  // The catalogue belongs to the helper, and so do its backups. Errors are passed over, since a
  // file that is already gone is what is wanted.
  const fs::path catalogue = catalogue_path(home);
  for (const fs::path& backup : list_backups(catalogue)) {
    std::error_code ec;
    fs::remove(backup, ec);
  }
  std::error_code ec;
  fs::remove(catalogue, ec);

  // Looked at for the message alone; an error counts as not signed in.
  const bool signed_in = fs::is_regular_file(home / ".codex/auth.json", ec);
  return std::string(signed_in ? "原来的登录还在；" : "以后要在里面登录或填别家的地址才能用；") +
         "Codex 开着的话退出重开一下";
}

namespace {

// The image tool's server put into config.toml as it stands, every other line kept.
Status install_image_tool(const WriterContext& ctx) {
  const fs::path path = config_path(ctx.home);
  Result<std::string> text = read_config_text(path, "");
  if (!text) return Status::fail(text.error());
  Result<TomlDoc> doc = parse_config(std::move(*text));
  if (!doc) return Status::fail(doc.error());
  install_codex_mcp(*doc);
  return write_config_file(path, doc->text(), ctx);
}

}  // namespace

// expressions and hooks stay empty, as Codex has no part in them. The steps capture nothing and
// take their paths from the context they are called with.
RepairOp codex_repair() {
  RepairOp op;
  op.windows = [](const WriterContext& ctx) {
    // A catalogue of another shape is left as it is by the early returns. For each model the slug
    // decides which window is right.
    return problems_of(update_json_file(ctx, catalogue_path(ctx.home), [](Json& catalogue) {
      if (!catalogue.is_object()) return;
      auto list = catalogue.find("models");
      if (list == catalogue.end() || !list->is_array()) return;
      for (Json& model : *list)
        fix_context_window(model, "slug", {"/context_window", "/max_context_window"});
    }));
  };
  op.image_present = [](const WriterContext& ctx) {
    return file_holds(config_path(ctx.home), kImageServerName);
  };
  op.image_install = install_image_tool;
  return op;
}

}  // namespace dure
