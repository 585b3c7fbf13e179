#pragma once
// How much each client has been in use, in "usage.json" in the app data directory: one point per
// scan that finds it running, fading with a half-life of 14 days.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dure {

// Adds a point to each running client (and writes the record) when `running` is not empty;
// with an empty list it only reads. Answers every recorded client's current score. Never fails:
// a damaged or unreadable record counts as empty, a failed write is ignored.
std::map<std::string, double> update_usage(const std::filesystem::path& data_dir,
                                           const std::vector<std::string>& running);

}  // namespace dure
