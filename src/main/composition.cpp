#include "main/composition.h"

#include "account/api.h"
#include "account/public_docs.h"
#include "account/session.h"
#include "clients/connect.h"
#include "clients/official_switch.h"
#include "main/balance_display.h"
#include "main/windows.h"

namespace dure {

void install_all_commands(Dispatcher& dispatcher) { dispatcher.install_all(); }

void connect_features(App& app) {
  model_facts_source() = [](App& a) { return fetch_pricing(a.settings); };
  official_check_client() = [] { return shared_agent(); };
  app.balance_changed.listen([&app](const std::string& balance, bool low) {
    // A balance read just before a sign-out must not bring the old account back into the menu.
    if (session_token(app)) update_balance_display(app, balance, low);
  });
  app.signed_in.listen([&app] { show_main_window(app); });
  app.main_window_wanted.listen([&app] { show_main_window(app); });
  app.signed_out.listen([&app](bool refused) {
    clear_balance_display(app);
    // The page that shows the account reads it again and meets the login-expired text.
    if (refused) app.shell.emit("signed-out", Json(std::string(EXPIRED)));
  });
}

}  // namespace dure
