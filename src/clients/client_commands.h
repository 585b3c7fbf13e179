#pragma once
// The client commands of the main page: clients, download, launch, running, restore, uninstall,
// preview, copy_key and apply.
#include <cstdint>
#include <string>

#include "core/dispatcher.h"
#include "platform/result.h"

namespace dure {

void install_client_commands(Dispatcher& dispatcher);

// The clients list: every row in catalogue order (DeepSeek Harness only when installed) with its
// installed state, masked keys, model count and usage score.
Result<Json> list_clients(App& app);
// Moves a desktop client the user installed to the desktop's trash, or says how the package
// manager removes it; answers the message to show.
Result<std::string> uninstall_client(App& app, const std::string& id);
// The pending setup as the confirm view shows it; null when nothing is pending.
Result<Json> preview(App& app);
// Puts the full key of one pending key set on the clipboard.
Status copy_key(App& app, uint64_t set);

}  // namespace dure
