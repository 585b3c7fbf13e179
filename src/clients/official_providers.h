#pragma once
// The four official providers a client can be switched to with a key of the user's own.
#include <string>
#include <utility>
#include <vector>

namespace dure {

struct OfficialProvider {
  std::string id;         // "deepseek", "zhipu", "kimi", "qwen"
  std::string name;       // display name
  std::string base;       // OpenAI-style API base
  std::string anthropic;  // Anthropic-style API base
  std::string console;    // page where the user makes a key
  // Service model -> the provider's own model, in table order.
  std::vector<std::pair<std::string, std::string>> models;
};

// The table, in the order every caller walks it: deepseek, zhipu, kimi, qwen.
const std::vector<OfficialProvider>& official_providers();
// The row whose id is exactly the given one.
const OfficialProvider* find_official_provider(const std::string& id);
// The row that maps the service model, if any.
const OfficialProvider* official_provider_for_model(const std::string& service_model);

}  // namespace dure
