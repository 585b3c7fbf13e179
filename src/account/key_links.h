#pragma once
// Setup links for chosen keys, and the chat models a key may call.
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

struct KeyModels {
  long status = 0;
  std::vector<std::string> ids;
};

// GET of the API base's "/models" with the key as the bearer; the status and the chat-model ids.
Result<KeyModels> list_key_models(const Settings& settings, const std::string& key);
// The id of a model-list item when it counts as a chat model.
std::optional<std::string> next_chat_model_id(const Json& item);
// "brastonvik://setup?key=...&models=...&group=..." for one token.
Result<std::string> build_setup_link(const Settings& settings, const std::string& login,
                                     int64_t id);
Result<std::vector<std::string>> collect_setup_links(const Settings& settings,
                                                     const std::string& login,
                                                     const std::vector<int64_t>& ids);

}  // namespace dure
