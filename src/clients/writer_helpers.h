#pragma once
// Small helpers the client writers share: where DeepSeek Harness keeps its profiles, where
// OpenCode keeps its configuration, and the texts of a JSON list.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace dure {

// The "cordis.patch.yml" of every folder in ~/.dsh/profiles that has one as a regular file
// (links followed), sorted by path; empty when the folder cannot be read.
std::vector<std::filesystem::path> list_dsh_profiles(const std::filesystem::path& home);

// OpenCode's configuration file in ~/.config/opencode: the first regular file among
// "opencode.jsonc", "opencode.json", "config.json", else the path of "opencode.json".
std::filesystem::path opencode_config_path(const std::filesystem::path& home);
// The same, only when that file exists as a regular file.
std::optional<std::filesystem::path> existing_opencode_config(const std::filesystem::path& home);

// The string elements of a JSON list, in order; other elements (and a value that is not a list)
// give nothing.
std::vector<std::string> collect_json_strings(const Json& elements);
std::optional<std::string> copy_json_string(const Json& value);

}  // namespace dure
