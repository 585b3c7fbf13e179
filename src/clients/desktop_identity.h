#pragma once
// How a catalogue client's desktop application is recognised on this desktop: its desktop-file
// ids, the class names of its windows (StartupWMClass, WM_CLASS) and the file names of its
// programs. The catalogue row's identity, which the setting `app_identities` changes:
//
//   "<client id>.<desktop|class|exec>=<name>,<name>;..."
//
// Each entry replaces that list of that client (an empty value empties it). A client without a
// build for this platform has empty lists and is never found as an application.
#include <optional>
#include <string>
#include <vector>

#include "clients/catalogue.h"
#include "platform/desktop_apps.h"
#include "platform/settings.h"

namespace dure {

// The identity of the row (empty for a row without a bundle identifier).
DesktopIdentity desktop_identity(const Client& row, const Settings& settings);
// Whether the setting's text has the form above (names of clients and lists not checked).
bool valid_app_identities(const std::string& text);

// Whether the entry is one of the identity's: its id, its StartupWMClass or its program.
bool entry_matches(const DesktopEntry& entry, const DesktopIdentity& identity);
// The desktop's entries that are the row's application, in the desktop's order.
std::vector<DesktopEntry> matched_entries(const Client& row, const Settings& settings);

// The program of the row's application: that of the first matched entry whose program is an
// executable file (a bare name is looked up on PATH as the desktop does), with every link on the
// way resolved, so that what lies beside the real program is found. None when there is none.
std::optional<std::filesystem::path> application_program(const Client& row,
                                                         const Settings& settings);

// What tells one client's running programs and windows apart: the identity's names and those of
// its matched entries.
struct RunningSigns {
  std::vector<std::string> programs;  // program file names
  std::vector<std::string> classes;   // window class names
};
RunningSigns running_signs(const Client& row, const Settings& settings);
bool process_matches(const ProcessInfo& process, const std::vector<std::string>& programs);
bool class_matches(const std::string& app_class, const std::vector<std::string>& classes);

// The row whose application owns a window with this class name and process; none when no row's
// does. `process` is the owner's listing when it is known.
const Client* client_for_window(const std::string& app_class, const ProcessInfo* process,
                                const Settings& settings);

}  // namespace dure
