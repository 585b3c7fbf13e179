#pragma once
// The application shell's own commands.
#include <optional>
#include <string>

#include "core/dispatcher.h"

namespace dure {

// Installs copy, clipboard_image, cursor, open_page, watch_balance, login_again,
// official_console, updated and restart.
void install_shell_commands(Dispatcher& dispatcher);

// Opens a page of the service's website ("keys", "logs", "sign-up", "wallet") in the browser.
// The wallet page also starts the close watch of the balance, even when the browser fails.
Status open_page(App& app, const std::string& name);

// Watch the balance closely for the next ten minutes.
void watch_balance(App& app);

// The pointer's position in the window's content area, in logical units; none when a reading
// fails.
std::optional<Point> cursor_in_window(App& app, const std::string& window);

}  // namespace dure
