#pragma once
// Moving every client that is connected to the service over to a model's official provider with
// the user's own key, and back: the commands officials, official_switch and official_back.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/catalogue.h"
#include "clients/connect.h"
#include "clients/official_providers.h"
#include "core/app.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace dure {

// The client the key check goes through: the shared service client once the composition root
// sets it (until then a plain one with the same 20 s limit).
using HttpClientSource = std::function<HttpClient()>;
HttpClientSource& official_check_client();

// Whether a pasted key (already trimmed) may go into a request header: at most 256 bytes, UTF-8,
// no control character, white space, double quote or backslash.
bool is_acceptable_official_key(const std::string& key);

// GET <base>/models with the key as bearer. Nothing when the provider takes the key (any answer
// but 401 and 403), else the text to show.
std::optional<std::string> probe_official_key(const OfficialProvider& provider,
                                              const std::string& key, const Settings& settings);

// Connected to the service now: not a manual client, one the switch takes, installed, and its
// files hold at least one service key.
bool is_linked_client(const Client& row, const Settings& settings, const WriterContext& ctx);
std::vector<const Client*> collect_linked_clients(const Settings& settings,
                                                  const WriterContext& ctx);

// [the four providers as {id, name, console, models, has_key}, the provider switched to or null].
Json officials_answer(const Officials& officials);

Result<std::vector<ClientResult>> official_switch(App& app, const std::string& model,
                                                  const std::optional<std::string>& key);
Result<std::vector<ClientResult>> official_back(App& app);

}  // namespace dure
