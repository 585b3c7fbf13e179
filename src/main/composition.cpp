#include "main/composition.h"

#include "account/api.h"
#include "account/commands.h"
#include "account/public_docs.h"
#include "account/session.h"
#include "clients/client_commands.h"
#include "clients/connect.h"
#include "clients/official_switch.h"
#include "main/balance_display.h"
#include "main/pay_window.h"
#include "main/shell_commands.h"
#include "main/windows.h"
#include "pet/pet_commands.h"

namespace dure {

// Each subsystem installs the bodies of the commands it owns. A command whose owner is not built
// yet has no body and answers with the not-found text.
void install_all_commands(Dispatcher& dispatcher) {
  install_shell_commands(dispatcher);
  install_topup_command(dispatcher);
  install_account_commands(dispatcher);
  install_client_commands(dispatcher);
  install_pet_commands(dispatcher, [](App& app) { show_main_window(app); });
}

void connect_features(App& app) {
  model_facts_source() = [](App& a) { return fetch_pricing(a.settings); };
  official_check_client() = [] { return shared_agent(); };
  app.balance_changed.listen([&app](const std::string& balance, bool low) {
    // A balance read just before a sign-out must not bring the old account back into the menu.
    if (session_token(app)) update_balance_display(app, balance, low);
  });
  app.signed_in.listen([&app] { show_main_window(app); });
  app.signed_out.listen([&app](bool refused) {
    clear_balance_display(app);
    // The page that shows the account reads it again and meets the login-expired text.
    if (refused) app.shell.emit("signed-out", Json(std::string(EXPIRED)));
  });
}

}  // namespace dure
