#pragma once
// The main window and the desktop pet kept in step, the window events of every window, the
// re-open of the application, and the setup links handed over through the URL scheme.
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace dure {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kUrlScheme = "brastonvik";

// Brings "main" to the front (un-minimize, show, focus), sends "shown" true, puts the pet in.
// May be called from any thread.
void show_main_window(App& app);

// Sends "shown" with the flag to every window.
void emit_shown(App& app, bool shown);

// The handler of every window's events.
void on_window_event(App& app, const std::string& window, const WindowEvent& event);

// Takes the first URL of the helper's scheme as the one pending setup link, tells the pages and
// shows the main window. URLs of other schemes are ignored.
void handle_deep_link(App& app, const std::vector<std::string>& urls);

enum class RunEvent { Reopen, Other };
// A run event of the shell: the re-open of the application shows the main window.
void on_run_event(App& app, RunEvent event);

}  // namespace dure
