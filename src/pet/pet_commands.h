#pragma once
// The commands of the pet page and the bubble page: open the main window, the pet's menu, where
// the pet came out, the bubble, click-through, rejoining the current desktop, moving the pet and
// the window scan. All run on the main thread.
#include <optional>
#include <string>

#include "core/dispatcher.h"

namespace dure {

// pet_open tells App::main_window_wanted; the shell shows the main window (and puts the pet in).
void install_pet_commands(Dispatcher& dispatcher);

// The bodies, for the shell's own callers and tests.
void pet_chat(App& app);
std::optional<std::string> pet_menu(App& app);
void pet_place(App& app, double x, double y, std::optional<int64_t> above);
void pet_rejoin(App& app);
// From now on the pet page gets "pet-windows" after the on-screen windows may have changed;
// false when the window server tells nothing of the kind.
bool pet_watch(App& app);

}  // namespace dure
