/*
 * Writes, reads back and undoes the helper's part of OpenCode's single JSON configuration.
 * Applying parses the file, swaps the helper's providers for those of the current key sets,
 * settles the default model, adds the image server and saves once at the end, so a failure before
 * that leaves the file as it was. Reading turns the same provider entries back into keys and model
 * counts. Restoring hands its edit to restore_json_file, which supplies the clean backup. These
 * steps find the file through opencode_config_path and so work on the same one.
 */
#include "clients/writers/opencode.h"

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "clients/repair_kit.h"
#include "clients/writer_helpers.h"
#include "clients/writers/kit.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReopen = "重新打开 OpenCode 生效";

Json model_entry(const WriterContext& ctx, const std::string& model) {
  // Asked once and used twice, so "attachment" and the input kinds cannot disagree.
  const bool vision = ctx.models.vision(model);
  Json entry = Json::object();
  entry["name"] = model;
  entry["attachment"] = vision;
  entry["reasoning"] = true;
  entry["tool_call"] = true;
  entry["limit"] = {{"context", context_window_for(model)}, {"output", 128000}};
  entry["modalities"] = {{"input", input_kinds(vision)}, {"output", Json::array({"text"})}};
  return entry;
}

// The claude flag picks the package that OpenCode loads for the provider. Models are members keyed
// by name, so a model listed twice in the key set gives one entry.
Json provider_entry(const WriterContext& ctx, const SetupKey& key) {
  Json entry = Json::object();
  entry["npm"] = key.claude ? "@ai-sdk/anthropic" : "@ai-sdk/openai";
  entry["name"] = provider_label(key);
  entry["options"] = {
      {"baseURL", openai_base_for(ctx, key)}, {"apiKey", key.key}, {"setCacheKey", true}};
  Json models = Json::object();
  for (const auto& m : key.models) models[m] = model_entry(ctx, m);
  entry["models"] = std::move(models);
  return entry;
}

}  // namespace

// The order decides when several files exist: with both "opencode.jsonc" and "opencode.json"
// present, the first is used and the second is not touched. With none, the result names a file
// that does not exist yet.
fs::path opencode_config_path(const fs::path& home) {
  const fs::path names[] = {home / ".config/opencode/opencode.jsonc",
                            home / ".config/opencode/opencode.json",
                            home / ".config/opencode/config.json"};
  for (const fs::path& name : names)
    if (names_regular_file(name)) return name;
  return names[1];
}

std::optional<fs::path> existing_opencode_config(const fs::path& home) {
  fs::path p = opencode_config_path(home);
  // The path may be the fallback for a file that is not there, so it has to be tested again.
  if (!names_regular_file(p)) return std::nullopt;
  return p;
}

Result<std::string> opencode_apply(const WriterContext& ctx, const Setup& setup) {
  const fs::path& home = ctx.home;
  // `sets` is a local copy holding the split key sets, and `main` refers into it; provider ids
  // below must come from it and not from `setup`.
  const Setup sets = split_claude_keys(setup);
  const SetupKey& main = sets.keys.at(sets.main);
  const fs::path file = opencode_config_path(home);
  Result<std::string> text = read_config_text(file, "{}");
  if (!text) return Result<std::string>::fail(text.error());
  Result<Json> root = parse_json_text(*text);
  if (!root)
    return Result<std::string>::fail("OpenCode 的 " + file.filename().string() +
                                     " 里有注释或格式不对，DUre改不了：删掉注释再点接入");
  // Without this test object_member would replace a list or plain value at the root by an empty
  // object, and the save would drop the user's content.
  if (!root->is_object()) return Result<std::string>::fail("格式不认识");

  Json& providers = object_member(*root, "provider");
  // Removal comes before the new entries go in: it clears providers of key sets that are gone, and
  // its answer tells whether the helper was connected before. Run after the loop below, it would
  // delete the new entries and answer true even on a first connection.
  const bool connected = remove_app_providers(providers);
  for (const auto& key : sets.keys) providers[provider_id(key)] = provider_entry(ctx, key);

  std::optional<std::string> current = text_member(*root, "model");
  // Only the provider part counts. After an earlier connection "other/m1" stays; on a first
  // connection it is replaced by the main set's default, and so is a missing or non-text "model".
  const bool kept = keeps_user_default(
      connected, current ? std::optional<std::string>(model_ref_provider(*current)) : std::nullopt);
  if (!kept) (*root)["model"] = provider_id(main) + "/" + main.default_model;
  object_member(*root, "mcp")[std::string(kImageServerName)] =
      image_mcp_entry(ImageMcpClient::opencode);
  if (Status saved = save_json_config(file, *root, ctx); !saved)
    return Result<std::string>::fail(saved.error());

  std::string message = "已加供应商 " + join_key_labels(sets.keys) + "，" +
                        default_model_note(kept, main.default_model) +
                        "；终端版和桌面版都要重新打开才生效";
  return image_tool_note(message, std::nullopt);
}

// A missing or unreadable file gives an empty list, not an error. An entry without a text "apiKey"
// is skipped; one without a "models" object still counts, with 0 models.
std::vector<KeyUse> opencode_read(const WriterContext& ctx) {
  std::optional<fs::path> file = existing_opencode_config(ctx.home);
  if (!file) return {};
  std::optional<Json> root = read_json_file(*file);
  if (!root) return {};
  const Json* providers = find_member(*root, "provider");
  if (!providers || !providers->is_object()) return {};
  std::vector<KeyUse> out;
  for (const auto& [name, entry] : providers->items()) {
    if (!is_app_provider_name(name)) continue;
    const Json* options = find_member(entry, "options");
    std::optional<std::string> key = options ? text_member(*options, "apiKey") : std::nullopt;
    if (!key) continue;
    const Json* models = find_member(entry, "models");
    out.push_back({*key, models && models->is_object() ? models->size() : 0});
  }
  return out;
}

Result<std::string> opencode_restore(const WriterContext& ctx) {
  Status restored =
      restore_json_file(ctx, opencode_config_path(ctx.home),
                        [](Json& root, const std::optional<Json>& clean) -> Status {
                          if (!root.is_object()) return Status::fail("格式不认识");
                          if (auto providers = root.find("provider");
                              providers != root.end() && providers->is_object()) {
                            remove_app_providers(*providers);
                            // An emptied "provider" goes only if the clean copy had none. That
                            // brings the value back to the clean copy's content, which lets
                            // restore_json_file write the original bytes.
                            if (providers->empty() && !(clean && find_member(*clean, "provider")))
                              root.erase(providers);
                          }
                          // A default the user has since moved to another provider fails this test
                          // and stays.
                          if (std::optional<std::string> model = text_member(root, "model");
                              model && is_app_model_ref(*model))
                            restore_json_key(root, clean, "model");
                          remove_image_mcp_entry(root, clean, {"mcp"});
                          return {};
                        });
  if (!restored) return Result<std::string>::fail(restored.error());
  return std::string(kReopen);
}

// Adds only the image server and leaves providers and the default model alone, unlike
// opencode_apply.
Status install_opencode_mcp(const WriterContext& ctx) {
  const fs::path file = opencode_config_path(ctx.home);
  Result<Json> root = load_json_config(file, "{}");
  if (!root) return Status::fail(root.error());
  if (!root->is_object()) return Status::fail("格式不认识");
  object_member(*root, "mcp")[std::string(kImageServerName)] =
      image_mcp_entry(ImageMcpClient::opencode);
  return save_json_config(file, *root, ctx);
}

RepairOp opencode_repair() {
  RepairOp op;
  op.image_present = [](const WriterContext& ctx) {
    std::optional<fs::path> file = existing_opencode_config(ctx.home);
    // A missing file counts as no entry; file_holds is not called then.
    return file && file_holds(*file, kImageServerName);
  };
  op.image_install = install_opencode_mcp;
  return op;
}

}  // namespace dure
