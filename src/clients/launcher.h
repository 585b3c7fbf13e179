#pragma once
// Starting a client for the user: a desktop client through its desktop entry, a command-line
// client in a new window of the user's terminal through a small script for the login shell, and
// Qianwen, when the helper connected it, as its own program with the agent variables.
#include <filesystem>
#include <optional>
#include <string>

#include "clients/catalogue.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// Starts the row's client and does not wait for it.
Status launch_client(const Client& row, const Settings& settings);

// Qianwen's own start: connected by the helper, it starts as its program with the agent
// variables; none means "not handled here", and it opens like any desktop client.
std::optional<Status> launch_connected_qianwen(const Client& row, const Settings& settings);

// The private per-user folder the launch scripts go into: inside Settings::temp_dir, else the
// system's temporary folder.
std::filesystem::path launch_script_dir(const Settings& settings);
// The text of a command-line client's launch script for that login shell; `failed` is the mark
// it leaves when the agent ends with a failure or is not found.
std::string launch_script_text(const Client& row, const std::string& shell,
                               const std::filesystem::path& failed);
// What the user types in a terminal to start a command-line client as its script does.
std::string typed_command(const Client& row);

}  // namespace dure
