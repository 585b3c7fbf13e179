#pragma once
// Where the helper runs from, and the move into the applications folder. A copy started from a
// mounted volume (under the volumes folder: removable media, /media by default) or a translocated
// path is offered the move; it also keeps away from launch at login and from the self-update.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace dure {

// The bundle above the executable (see bundle_above) when its path begins with the volumes folder
// or holds "/AppTranslocation/" (both case-sensitive), else none.
std::optional<std::filesystem::path> translocated_bundle_at(
    const std::filesystem::path& executable, const std::filesystem::path& volumes_dir);
// The same for the running executable and the configured volumes folder.
std::optional<std::filesystem::path> translocated_bundle(App& app);

// Starts move_to_applications on a thread of its own when translocated_bundle finds a bundle.
void offer_move_if_translocated(App& app);

// Offers the move, and when the user agrees copies the bundle into the first applications folder
// that takes it (the system one, then the home folder's), checks the copy against the original,
// stops an older copy that runs from there, swaps the copy in, lists it among the desktop's
// applications and hands over to the relaunch script; then the process ends with code 0. Any
// failure is shown in a dialog and the helper goes on running from here.
void move_to_applications(App& app, const std::filesystem::path& bundle);

// The program ran and ended with success; its output is dropped.
bool run_command_ok(const std::vector<std::string>& argv);

// "旧版本挪不开：{}" with the system's error text.
std::string move_aside_error(const std::string& system_error);

// The extended regular expression that matches only command lines starting with the executable:
// "^", the path with \ . ^ $ | ? * + ( ) [ ] { } escaped, then "( |$)".
std::string pkill_pattern(const std::filesystem::path& executable);

// The relaunch script, run by /bin/sh with $1 = the old process id and $2 = the new copy's
// executable: waits until the old process has ended, then becomes the new executable. The volume
// it came from stays mounted: it is the user's medium, not an image the helper mounted.
extern const char* const kRelaunchScript;

// The rename of the swap-in step, replaceable by tests (it cannot be made to fail otherwise).
using RenameFn = std::function<int(const std::filesystem::path&, const std::filesystem::path&)>;
void set_move_rename(RenameFn rename);

}  // namespace dure
