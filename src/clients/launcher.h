#pragma once
// Starting a client for the user: a desktop client through the system by its bundle identifier,
// a command-line client in a new Terminal window through a small script, and Qianwen, when the
// helper connected it, as its own program with the agent variables.
#include <filesystem>
#include <string>

#include "clients/catalogue.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// Starts the row's client and does not wait for it.
Status launch_client(const Client& row, const Settings& settings);

// The private per-user folder the launch scripts go into: inside Settings::temp_dir, else the
// system's temporary folder.
std::filesystem::path launch_script_dir(const Settings& settings);
// The text of a command-line client's launch script.
std::string launch_script_text(const Client& row, const Settings& settings);

}  // namespace dure
