#pragma once
// The stored login: the managed state Session and the file "session" in the app data directory.
#include <filesystem>
#include <optional>
#include <string>

#include "main/app.h"

namespace dure {

// Every login token of the service begins with this prefix.
inline constexpr std::string_view kLoginTokenPrefix = "bvt_";

// The stored token, trimmed, when it has the login-token form; none otherwise.
std::optional<std::string> read_session_file(const std::filesystem::path& data_dir);

}  // namespace dure
