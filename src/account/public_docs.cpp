/*
 * Fetches two documents from the website without a login and turns a failure into an empty result
 * instead of an error.
 */
#include "account/public_docs.h"

#include "account/api.h"

namespace dure {

std::map<std::string, ModelFacts> fetch_pricing(const Settings& settings) {
  std::map<std::string, ModelFacts> facts;
  auto answer = read_api_json(website_call(settings, "GET", "/api/pricing"));
  if (!answer || !answer->value.is_object()) return facts;
  auto data = answer->value.find("data");
  if (data == answer->value.end() || !data->is_array()) return facts;
  for (const auto& item : *data) parse_model_tags(facts, item);
  return facts;
}

Json fetch_health(const Settings& settings) {
  auto answer = read_api_json(website_call(settings, "GET", "/_s/helper/health.json"));
  // Unlike in fetch_pricing the status counts: a well-formed object that arrives with a 500 still
  // gives null.
  if (!answer || answer->status != 200 || !answer->value.is_object()) return nullptr;
  auto models = answer->value.find("models");
  if (models == answer->value.end() || !models->is_array()) return nullptr;
  return answer->value;
}

}  // namespace dure
