/*
 * Switches the linked clients to a model's official provider and back again. Both directions hold
 * the client files lock while they read official.json, record the new choice, and then rebuild
 * each client's setup from its saved form and apply it. The choice is stored before the first
 * client is touched, so a failed write leaves the clients as they were. After that point each
 * client gets its own ClientResult, and one failure does not stop the rest. The overall Result
 * fails just for reasons that concern the whole command, such as a refused key or a missing home.
 */
#include "clients/official_switch.h"

#include "clients/client_lock.h"
#include "clients/detection.h"
#include "platform/utf8.h"

namespace dure {

namespace {

constexpr size_t kMaxOfficialKey = 256;

const char kNoLinkedClient[] = "还没有智能体接着 Brastonvik，先在首页接一个";
const char kOldClientSwitch[] = "；这个是旧版本接的，切回 Brastonvik 时要在首页点它重新接一次";
const char kOldClientBack[] =
    "这个是旧版本接的，DUre没记下原来的设置：在首页点它重新接一次 Brastonvik";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The app data directory with the user's official keys as they stand: a file that exists but
// cannot be read is an error here, so that nothing is written over the user's keys.
struct OfficialsAt {
  // Empty when no app data directory can be determined; officials is then empty too and unreadable
  // stays false, so a caller has to look at dir separately.
  std::optional<std::filesystem::path> dir;
  Officials officials;
  // When true, officials is empty and error holds the text to show. Storing that empty value would
  // erase the user's keys, so callers test this flag before store_officials.
  bool unreadable = false;
  std::string error;
};

OfficialsAt officials_at(const Settings& settings) {
  OfficialsAt out;
  out.dir = app_data_dir(settings).path;
  if (!out.dir) return out;
  auto loaded = load_officials(*out.dir);
  if (!loaded) {
    out.unreadable = true;
    out.error = loaded.error();
  } else {
    out.officials = std::move(*loaded);
  }
  return out;
}

Status store_officials(const OfficialsAt& at, const Officials& officials) {
  if (!at.dir) return Status::fail(kNoHome);
  return write_officials(*at.dir, officials);
}

// Turns success and failure alike into a row for the user: the writer's own message on success,
// the error text otherwise.
ClientResult apply_result(const Client& row, const WriterContext& ctx, const Setup& setup) {
  auto applied = row.apply(ctx, setup);
  if (!applied) return {row.name, false, applied.error()};
  return {row.name, true, *applied};
}

}  // namespace

HttpClientSource& official_check_client() {
  static auto* source = new HttpClientSource([] { return HttpClient(HttpOptions{}); });
  return *source;
}

bool is_acceptable_official_key(const std::string& key) {
  // The limit counts bytes, not characters: 86 characters of three bytes each make 258 and are
  // refused. UTF-8 is checked first, before the text is walked by code points. An empty key
  // passes, so the caller has to rule it out.
  if (key.size() > kMaxOfficialKey || !is_valid_utf8(key)) return false;
  size_t pos = 0;
  while (pos < key.size()) {
    auto c = next_code_point(key, pos);
    if (!c || is_control(*c) || is_unicode_space(*c) || *c == U'"' || *c == U'\\') return false;
  }
  return true;
}

std::optional<std::string> probe_official_key(const OfficialProvider& provider,
                                              const std::string& key, const Settings& settings) {
  HttpRequest request;
  request.url = official_check_base(provider, settings) + "/models";
  request.headers = {{"Authorization", "Bearer " + key}};
  request.max_body = 64u << 10;  // only the status is read
  // The transport's description is not shown: the user's key must not travel into a message.
  HttpOutcome outcome = official_check_client()().send(request);
  // Without an answer the key is refused, and since official_switch probes before it stores,
  // nothing has been written by then.
  if (!outcome.ok()) return "连不上 " + provider.name + " 官方，检查一下网络再试";
  if (outcome.response->status == 401 || outcome.response->status == 403)
    return provider.name + " 官方不认这个 key：看看复制全了没有，或者去官网新建一个";
  // Other statuses, such as 404 or 500, say nothing definite against the key, so it is let
  // through.
  return std::nullopt;
}

bool is_linked_client(const Client& row, const Settings& settings, const WriterContext& ctx) {
  // The row's own flags are tested first, so client files are not read for rows that could never
  // be switched.
  if (row.manual || !row.traits.takes_official) return false;
  if (!is_client_installed(row, settings)) return false;
  return !read_client_keys(row, ctx).empty();
}

std::vector<const Client*> collect_linked_clients(const Settings& settings,
                                                  const WriterContext& ctx) {
  // Holds pointers into the catalogue, in catalogue order; that is also the order of the results
  // shown to the user.
  std::vector<const Client*> out;
  for (const auto& row : CLIENTS())
    if (is_linked_client(row, settings, ctx)) out.push_back(&row);
  return out;
}

Json officials_answer(const Officials& officials) {
  Json list = Json::array();
  for (const auto& p : official_providers()) {
    Json models = Json::array();
    for (const auto& [service, own] : p.models) models.push_back(Json::array({service, own}));
    Json entry = Json::object();
    entry["id"] = p.id;
    entry["name"] = p.name;
    entry["console"] = p.console;
    entry["models"] = std::move(models);
    // The answer says whether a key is stored but never carries the key itself. A value in
    // other_keys does not count as a key here.
    entry["has_key"] = officials.keys.count(p.id) > 0;
    list.push_back(std::move(entry));
  }
  return Json::array({std::move(list), officials.on ? Json(*officials.on) : Json(nullptr)});
}

Result<std::vector<ClientResult>> official_switch(App& app, const std::string& model,
                                                  const std::optional<std::string>& key) {
  using Out = Result<std::vector<ClientResult>>;
  const OfficialProvider* provider = official_provider_for_model(model);
  if (!provider) return Out::fail("这个模型没有官方可切");
  // The name the provider itself uses: "deepseek-v4.1-flash" becomes "deepseek-flash".
  std::string official_model;
  for (const auto& [service, own] : provider->models)
    if (service == model) official_model = own;

  // Takes turns with applies, restores and the repair pass, from reading official.json on.
  const ClientFilesLock lock(app_data_dir(app.settings).path.value_or(std::filesystem::path()));
  OfficialsAt at = officials_at(app.settings);
  // The switch must store the provider it switched to; it cannot do so without losing the keys
  // of a file it could not read.
  if (at.unreadable) return Out::fail(at.error);
  // Changes go into this copy; the file stays as it was until store_officials below, so each
  // return before that leaves it alone.
  Officials officials = at.officials;

  // No key, or one that is blank after trimming, means the stored key is to be used; that one is
  // not probed again.
  if (key) {
    std::string pasted = trim_unicode_space(*key);
    if (!pasted.empty()) {
      if (!is_acceptable_official_key(pasted)) return Out::fail("key 格式不对，只粘 key 本身");
      if (auto refused = probe_official_key(*provider, pasted, app.settings))
        return Out::fail(*refused);
      officials.keys[provider->id] = pasted;
    }
  }
  if (!officials.keys.count(provider->id))
    return Out::fail("先填 " + provider->name + " 官方的 key");
  if (app.settings.home.empty()) return Out::fail(kNoHome);

  // This context serves to find the linked clients. The one used for writing, with the price
  // list's facts, is made later, once the checks have passed and the choice is stored.
  const WriterContext probe_ctx = writer_context(app.settings);
  auto linked = collect_linked_clients(app.settings, probe_ctx);
  if (linked.empty()) return Out::fail(kNoLinkedClient);

  // Stored along with a newly pasted key in one write. It stays stored even if some clients fail
  // below.
  officials.on = provider->id;
  if (auto written = store_officials(at, officials); !written) return Out::fail(written.error());

  SavedSetups saved;
  if (at.dir) saved = read_setups(*at.dir);
  const WriterContext ctx = writer_context(app.settings, price_list_facts(app));

  std::vector<ClientResult> results;
  for (const Client* row : linked) {
    Setup setup;
    auto it = saved.find(row->id);
    // With no saved setup the client starts from an empty Setup that gets its keys from
    // add_official_keys; its message then warns that going back needs a new connection.
    const bool old_client = it == saved.end();
    if (!old_client) {
      auto built = build_setup(it->second);
      if (!built) {
        results.push_back({row->name, false, built.error()});
        continue;
      }
      setup = std::move(*built);
    }
    setup = add_official_keys(std::move(setup), officials.keys);
    // The size serves as "not found", as no index can equal it. The match compares addresses,
    // which works because provider points into the one static table.
    size_t found = setup.keys.size();
    for (size_t i = 0; i < setup.keys.size(); ++i) {
      if (setup.keys[i].official == provider) {
        found = i;
        break;
      }
    }
    if (found == setup.keys.size()) {
      results.push_back({row->name, false, "没找到官方那套"});
      continue;
    }
    // Both are needed: main selects the provider's key set, and default_model the model within it,
    // under the provider's own name.
    setup.keys[found].default_model = official_model;
    setup.main = found;
    ClientResult result = apply_result(*row, ctx, setup);
    if (result.ok && old_client) result.msg += kOldClientSwitch;
    results.push_back(std::move(result));
  }
  return results;
}

Result<std::vector<ClientResult>> official_back(App& app) {
  using Out = Result<std::vector<ClientResult>>;
  // Takes turns with applies, restores and the repair pass, from reading official.json on.
  const ClientFilesLock lock(app_data_dir(app.settings).path.value_or(std::filesystem::path()));
  OfficialsAt at = officials_at(app.settings);
  Officials officials = at.officials;
  // Clears the choice and keeps the keys, so a later switch can go without pasting one again.
  officials.on.reset();
  // A file that could not be read is left as it is, as apply leaves it; its keys are not lost.
  if (!at.unreadable) {
    if (auto written = store_officials(at, officials); !written) return Out::fail(written.error());
  }
  SavedSetups saved;
  if (at.dir) saved = read_setups(*at.dir);
  if (app.settings.home.empty()) return Out::fail(kNoHome);
  const WriterContext ctx = writer_context(app.settings, price_list_facts(app));

  std::vector<ClientResult> results;
  for (const Client* row : collect_linked_clients(app.settings, ctx)) {
    auto it = saved.find(row->id);
    // There is no record of what to go back to, so the client's files are left alone and the user
    // is told to connect it again.
    if (it == saved.end()) {
      results.push_back({row->name, false, kOldClientBack});
      continue;
    }
    auto built = build_setup(it->second);
    if (!built) {
      results.push_back({row->name, false, built.error()});
      continue;
    }
    // Unlike in official_switch, main and default_model are not set here. The official keys are
    // still added to the setup.
    results.push_back(
        apply_result(*row, ctx, add_official_keys(std::move(*built), officials.keys)));
  }
  return results;
}

}  // namespace dure
