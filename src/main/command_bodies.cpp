#include "account/commands.h"
#include "clients/client_commands.h"
#include "main/dispatcher.h"
#include "main/shell_commands.h"

namespace dure {

// Each subsystem installs the bodies of the commands it owns. A command whose owner is not built
// yet has no body and answers with the not-found text.
void install_all_commands(Dispatcher& dispatcher) {
  install_shell_commands(dispatcher);
  install_account_commands(dispatcher);
  install_client_commands(dispatcher);
}

}  // namespace dure
