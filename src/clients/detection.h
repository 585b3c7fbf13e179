#pragma once
// Whether a client is installed on this machine and whether it runs now. Answers come from the
// file system and from the system's small tools (mdfind, lsappinfo, pgrep), each waited for with
// a bound: a tool that cannot be started, fails or hangs counts as "no". The slow installed tests
// are kept for 10 s in a process-wide cache.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/catalogue.h"
#include "platform/settings.h"

namespace dure {

// Installed: an application found by name in an Applications folder, or the configuration folder
// present and (for desktop-only rows and OpenCode) the application or command found.
bool is_client_installed(const Client& row, const Settings& settings);
// The application is in an Applications folder, or Spotlight knows it outside the Trash.
bool app_bundle_exists(const Settings& settings, const std::string& bundle);
// The first "*.app" directly in ~/Applications, then the system folder, whose Info.plist holds
// the bundle identifier anywhere as bytes.
std::optional<std::filesystem::path> find_app_bundle(const Settings& settings,
                                                     const std::string& bundle);
// As find_app_bundle, but only an application whose own identifier is exactly the one asked
// for: what may be moved to the Trash.
std::optional<std::filesystem::path> find_app_bundle_exact(const Settings& settings,
                                                           const std::string& bundle);
bool is_bundle_running(const std::string& bundle);
// One client, asked on its own: lsappinfo for its application, pgrep for its command.
bool is_client_running(const Client& row);

// What runs now, from one listing of each kind: the running applications (lsappinfo list), the
// process names and the full command lines (ps). A tool that cannot be started or hangs lists
// nothing.
struct RunningNow {
  std::string applications;  // lsappinfo's listing as it printed it
  std::vector<std::string> names;
  std::vector<std::string> command_lines;
};
RunningNow look_at_running();
// The per-client rules of is_client_running, answered from the listings.
bool client_runs(const Client& row, const RunningNow& now);
// The ids of the running clients, in catalogue order, from one look at what runs.
std::vector<std::string> running_client_ids();
// Forgets every cached installed answer.
void clear_installed_lookup_cache();

// The value of CFBundleIdentifier in an Info.plist, XML or binary; none when it has none or
// cannot be read.
std::optional<std::string> plist_bundle_identifier(const std::string& bytes);

// How long a detection tool may run before it counts as "no".
std::chrono::milliseconds detection_tool_wait();
void set_detection_tool_wait(std::chrono::milliseconds limit);

}  // namespace dure
