#pragma once
#include "core/dispatcher.h"

namespace dure {

// Installs login, logout, account, refresh_balance, tokens, token_save, token_status,
// token_delete, token_copy, create, groups, choose, health, topup_info, redeem, checkin_status,
// checkin and chat.
void install_account_commands(Dispatcher& dispatcher);

}  // namespace dure
