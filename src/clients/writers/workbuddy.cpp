/*
 * Merges the connected models, the activity hooks and the image tool's server into four JSON files
 * under ~/.workbuddy, and takes them out again. The helper's models are recognised by their vendor
 * text alone, so no separate record of them exists. A user's model whose id collides with a
 * connected one is left out of the list on apply and fetched back from the file's backups once the
 * id is free again, on a later apply or on restore. Apply edits everything in memory, then saves
 * models.json ahead of the others; restore works file by file and stops at the first failure.
 */
#include "clients/writers/workbuddy.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "clients/config_files.h"
#include "clients/hook_entries.h"
#include "clients/markers.h"
#include "clients/repair_kit.h"
#include "clients/writers/kit.h"
#include "platform/open_thread.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReopen = "开着的话退出重开一下";

fs::path models_file(const fs::path& home) { return home / ".workbuddy/models.json"; }
fs::path settings_file(const fs::path& home) { return home / ".workbuddy/settings.json"; }
fs::path mcp_file(const fs::path& home) { return home / ".workbuddy/mcp.json"; }
fs::path approvals_file(const fs::path& home) { return home / ".workbuddy/mcp-approvals.json"; }

// Ours: a vendor text beginning with "Brastonvik" (every provider label does).
bool is_app_model(const Json& model) {
  std::optional<std::string> vendor = text_member(model, "vendor");
  return vendor && vendor->starts_with("Brastonvik");
}

// Kept as JSON rather than text so that a numeric or missing id (null) can still be compared with
// others. is_name answers false for such ids.
Json model_id(const Json& model) {
  const Json* id = find_member(model, "id");
  return id ? *id : Json(nullptr);
}

// The key is borrowed, not owned: a Named must not outlive the sets that writer_list hands out.
struct Named {
  std::string model;
  const SetupKey* key;
};

// Every model of the writer list once, with the first set that offers it.
std::vector<Named> names_list(const Setup& setup) {
  // The order of writer_list decides who serves a shared model. Sets A with x and y and B with y
  // and z give x from A, y from A and z from B.
  std::vector<Named> out;
  for (const SetupKey* key : writer_list(setup))
    for (const std::string& model : key->models)
      if (std::none_of(out.begin(), out.end(), [&](const Named& n) { return n.model == model; }))
        out.push_back({model, key});
  return out;
}

bool is_name(const std::vector<Named>& names, const Json& id) {
  if (!id.is_string()) return false;
  const auto& text = id.get_ref<const std::string&>();
  return std::any_of(names.begin(), names.end(), [&](const Named& n) { return n.model == text; });
}

size_t service_sets(const std::vector<SetupKey>& keys) {
  return std::count_if(keys.begin(), keys.end(), [](const SetupKey& k) { return !k.official; });
}

Json model_entry(const WriterContext& ctx, const Setup& setup, const SetupKey& key,
                 const std::string& model) {
  const ModelFacts facts = ctx.models.facts(model);
  Json reasoning = Json::object();
  reasoning["supportedEfforts"] = facts.levels;
  reasoning["defaultEffort"] = default_level(facts);
  reasoning["canDisableThinking"] = facts.thinking_off;
  Json levels = Json::object();
  // A level without a value is written as null, not left out, so the map names every level of the
  // walk.
  for (const auto& [level, value] : level_walk(facts))
    levels[level] = value ? Json(*value) : Json(nullptr);
  Json entry = Json::object();
  entry["id"] = model;
  // The name shows which set the entry belongs to; the model itself is told by the id.
  entry["name"] = workbuddy_model_label(setup.keys, key);
  entry["descriptionZh"] = provider_label(key);
  // This text is what is_app_model looks for later. A label that did not begin with "Brastonvik"
  // would make the entry pass for the user's own, and neither apply nor restore would remove it.
  entry["vendor"] = provider_label(key);
  entry["url"] = openai_base_for(ctx, key);
  entry["apiKey"] = key.key;
  entry["supportsToolCall"] = true;
  entry["supportsImages"] = facts.vision;
  entry["supportsReasoning"] = true;
  entry["reasoning"] = std::move(reasoning);
  entry["thinkingLevelMap"] = std::move(levels);
  entry["useCustomProtocol"] = false;
  entry["maxInputTokens"] = context_window_for(model);
  entry["maxOutputTokens"] = 128000;
  return entry;
}

// The lists of the file's backups where the user's displaced models are looked for: the clean
// copy first, then every other backup, newest first. A backup that is not a list is passed over.
std::vector<Json> backup_lists(const fs::path& file, std::string_view origin) {
  // Filled only by the first readable backup without the helper's marker. With b3 marked and b2
  // and b1 unmarked, listed in that order, the result is b2, b3, b1.
  std::optional<Json> clean;
  bool clean_seen = false;
  std::vector<Json> out;
  for (const fs::path& backup : list_backups(file)) {
    Result<std::string> text = read_config_text(backup, "");
    if (!text) continue;
    const bool is_clean = !clean_seen && !has_app_marker(*text, origin);
    // Set before the text is parsed, so an unmarked backup that turns out not to be a list still
    // uses up the clean place; later unmarked ones are then treated as ordinary backups.
    clean_seen |= is_clean;
    Result<Json> parsed = parse_json_text(*text);
    if (!parsed || !parsed->is_array()) continue;
    if (is_clean) {
      clean = std::move(*parsed);
    } else {
      out.push_back(std::move(*parsed));
    }
  }
  if (clean) out.insert(out.begin(), std::move(*clean));
  return out;
}

// Gives back the user's own models whose ids ours held (`old_ids`) and no longer hold (not in
// `names`), taken from the backups; a model already in the list is not added twice.
void give_back(const WriterContext& ctx, Json& list, const std::vector<Json>& old_ids,
               const std::vector<Named>& names, const fs::path& file) {
  // If the helper held x and y and now offers only y, x alone is wanted: the user's own y stays
  // displaced until y is dropped as well.
  std::vector<Json> wanted;
  for (const Json& id : old_ids)
    if (!is_name(names, id)) wanted.push_back(id);
  // The usual case, in which no backup needs to be opened.
  if (wanted.empty()) return;
  const auto in_list = [&](const Json& id) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Json& model) { return model_id(model) == id; });
  };
  for (const Json& source : backup_lists(file, ctx.api.anthropic())) {
    for (const Json& model : source) {
      // Backups made while connected hold the helper's entries too; without this test an old one
      // could return as if it were the user's.
      if (is_app_model(model)) continue;
      const Json id = model_id(model);
      // in_list looks at the growing list, so the first backup that has a wanted id supplies the
      // model and later copies are passed over.
      if (std::find(wanted.begin(), wanted.end(), id) == wanted.end() || in_list(id)) continue;
      list.push_back(model);
    }
  }
}

std::vector<Json> app_model_ids(const Json& list) {
  std::vector<Json> out;
  for (const Json& model : list)
    if (is_app_model(model)) out.push_back(model_id(model));
  return out;
}

// A failed load keeps its own error; `not_object` is used only when the file parses but its top
// level is something else.
Result<Json> load_object(const fs::path& file, const std::string& not_object) {
  Result<Json> root = load_json_config(file, "{}");
  if (root && !root->is_object()) return Result<Json>::fail(not_object);
  return root;
}

void open_switch_link(const std::string& model) {
  // The model id came through a setup link's checks; anything else never reaches the opener.
  if (!is_valid_model_id(model)) return;
  try {
    // The link is built here and handed over by value, so the detached thread holds no reference
    // to the caller's text. The thread's constructor throws when none can be started.
    std::thread(open_thread, workbuddy_switch_link(model)).detach();
  } catch (const std::system_error&) {
    // No thread, no switch: WorkBuddy keeps its model until the user picks ours.
  }
}

}  // namespace

// Official sets are not counted when deciding on the group name: one service set beside an
// official one is still plain "BV", while two service sets a and b become "BVa" and "BVb".
std::string workbuddy_model_label(const std::vector<SetupKey>& keys, const SetupKey& key) {
  if (key.official) return key.official->name + "官方";
  if (service_sets(keys) > 1) return "BV" + key.group;
  return "BV";
}

// The id goes in unescaped, so it must be one that is_valid_model_id accepts; open_switch_link
// checks that before calling.
std::string workbuddy_switch_link(const std::string& model) {
  return "workbuddy://switch-model?modelId=custom-local:" + model;
}

// The helper's handlers for WorkBuddy's activity, in place of any earlier ones of its own.
void put_workbuddy_hooks(Json& settings) {
  put_app_hooks(object_member(settings, "hooks"), "workbuddy");
}

Status install_workbuddy_hooks(const WriterContext& ctx) {
  return install_app_hooks(ctx, settings_file(ctx.home), "格式不认识", [](Json& settings) {
    put_workbuddy_hooks(settings);
    return Status();
  });
}

Status install_workbuddy_mcp(const WriterContext& ctx) {
  const fs::path& home = ctx.home;
  // Both files are loaded and changed in memory before either is saved, so a malformed approvals
  // file leaves mcp.json untouched.
  Result<Json> mcp = load_json_config(mcp_file(home), "{}");
  if (!mcp) return Status::fail(mcp.error());
  Result<Json> approvals = load_object(approvals_file(home), "mcp-approvals.json 格式不认识");
  if (!approvals) return Status::fail(approvals.error());
  if (Status put = put_mcp_server(*mcp, image_mcp_entry(ImageMcpClient::workbuddy)); !put)
    return put;
  (*approvals)[mcp_approval_key()] = ctx.clock->unix_millis();
  // The server is saved before its approval, and a failed save here leaves the approvals file
  // alone.
  if (Status saved = save_json_config(mcp_file(home), *mcp, ctx); !saved) return saved;
  return save_json_config(approvals_file(home), *approvals, ctx);
}

Result<std::string> workbuddy_apply(const WriterContext& ctx, const Setup& setup) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const fs::path file = models_file(home);
  // Every file is read and judged before the first write. Only models.json stops the apply; the
  // hooks and the image tool each cost their own step, named in the message.
  Result<Json> list = load_json_config(file, "[]");
  if (!list) return R::fail(list.error());
  if (!list->is_array()) return R::fail("格式不认识");
  Result<Json> settings = load_object(settings_file(home), "格式不认识");
  // Changed in memory only; the save waits until models.json has been written.
  if (settings) put_workbuddy_hooks(*settings);
  Result<Json> mcp = load_json_config(mcp_file(home), "{}");
  Result<Json> approvals = load_object(approvals_file(home), "mcp-approvals.json 格式不认识");
  // Carries the first failure of the image tool's step through the rest of apply: later work on it
  // runs only while this is still good.
  Status mcp_step;
  if (!mcp) {
    mcp_step = Status::fail(mcp.error());
  } else if (!approvals) {
    mcp_step = Status::fail(approvals.error());
  } else {
    mcp_step = put_mcp_server(*mcp, image_mcp_entry(ImageMcpClient::workbuddy));
    (*approvals)[mcp_approval_key()] = ctx.clock->unix_millis();
  }

  const std::vector<Named> names = names_list(setup);
  // Must be collected before the loop further down, which drops the helper's entries and moves the
  // others out of the list.
  const std::vector<Json> old_ids = app_model_ids(*list);
  const bool connected = !old_ids.empty();
  // True when a model offered before is gone now. With x and y before and only y in the new setup,
  // WorkBuddy may still be set to x, so the switch link is opened again.
  const bool lost = std::any_of(old_ids.begin(), old_ids.end(),
                                [&](const Json& id) { return !is_name(names, id); });

  std::vector<std::string> clashes;
  Json kept = Json::array();
  for (Json& model : *list) {
    if (is_app_model(model)) continue;
    if (Json id = model_id(model); is_name(names, id)) {
      // The user's entry is left out so that the id appears only once. Its name is kept for the
      // message, and give_back can find the entry again only in a backup.
      clashes.push_back(id.get<std::string>());
      continue;
    }
    kept.push_back(std::move(model));
  }
  // Runs before the new entries are added, so the list ends up as the user's models, then the
  // returned ones, then the helper's.
  give_back(ctx, kept, old_ids, names, file);
  for (const Named& n : names) kept.push_back(model_entry(ctx, setup, *n.key, n.model));
  // The first write of apply. If it fails, the settings, server and approvals files have not been
  // touched.
  if (Status saved = save_json_config(file, kept, ctx); !saved) return R::fail(saved.error());

  const SetupKey& main = setup.keys.at(setup.main);
  std::string switch_part = "默认模型还是你上次选的";
  // On a repeated apply that loses no model the link is not opened, so the user's choice in
  // WorkBuddy is left alone. The list is already saved at this point, so the model switched to is
  // in it.
  if (!connected || lost) {
    open_switch_link(main.default_model);
    switch_part = "WorkBuddy 会打开并切到 " + main.default_model +
                  "；想一直用它，在输入框下面的模型列表里点一下 " +
                  workbuddy_model_label(setup.keys, main) + ":" + main.default_model +
                  "（不点的话重启 WorkBuddy 会变回原来的模型）";
  }
  // The hint shows the labels the list uses: group names only while they tell sets apart.
  const char* example = service_sets(setup.keys) > 1 ? "BV分组名:模型名" : "BV:模型名";
  std::string clash_part;
  if (!clashes.empty()) {
    std::string joined;
    for (const auto& id : clashes) joined += (joined.empty() ? "" : "、") + id;
    clash_part = "；你自己加的同名模型 " + joined + " 先换成了 Brastonvik 的，恢复原样会还回去";
  }
  std::string message = "已加 " + std::to_string(names.size()) + " 个模型（显示成 " + example +
                        "），" + switch_part + key_sets_summary(setup.keys) + clash_part;
  // A settings file that could not be loaded is reported here with its load error and is not
  // written.
  Status hooks_step = settings ? save_json_config(settings_file(home), *settings, ctx)
                               : Status::fail(settings.error());
  message = hooks_note(message, error_of(hooks_step));
  // The approval is saved only after the server entry went through; whichever step failed first
  // gives the text of the note.
  if (mcp_step) mcp_step = save_json_config(mcp_file(home), *mcp, ctx);
  if (mcp_step) mcp_step = save_json_config(approvals_file(home), *approvals, ctx);
  if (!mcp_step) return image_tool_note(message, mcp_step.error());
  return message + "；生图工具已装上，WorkBuddy " + kReopen + "才能用";
}

std::vector<KeyUse> workbuddy_read(const WriterContext& ctx) {
  std::optional<Json> list = read_json_file(models_file(ctx.home));
  if (!list || !list->is_array()) return {};
  std::vector<KeyUse> out;
  for (const Json& model : *list) {
    if (!is_app_model(model)) continue;
    std::optional<std::string> key = text_member(model, "apiKey");
    if (!key) continue;
    // Models are grouped by key in order of first appearance: entries with keys k1, k1, k2 give k1
    // with 2 models and k2 with 1. An entry without a text key is not counted.
    auto use = std::find_if(out.begin(), out.end(), [&](const KeyUse& u) { return u.key == *key; });
    if (use == out.end()) {
      out.push_back({*key, 1});
    } else {
      ++use->models;
    }
  }
  return out;
}

Result<std::string> workbuddy_restore(const WriterContext& ctx) {
  using R = Result<std::string>;
  const fs::path& home = ctx.home;
  const fs::path file = models_file(home);
  Status step = restore_json_file(ctx, file, [&](Json& root, const std::optional<Json>&) -> Status {
    if (!root.is_array()) return Status::fail("格式不认识");
    // Read before the loop below moves entries out of the root.
    const std::vector<Json> old_ids = app_model_ids(root);
    Json kept = Json::array();
    for (Json& model : root)
      if (!is_app_model(model)) kept.push_back(std::move(model));
    // The empty name list means that no id is held any longer, so every displaced model is looked
    // for. The clean copy passed to this callback is not needed, as give_back goes through the
    // backups itself.
    give_back(ctx, kept, old_ids, {}, file);
    root = std::move(kept);
    return {};
  });
  // Each step returns on failure, so files restored before it stay restored while the later ones
  // keep the helper's entries.
  if (!step) return R::fail(step.error());

  step =
      restore_json_file(ctx, settings_file(home), [](Json& root, const std::optional<Json>& clean) {
        restore_app_hooks(root, clean);
        return Status();
      });
  if (!step) return R::fail(step.error());

  step = restore_json_file(ctx, mcp_file(home), [](Json& root, const std::optional<Json>& clean) {
    remove_image_mcp_entry(root, clean, {"mcpServers"});
    return Status();
  });
  if (!step) return R::fail(step.error());

  // The approval is found by its key alone; its file has no backup worth consulting.
  const std::string key = mcp_approval_key();
  // A plain text search comes first, so an approvals file that does not mention the key is neither
  // parsed nor rewritten.
  if (Result<std::string> text = read_config_text(approvals_file(home), "{}");
      text && text->find(key) != std::string::npos) {
    Result<Json> approvals = load_json_config(approvals_file(home), "{}");
    if (!approvals) return R::fail(approvals.error());
    if (approvals->is_object()) approvals->erase(key);
    if (Status saved = save_json_config(approvals_file(home), *approvals, ctx); !saved)
      return R::fail(saved.error());
  }
  return std::string(kReopen) + "，在 WorkBuddy 里重新选一下模型";
}

RepairOp workbuddy_repair() {
  RepairOp op;
  op.windows = [](const WriterContext& ctx) {
    // Only the helper's entries have their window corrected; the user's models, and a file that is
    // not a list, are left as they are.
    return problems_of(update_json_file(ctx, models_file(ctx.home), [](Json& models) {
      if (!models.is_array()) return;
      for (Json& model : models)
        if (is_app_model(model)) fix_context_window(model, "id", {"/maxInputTokens"});
    }));
  };
  op.hooks = [](const WriterContext& ctx) {
    return refresh_tool_use_hooks(ctx, "workbuddy", settings_file(ctx.home),
                                  install_workbuddy_hooks);
  };
  // Both files must mention the tool: a server entry without its approval counts as not present.
  op.image_present = [](const WriterContext& ctx) {
    return file_holds(mcp_file(ctx.home), kImageServerName) &&
           file_holds(approvals_file(ctx.home), mcp_approval_key());
  };
  op.image_install = install_workbuddy_mcp;
  return op;
}

}  // namespace dure
