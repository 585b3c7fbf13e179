#pragma once
// Where the helper runs from. A copy started from a mounted disk image or a translocated path is
// offered the move into the applications folder and keeps away from launch at login.
#include <filesystem>
#include <optional>

#include "core/app.h"

namespace dure {

// The bundle path when the helper runs from a mounted volume or a translocated path, else none.
std::optional<std::filesystem::path> translocated_bundle(App& app);

// Starts the move into the applications folder when translocated_bundle finds a bundle.
void offer_move_if_translocated(App& app);

}  // namespace dure
