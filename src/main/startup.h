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

// The setup step: resolves the app data directory, switches launch at login on the first time,
// reads the image-tool switch, builds the status-bar menu, creates the pet's windows, shows the
// main window (or only the pet with "--hidden"), loads the stored login, starts the background
// threads and takes the URLs the helper was opened with. Fails with the text that ends start-up.
Status setup_app(App& app);
Status setup_app(App& app, const std::vector<BackgroundThread>& threads);

// What the shell calls back: commands, window events, menu events, notification clicks, deep
// links and the re-open of the application.
ShellHandlers make_shell_handlers(App& app, Dispatcher& dispatcher);

// The state a started helper reads: the image-tool switch from the marker "image-off" in the app
// data directory, and the stored login from the login store.
void load_image_tool_switch(const std::filesystem::path& data_dir);
void load_session(App& app);

}  // namespace dure
