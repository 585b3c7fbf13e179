#pragma once
// Starting a client for the user: a desktop client through the system by its bundle identifier,
// a command-line client in a new Terminal window through a small script, and Qianwen, when the
// helper connected it, as its own program with the agent variables.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What the launcher uses of Qianwen's writer: the application, the stamp of its agent archive,
// the patched agent bundle and the saved setup. Until the writer is built these are empty and a
// connected Qianwen is simply opened like any desktop client.
struct QianwenLaunchParts {
  std::function<std::optional<std::filesystem::path>(const Settings& settings)> find_app;
  std::function<std::optional<std::string>(const std::filesystem::path& file)> file_stamp;
  std::function<Result<std::string>(const std::filesystem::path& home)> patch_bundle;
  std::function<Status(const std::filesystem::path& home, const std::string& key,
                       const std::string& model, const std::vector<std::string>& models,
                       const std::string& stamp, const std::string& base)>
      write_env;
  bool complete() const { return find_app && file_stamp && patch_bundle && write_env; }
};
QianwenLaunchParts& qianwen_launch_parts();

}  // namespace dure
