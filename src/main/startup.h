#pragma once
// The setup step and the shell's handlers of the desktop app.
#include <optional>
#include <string>

#include "main/app.h"
#include "main/dispatcher.h"
#include "platform/shell.h"

namespace dure {

// Runs once on the main thread after the main window exists (hidden) and before the loop serves
// any event. A failure text ends start-up.
std::optional<std::string> setup_app(App& app);

// What the shell calls back: page commands, window events, menus, notifications, deep links.
ShellHandlers make_shell_handlers(App& app, Dispatcher& dispatcher);

}  // namespace dure
