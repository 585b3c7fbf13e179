#pragma once
// Documents the service publishes without a login: the pricing list and the line health.
#include <vector>

#include "platform/json.h"
#include "platform/settings.h"

namespace dure {

// The items of "/api/pricing" (its `data` list, whatever the status); empty on any failure.
// The model facts are read from each item by the link parser's tag reader.
std::vector<Json> fetch_pricing_items(const Settings& settings);

// The command `health`: "/_s/helper/health.json" as it arrives when the status is 200 and its
// `models` is a list; null otherwise. Never fails.
Json fetch_health(const Settings& settings);

}  // namespace dure
