#pragma once
// Small helpers the client writers share: the file test whose look goes on record, and the texts
// of a JSON list.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace dure {

// Whether the path names a regular file (links followed). The look goes on record: what `clients`
// read is kept until one of the files it looked at changes.
bool names_regular_file(const std::filesystem::path& path);

// The string elements of a JSON list, in order; other elements (and a value that is not a list)
// give nothing.
std::vector<std::string> collect_json_strings(const Json& elements);
std::optional<std::string> copy_json_string(const Json& value);

}  // namespace dure
