#pragma once
// Connecting the chosen clients to the pending setup, and "setups.json", which remembers per
// client what was applied so a later switch can rebuild it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/setup_links.h"
#include "clients/writer_context.h"
#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

// The outcome of one client operation.
struct ClientResult {
  std::string name;
  bool ok = false;
  std::string msg;
  bool operator==(const ClientResult&) const = default;
};
Json serialize_client_result(const ClientResult& result);

// The setup last applied to one client: the whole request of apply.
using Saved = SetupRequest;
using SavedSetups = std::map<std::string, Saved>;
Json serialize_saved(const Saved& saved);

// Empty on any failure. `unreadable`, when given, is set when the file exists but could not be
// read: such a file must not be replaced by what was read from it.
SavedSetups read_setups(const std::filesystem::path& data_dir, bool* unreadable = nullptr);
SavedSetups parse_setups(const std::string& text);
// Writes the file whole, compact, 0600, atomically.
Status write_setups(const std::filesystem::path& data_dir, const SavedSetups& setups);

// Where apply takes the model facts from: the service's pricing list, as the composition root
// sets it (until then none: the writers' built-in facts). Never fails; an empty map when the
// list cannot be had.
using ModelFactsSource = std::function<std::map<std::string, ModelFacts>(App& app)>;
ModelFactsSource& model_facts_source();

// The model facts for the writers of one run, from model_facts_source: asked for on the calling
// thread when a writer first needs a model's facts, and once for the run, so a run in which no
// writer needs facts asks nothing of the service and never waits for it. (On a thread of its own
// the answer came later on an idle machine, and a run that needed none still waited for it.)
ModelFactsTable price_list_facts(App& app);

// The arguments of apply.
struct ApplyChoice {
  std::vector<std::string> ids;
  std::vector<std::vector<std::string>> picks;
  uint64_t main = 0;
  std::string default_model;
};

// The context the writers run in for these settings: their home and the service's origins, the
// model facts given, the catalogue's installed test and read operation as the probes about other
// clients, and the process clock.
WriterContext writer_context(const Settings& settings, ModelFactsTable models = {});

// One step over the catalogue: the next chosen row's result, or none when no chosen row is left.
struct ApplyRun {
  const std::vector<std::string>& ids;
  const Setup& setup;
  const Saved& request;
  const Settings& settings;
  const WriterContext& ctx;
  SavedSetups& saved;
  size_t next = 0;
};
std::optional<ClientResult> next_apply_result(ApplyRun& run);

// The work of apply: builds the Setup from the pending links and the picks, adds the user's
// official keys and the model facts, runs every chosen installed client's writer in catalogue
// order, remembers what succeeded and ends the official-provider mode.
Result<std::vector<ClientResult>> apply_to_clients(App& app, const ApplyChoice& choice);

}  // namespace dure
