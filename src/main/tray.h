#pragma once
// The status-bar icon and its menu, and what the menu items and notification clicks do.
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace dure {

// The menu as built at start, in display order. The check marks follow launch at login and the
// pet switch as they are now.
std::vector<MenuItem> build_tray_menu(App& app);

// Builds the icon (tooltip "DUre") with the menu and registers Tray. Fails with the shell's error.
Status create_tray(App& app);

// The handler of every menu event: the status-bar menu and the pet's own menu.
void on_tray_menu_event(App& app, const std::string& id);

// A click on one of the helper's notifications.
void on_notification_action(App& app, const std::string& action);

}  // namespace dure
