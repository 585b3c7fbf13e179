#pragma once
// Whether a client is installed on this machine and whether it runs now. A desktop application is
// found among the desktop's entries (platform/desktop_apps.h) through the client's identity
// (clients/desktop_identity.h); what runs comes from one process listing and the window list.
// Nothing here starts a child process. The installed answers of the application search are kept
// for 10 s in a process-wide cache.
#include <optional>
#include <string>
#include <vector>

#include "clients/catalogue.h"
#include "platform/desktop_apps.h"
#include "platform/settings.h"

namespace dure {

// Installed: the desktop lists the client's application, or the configuration folder is present
// and, for OpenCode, its command is found; for a desktop-only client the folder counts only when
// it has no build for this desktop.
bool is_client_installed(const Client& row, const Settings& settings);
// The client's application among the desktop's entries: the first that matches its identity.
std::optional<DesktopEntry> find_desktop_app(const Client& row, const Settings& settings);

// What runs now, from one look: every process and the desktop's windows.
struct RunningNow {
  std::vector<ProcessInfo> processes;
  std::vector<WindowInfo> windows;
};
RunningNow look_at_running();
// The row's rules, answered from the look: its application's programs or windows, its command by
// process name (Hermes by a mark anywhere in a command line).
bool client_runs(const Client& row, const RunningNow& now, const Settings& settings);
// A window of the row's application in the look: one whose class is the application's, or whose
// owner is one of its programs (the helper's own windows never count). None without one.
std::optional<WindowInfo> client_window(const Client& row, const RunningNow& now,
                                        const Settings& settings);
// One client, from a look of its own.
bool is_client_running(const Client& row, const Settings& settings);
// The ids of the running clients, in catalogue order, from one look at what runs.
std::vector<std::string> running_client_ids(const Settings& settings);
// Forgets every cached installed answer.
void clear_installed_lookup_cache();

}  // namespace dure
