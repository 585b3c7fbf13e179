#pragma once
// Restarting the helper after an installed update: the executable path saved at start-up (the
// bundle's new executable after the swap) is started anew and this process ends.
#include <filesystem>
#include <string>

#include "core/app.h"
#include "platform/result.h"

namespace dure {

// Releases the hand-over socket (so the new process becomes the running instance), starts the
// executable with no arguments and this process's standard streams, and ends this process with
// code 0. When it cannot be started the socket is taken back and it fails with
// "新版本打不开：{}" with the system's error text; with no saved path, the system's text alone.
Status restart_app(App& app);
Status restart_app(App& app, const std::filesystem::path& executable);

}  // namespace dure
