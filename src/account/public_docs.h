#pragma once
// Documents the service publishes without a login: the pricing list and the line health.
#include <map>
#include <string>

#include "clients/setup_links.h"
#include "platform/json.h"
#include "platform/settings.h"

namespace dure {

// The model facts of the pricing list "/api/pricing" (its `data` list, whatever the status);
// empty on any failure. Needs no login.
std::map<std::string, ModelFacts> fetch_pricing(const Settings& settings);

// The command `health`: "/_s/helper/health.json" as it arrives when the status is 200 and its
// `models` is a list; null otherwise. Never fails.
Json fetch_health(const Settings& settings);

}  // namespace dure
