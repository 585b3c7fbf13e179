#pragma once
#include "core/dispatcher.h"

namespace dure {

// Installs login, logout, account, refresh_balance, tokens, token_save, token_status,
// token_delete, token_copy, create, groups, choose and health.
void install_account_commands(Dispatcher& dispatcher);

}  // namespace dure
