#pragma once
// Client configuration files: the one way the helper changes another program's file (skip when
// unchanged, timestamped backup beside it, temporary file, rename, backup pruning), and reading
// such files and their backups.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace dure {

Result<std::string> read_config_text(const std::filesystem::path& path, const std::string& default_text);
std::optional<Json> read_json_file(const std::filesystem::path& path);
std::string to_pretty_json(const Json& value);
Status write_config_file(const std::filesystem::path& path, const std::string& text);
std::filesystem::path path_with_suffix(const std::filesystem::path& path, const std::string& suffix);
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& path);
std::optional<std::pair<uint64_t, std::filesystem::path>> parse_backup_entry(
    const std::filesystem::path& entry, const std::string& prefix);
std::optional<std::string> find_clean_backup(const std::vector<std::filesystem::path>& backups);
void restore_json_key(Json& object, const std::optional<Json>& backup, const std::string& key);
void drop_empty_lists(Json& object);

}  // namespace dure
