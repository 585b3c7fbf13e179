#pragma once
// Presenting a fresh balance: the status-bar menu item, the icon's title and tooltip, the low
// flag with its one notification per turn to low. It listens to the account's balance news.
#include <string>

#include "core/app.h"

namespace dure {

// Never fails; every failure inside is ignored.
void update_balance_display(App& app, const std::string& balance, bool low);
// After a sign-out: the menu item back to "余额 —", no icon title, the plain tooltip, and the
// low flag cleared so the next account's low balance notifies again.
void clear_balance_display(App& app);
// Shows one notification; the body of the detached thread update_balance_display starts.
void notification_thread(App& app, const std::string& title, const std::string& body);

}  // namespace dure
