#pragma once
// Start-up of the helper on the UI thread, once the shell has created the main window hidden,
// and the handlers the shell calls back.
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"

namespace dure {

// A long-running thread of the helper: started detached at start-up, never joined or stopped.
struct BackgroundThread {
  const char* name;
  void (*body)(App& app);  // null while the code that runs it is not in this build
};

// The long-running threads in the order they start: the background worker, the local endpoint
// listener, the start-up repair pass and the activity poller.
const std::vector<BackgroundThread>& background_threads();

// Start-up in two steps. setup_first_page, before the main loop, does what the first page needs:
// resolves the app data directory, reads the image-tool switch, takes the stored login, shows
// the main window (or, with "--hidden", makes the pet's windows and puts only the pet out) and
// takes the URLs the helper was opened with. setup_rest, from the main loop once the first page
// was asked for, switches launch at login on the first time, builds the status-bar menu, makes
// the pet's windows (when not made yet), offers the move into Applications and starts the
// background threads. setup_app runs both. Each fails with the text that ends start-up.
Status setup_first_page(App& app);
Status setup_rest(App& app);
Status setup_rest(App& app, const std::vector<BackgroundThread>& threads);
Status setup_app(App& app, const std::vector<BackgroundThread>& threads);

// Looks the stored login up on a thread of its own (the keyring answers over D-Bus), so that it
// runs while the display and the web engine start; setup_first_page takes the answer.
void begin_session_lookup(const Settings& settings);

// What the shell calls back: commands, window events, menu events, notification clicks, deep
// links and the re-open of the application.
ShellHandlers make_shell_handlers(App& app, Dispatcher& dispatcher);

// The state a started helper reads: the image-tool switch from the marker "image-off" in the app
// data directory, and the stored login from the login store.
void load_image_tool_switch(const std::filesystem::path& data_dir);
void load_session(App& app);

}  // namespace dure
