/*
 * Binds the client commands to the code that does their work. A table pairs a command's name, kind
 * and arguments with a small handler that turns the outcome into a Reply; several handlers for one
 * client go through with_row, so an unknown id is refused before their body runs. preview and
 * copy_key parse the same link, so a set's position in the answer of the first serves as the
 * argument of the second.
 */
#include "clients/client_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "clients/catalogue.h"
#include "clients/client_lock.h"
#include "clients/connect.h"
#include "clients/detection.h"
#include "clients/launcher.h"
#include "clients/manual_clients.h"
#include "clients/official_switch.h"
#include "clients/usage_record.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

Reply reply_of(const Result<std::vector<ClientResult>>& r) {
  if (!r) return Reply::fail(r.error());
  Json list = Json::array();
  for (const auto& one : *r) list.push_back(serialize_client_result(one));
  return Reply::of(std::move(list));
}

// The body runs before this returns, so callers may capture their locals by reference. The row it
// gets lives in the catalogue and outlasts the call.
Reply with_row(CommandCall& call, const std::function<Reply(const Client&)>& body) {
  const Client* row = find_client(call.text("id"));
  if (!row) return Reply::fail(kNoSuchClient);
  return body(*row);
}

}  // namespace

Result<Json> list_clients(App& app) {
  const fs::path& home = app.settings.home;
  if (home.empty()) return Result<Json>::fail(kNoHome);
  std::map<std::string, double> used;
  // Without a data folder the scores stay empty and the rows get 0.0; the list itself does not
  // fail.
  if (auto dir = app_data_dir(app.settings); dir.path) used = update_usage(*dir.path, {});
  const WriterContext ctx = writer_context(app.settings);
  Json list = Json::array();
  for (const auto& row : CLIENTS()) {
    bool installed = is_client_installed(row, app.settings);
    // Decided before the keys are read, so the reader of a client left out is not run. In the
    // present catalogue this can drop only dsh.
    if (!row.traits.listed_when_missing && !installed) continue;
    auto it = used.find(row.id);
    list.push_back(client_entry_json(row, installed, read_client_keys(row, ctx),
                                     it == used.end() ? 0.0 : it->second));
  }
  return list;
}

Result<Json> preview(App& app) {
  auto sets = parse_link_keys(app.link);
  if (!sets) return Result<Json>::fail(sets.error());
  // A link without keys is answered with null, not an error. The test stands before the home
  // check, so the answer is the same when no home folder is known.
  if (sets->empty()) return Json(nullptr);
  if (app.settings.home.empty()) return Result<Json>::fail(kNoHome);
  const ModelFactsTable models;
  Json out_sets = Json::array();
  for (const auto& set : *sets) {
    // Runs parallel to "models": entry i is the answer for model i, so both must keep the same
    // order and length.
    Json vision = Json::array();
    for (const auto& m : set.models) vision.push_back(models.vision(m));
    Json s = Json::object();
    s["key"] = mask_key(set.key);
    s["group"] = set.group;
    s["models"] = set.models;
    s["default"] = set.default_model;
    s["vision"] = std::move(vision);
    out_sets.push_back(std::move(s));
  }
  Json clients = Json::array();
  // Unlike list_clients, this keeps the rows that are not installed and leaves the choice to the
  // reader of "installed".
  for (const auto& row : CLIENTS()) {
    Json c = Json::object();
    c["id"] = row.id;
    c["name"] = row.name;
    c["installed"] = is_client_installed(row, app.settings);
    c["multi"] = row.multi;
    c["manual"] = row.manual.has_value();
    clients.push_back(std::move(c));
  }
  Json out = Json::object();
  out["sets"] = std::move(out_sets);
  out["baseUrl"] = app.settings.api_base.openai();
  out["clients"] = std::move(clients);
  return out;
}

// preview gives out only masked keys, so a key to copy is named by its position. With two sets 0
// and 1 are valid and 2 is refused; when the link holds none, any number is refused.
Status copy_key(App& app, uint64_t set) {
  auto sets = parse_link_keys(app.link);
  if (!sets) return Status::fail(sets.error());
  if (set >= sets->size()) return Status::fail("没有这个令牌");
  if (auto copied = copy_to_clipboard((*sets)[set].key); !copied) return copied;
  return Status();
}

namespace {
using K = CommandKind;
using A = ArgType;

// The names a handler reads have to be the ones declared in its own entry, so a renamed argument
// must be changed in both places.
const CommandSet kClientCommands{
    {{"clients", K::Async, {}}, [](CommandCall& call) { return reply_of(list_clients(call.app)); }},
    {{"download", K::Async, {{"id", A::Text}}},
     [](CommandCall& call) {
       return with_row(call, [&](const Client& row) {
         ShellResult r = call.app.shell.open_url(download_address(row, call.app.settings));
         return r.ok ? Reply::of(nullptr) : Reply::fail(r.error);
       });
     }},
    {{"launch", K::Async, {{"id", A::Text}}},
     [](CommandCall& call) {
       return with_row(call, [&](const Client& row) {
         return reply_of(launch_client(row, call.app.settings));
       });
     }},
    {{"running", K::Async, {}},
     [](CommandCall& call) { return Reply::of(Json(running_client_ids(call.app.settings))); }},
    {{"restore", K::Async, {{"id", A::Text}}},
     [](CommandCall& call) {
       return with_row(call, [&](const Client& row) {
         if (call.app.settings.home.empty()) return Reply::fail(kNoHome);
         // Must stay a named local: it is then held until restore has finished and its reply is
         // built. Without a data folder the lock is given an empty path.
         const ClientFilesLock lock(app_data_dir(call.app.settings).path.value_or(fs::path()));
         return reply_of(row.restore(writer_context(call.app.settings)));
       });
     }},
    {{"uninstall", K::Async, {{"id", A::Text}}},
     [](CommandCall& call) { return reply_of(uninstall_client(call.app, call.text("id"))); }},
    {{"preview", K::Sync, {}}, [](CommandCall& call) { return reply_of(preview(call.app)); }},
    {{"copy_key", K::Sync, {{"set", A::UInt}}},
     [](CommandCall& call) { return reply_of(copy_key(call.app, call.unsigned_integer("set"))); }},
    {{"guide_mcp", K::Async, {{"id", A::Text}}},
     [](CommandCall& call) {
       return reply_of(
           guide_mcp(writer_context(call.app.settings), call.app.settings, call.text("id")));
     }},
    {{"open_guide", K::Sync, {{"id", A::Text}}},
     [](CommandCall& call) {
       return reply_of(open_guide(call.app.shell, call.app.settings, call.text("id")));
     }},
    {{"apply",
      K::Async,
      {{"ids", A::TextList}, {"picks", A::TextListList}, {"main", A::UInt}, {"default", A::Text}}},
     [](CommandCall& call) {
       ApplyChoice choice;
       choice.ids = call.args.at("ids").get<std::vector<std::string>>();
       choice.picks = call.args.at("picks").get<std::vector<std::vector<std::string>>>();
       choice.main = call.unsigned_integer("main");
       choice.default_model = call.text("default");
       return reply_of(apply_to_clients(call.app, choice));
     }},
    {{"officials", K::Sync, {}},
     [](CommandCall& call) {
       // A missing data folder is answered with a default Officials, not with an error.
       auto dir = app_data_dir(call.app.settings);
       return Reply::of(officials_answer(dir.path ? read_officials(*dir.path) : Officials{}));
     }},
    {{"official_switch", K::Async, {{"model", A::Text}, {"key", A::TextOrNull}}},
     [](CommandCall& call) {
       return reply_of(official_switch(call.app, call.text("model"), call.optional_text("key")));
     }},
    {{"official_back", K::Async, {}},
     [](CommandCall& call) { return reply_of(official_back(call.app)); }},
};

}  // namespace

// The table is a namespace-scope object, so call this only after static initialisation, not from
// another file's static initialiser.
void install_client_commands(Dispatcher& dispatcher) { kClientCommands.install(dispatcher); }

}  // namespace dure
