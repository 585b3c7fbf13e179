#pragma once
// Restarting the helper after an installed update: the executable path saved at start-up (the
// bundle's new executable after the swap) is started anew and this process ends.
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"

namespace dure {

// Releases the hand-over socket (so the new process becomes the running instance), starts the
// executable with no arguments and this process's standard streams, and ends this process with
// code 0. When it cannot be started the socket is taken back and the answer is
// "新版本打不开：{}" with the system's error text; with no saved path, the system's text alone.
std::optional<std::string> restart_app(App& app);
std::optional<std::string> restart_app(App& app, const std::filesystem::path& executable);

}  // namespace dure
