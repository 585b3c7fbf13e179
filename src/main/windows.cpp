#include "main/windows.h"

#include "pet/pet_windows.h"
#include "platform/url.h"

namespace dure {

void show_main_window(App& app) {
  Shell& shell = app.shell;
  if (shell.window_exists(kMainWindow)) {
    shell.unminimize_window(kMainWindow);
    shell.show_window(kMainWindow);
    shell.focus_window(kMainWindow);
    emit_shown(app, true);
  }
  show_pet(app, false);
}

void emit_shown(App& app, bool shown) { app.shell.emit("shown", shown); }

void on_window_event(App& app, const std::string& window, const WindowEvent& event) {
  using K = WindowEvent::Kind;
  // Each page draws only while its window can be seen.
  if (event.kind == K::Seen) {
    app.shell.emit_to(window, "seen", event.seen);
    return;
  }
  if (window == kPetChatWindow) {
    if (event.kind == K::FocusLost) hide_pet_chat(app);
    return;
  }
  if (window != kMainWindow) return;
  switch (event.kind) {
    case K::FocusGained:
      show_pet(app, false);
      break;
    case K::FocusLost:
      if (app.shell.is_window_minimized(kMainWindow).value_or(false)) show_pet(app, true);
      break;
    case K::CloseRequested:
      // The shell keeps the window; closing it only hides it.
      app.shell.hide_window(kMainWindow);
      emit_shown(app, false);
      show_pet(app, true);
      break;
    case K::Resized:
      emit_shown(app, event.width != 0);
      if (event.width == 0) show_pet(app, true);
      break;
    default:
      break;
  }
}

void handle_deep_link(App& app, const std::vector<std::string>& urls) {
  // Setup links carry full API keys: they are never written to any log.
  for (const auto& url : urls) {
    std::string link;
    if (url_scheme(url, &link) != kUrlScheme) continue;
    app.link.set({link});
    app.shell.emit("link", nullptr);
    show_main_window(app);
    return;
  }
}

void on_run_event(App& app, RunEvent event) {
  if (event == RunEvent::Reopen) show_main_window(app);
}

}  // namespace dure
