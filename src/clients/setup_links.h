#pragma once
// Setup links ("brastonvik://setup?key=...&models=...&group=...&default=..."), the key sets they
// become, the Setup every client writer receives, and the naming and model rules the writers
// share.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/model_facts.h"
#include "clients/official_providers.h"
#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/utf8.h"  // the link rules' callers use its trimming and decoding

namespace dure {

struct SetupKey {
  std::string key;
  std::string group;
  std::vector<std::string> models;
  std::string default_model;  // always one of models
  const OfficialProvider* official = nullptr;
  bool claude = false;
};

struct Setup {
  std::vector<SetupKey> keys;
  size_t main = 0;
};

// The request of apply: the shape of a saved setup.
struct SetupRequest {
  std::vector<std::string> links;
  std::vector<std::vector<std::string>> picks;
  uint64_t main = 0;
  std::string default_model;
};

bool is_valid_model_id(const std::string& id);
bool is_valid_key_body(const std::string& rest);
bool has_control_char(const std::string& text);

Result<SetupKey> parse_setup_link(const std::string& text);
Result<std::vector<SetupKey>> parse_link_keys(const Link& link);
std::string pick_default_model(const std::vector<std::string>& models);
Result<Setup> build_setup(const SetupRequest& request);
SetupKey official_key(const OfficialProvider& provider, const std::string& key);
Setup add_official_keys(Setup setup, const std::map<std::string, std::string>& keys);
std::string provider_id(const SetupKey& key);
std::string provider_label(const SetupKey& key);
std::string join_key_labels(const std::vector<SetupKey>& keys);
std::string key_sets_summary(const std::vector<SetupKey>& keys);
Setup split_claude_keys(const Setup& setup);

}  // namespace dure
