#pragma once
#include <functional>

#include "core/app.h"
#include "platform/headless/headless_shell.h"

namespace dure {

// Prepares an App for one command run by dure-cli: the state a started helper would hold
// (the stored login, the image-tool switch), without windows, menus or background threads.
void prepare_cli_app(App& app);

// For the tools that run one part of the helper and print what it sends: an App on the headless
// shell with the settings of the environment, prepared as above, whose every event goes to
// `print` and is not kept. It lives until the process ends (threads may use it at exit).
App& printing_app(std::function<void(const HeadlessShell::Emitted&)> print);

}  // namespace dure
