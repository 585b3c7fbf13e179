#include "clients/connect.h"

#include <algorithm>
#include <future>
#include <set>
#include <utility>

#include "clients/catalogue.h"
#include "clients/client_lock.h"
#include "clients/desktop_identity.h"
#include "clients/detection.h"
#include "clients/markers.h"
#include "clients/official_providers.h"
#include "clients/state_files.h"
#include "platform/safe_files.h"

namespace dure {

namespace {

bool is_string_list(const Json& j) {
  return j.is_array() &&
         std::all_of(j.begin(), j.end(), [](const Json& e) { return e.is_string(); });
}

std::optional<Saved> parse_saved(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto links = j.find("links"), picks = j.find("picks"), main = j.find("main"),
       def = j.find("default");
  if (links == j.end() || picks == j.end() || main == j.end() || def == j.end())
    return std::nullopt;
  if (!is_string_list(*links) || !picks->is_array() || !def->is_string()) return std::nullopt;
  if (!main->is_number_unsigned() && !(main->is_number_integer() && main->get<int64_t>() >= 0))
    return std::nullopt;
  Saved s;
  for (const auto& l : *links) s.links.push_back(l.get<std::string>());
  for (const auto& p : *picks) {
    if (!is_string_list(p)) return std::nullopt;
    auto& list = s.picks.emplace_back();
    for (const auto& m : p) list.push_back(m.get<std::string>());
  }
  s.main = main->get<uint64_t>();
  s.default_model = def->get<std::string>();
  return s;
}

}  // namespace

Json serialize_client_result(const ClientResult& result) {
  Json j = Json::object();
  j["name"] = result.name;
  j["ok"] = result.ok;
  j["msg"] = result.msg;
  return j;
}

Json serialize_saved(const Saved& saved) {
  Json j = Json::object();
  j["links"] = saved.links;
  j["picks"] = saved.picks;
  j["main"] = saved.main;
  j["default"] = saved.default_model;
  return j;
}

SavedSetups parse_setups(const std::string& text) {
  // A key given twice inside one saved setup makes the whole file count as empty; a client id
  // given twice at the top level keeps the later value.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second && open_objects.size() > 1)
        repeated = true;
    }
    return true;
  };
  if (!json_depth_within(text)) return {};
  Json j = Json::parse(text, watch, false);
  if (j.is_discarded() || repeated || !j.is_object()) return {};
  SavedSetups out;
  for (const auto& [id, value] : j.items()) {
    auto saved = parse_saved(value);
    if (!saved) return {};
    out[id] = std::move(*saved);
  }
  return out;
}

SavedSetups read_setups(const std::filesystem::path& data_dir, bool* unreadable) {
  StateFile f = read_state_file(data_dir / "setups.json");
  if (unreadable) *unreadable = f.state == StateRead::Unreadable;
  if (f.state != StateRead::Ok) return {};
  return parse_setups(f.text);
}

Status write_setups(const std::filesystem::path& data_dir, const SavedSetups& setups) {
  Json j = Json::object();
  for (const auto& [id, saved] : setups) j[id] = serialize_saved(saved);
  return write_private_file(data_dir / "setups.json", to_json_text(j));
}

ModelFactsSource& model_facts_source() {
  static auto* source =
      new ModelFactsSource([](App&) { return std::map<std::string, ModelFacts>{}; });
  return *source;
}

WriterContext writer_context(const Settings& settings, ModelFactsTable models) {
  WriterContext ctx;
  ctx.home = settings.home;
  ctx.api = settings.api_base;
  ctx.website_origin = settings.website_origin;
  ctx.models = std::move(models);
  ctx.program = [settings](std::string_view id) -> std::optional<std::filesystem::path> {
    const Client* row = find_client(std::string(id));
    if (!row) return std::nullopt;
    return application_program(*row, settings);
  };
  ctx.installed = [settings](std::string_view id) {
    const Client* row = find_client(std::string(id));
    return row && is_client_installed(*row, settings);
  };
  // The probe reads the other client's files with a context of its own: no probes, so no loop.
  WriterContext plain;
  plain.home = ctx.home;
  plain.api = ctx.api;
  plain.website_origin = ctx.website_origin;
  ctx.connected = [plain](std::string_view id) {
    const Client* row = find_client(std::string(id));
    return row && !read_client_keys(*row, plain).empty();
  };
  return ctx;
}

ModelFactsTable price_list_facts(App& app) {
  return ModelFactsTable(
      std::async(std::launch::deferred, [&app] { return model_facts_source()(app); }).share());
}

std::optional<ClientResult> next_apply_result(ApplyRun& run) {
  const auto& rows = CLIENTS();
  while (run.next < rows.size()) {
    const Client& row = rows[run.next++];
    if (std::find(run.ids.begin(), run.ids.end(), row.id) == run.ids.end()) continue;
    if (!is_client_installed(row, run.settings))
      return ClientResult{row.name, false, "没装或没打开过"};
    auto applied = row.apply(run.ctx, run.setup);
    if (!applied) return ClientResult{row.name, false, applied.error()};
    run.saved[row.id] = run.request;
    return ClientResult{row.name, true, *applied};
  }
  return std::nullopt;
}

Result<std::vector<ClientResult>> apply_to_clients(App& app, const ApplyChoice& choice) {
  using Out = Result<std::vector<ClientResult>>;
  // The folders of all the files written are flushed once each, before the answer goes out.
  const FolderFlushBatch flushes;
  Saved request{app.link.get(), choice.picks, choice.main, choice.default_model};
  auto built = build_setup(request);
  if (!built) return Out::fail(built.error());
  Setup setup = std::move(*built);

  auto dir = app_data_dir(app.settings);
  // From reading the records of what each client was given to writing them back, the files are
  // ours alone: another process's apply or restore waits.
  const ClientFilesLock lock(dir.path.value_or(std::filesystem::path()));
  bool officials_unreadable = false;
  Officials officials;
  if (dir.path) officials = read_officials(*dir.path, &officials_unreadable);
  // Applying ends official mode; when it was off, the file has nothing to change.
  const bool officials_change = officials.on.has_value();
  officials.on.reset();
  setup = add_official_keys(std::move(setup), officials.keys);
  const WriterContext ctx = writer_context(app.settings, price_list_facts(app));

  if (app.settings.home.empty()) return Out::fail(kNoHome);

  bool setups_unreadable = false;
  SavedSetups saved;
  if (dir.path) saved = read_setups(*dir.path, &setups_unreadable);

  std::vector<ClientResult> results;
  ApplyRun run{choice.ids, setup, request, app.settings, ctx, saved};
  while (auto result = next_apply_result(run)) results.push_back(std::move(*result));

  // A state file that exists but could not be read is left as it is rather than replaced by
  // what little this run knows; failures to write are not the user's concern here.
  if (dir.path) {
    if (!setups_unreadable) (void)write_setups(*dir.path, saved);
    if (!officials_unreadable && officials_change) (void)write_officials(*dir.path, officials);
  }
  return results;
}

}  // namespace dure
