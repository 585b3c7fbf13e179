#include "main/windows.h"

#include "pet/pet_windows.h"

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

namespace {

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> url_scheme(const std::string& url, std::string* normalized) {
  // As a URL parser does: drop leading and trailing C0 controls and spaces, and every tab and
  // line break inside.
  size_t b = 0, e = url.size();
  while (b < e && is_c0_or_space(static_cast<unsigned char>(url[b]))) ++b;
  while (e > b && is_c0_or_space(static_cast<unsigned char>(url[e - 1]))) --e;
  std::string text;
  text.reserve(e - b);
  for (size_t i = b; i < e; ++i)
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') text.push_back(url[i]);

  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  std::string scheme;
  for (size_t k = 0; k < i; ++k) scheme.push_back(lower(text[k]));
  if (normalized) *normalized = scheme + text.substr(i);
  return scheme;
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
