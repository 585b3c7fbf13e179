// TEMPORARY stand-in for the setup step and the shell handlers, so the desktop app starts and
// its pages reach the dispatcher until the real start-up lands. Replace this file whole.
#include "main/startup.h"

#include <filesystem>
#include <fstream>

namespace dure {

namespace {

void show_main(App& app) {
  app.shell.unminimize_window("main");
  app.shell.show_window("main");
  app.shell.focus_window("main");
  app.shell.emit("shown", true);
}

void take_links(App& app, const std::vector<std::string>& urls) {
  for (const auto& u : urls) {
    if (u.rfind("brastonvik:", 0) != 0) continue;
    app.link.set({u});
    app.shell.emit("link", nullptr);
    show_main(app);
    return;
  }
}

// Stand-in bodies of image_on and set_image for builds without the shell commands.
void install_missing_image_switch(Dispatcher& d) {
  if (!d.has_body("image_on"))
    d.install("image_on", [](CommandCall&) { return Reply::of(image_tool_switch().load()); });
  if (!d.has_body("set_image"))
    d.install("set_image", [](CommandCall& c) {
      auto dir = app_data_dir(c.app.settings);
      if (!dir.path) return Reply::fail(dir.error);
      std::error_code ec;
      auto marker = *dir.path / "image-off";
      if (c.flag("on")) {
        std::filesystem::remove(marker, ec);
        image_tool_switch() = true;
        return Reply::of(nullptr);
      }
      std::filesystem::create_directories(*dir.path, ec);
      std::ofstream out(marker, std::ios::trunc);
      if (!out) return Reply::fail("写不了 image-off");
      image_tool_switch() = false;
      return Reply::of(nullptr);
    });
}

}  // namespace

std::optional<std::string> setup_app(App& app) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return dir.error;
  std::error_code ec;
  image_tool_switch() = !std::filesystem::exists(*dir.path / "image-off", ec);
  bool hidden = false;
  for (const auto& a : app.args) hidden = hidden || a == "--hidden";
  if (!hidden) show_main(app);
  take_links(app, app.shell.startup_urls());
  return std::nullopt;
}

ShellHandlers make_shell_handlers(App& app, Dispatcher& dispatcher) {
  install_missing_image_switch(dispatcher);
  ShellHandlers h;
  h.invoke = [&dispatcher](const std::string& window, const std::string& name, Json args,
                           Responder respond) {
    return dispatcher.invoke_handler(window, name, std::move(args), std::move(respond));
  };
  h.window_event = [&app](const std::string& window, const WindowEvent& e) {
    if (window == "main" && e.kind == WindowEvent::Kind::CloseRequested) {
      app.shell.hide_window("main");
      app.shell.emit("shown", false);
    }
  };
  h.menu_event = [&app](const std::string& id) {
    if (id == "quit") app.shell.exit_process(0);
    if (id == "open") show_main(app);
  };
  h.notification_action = [](const std::string&) {};
  h.deep_links = [&app](const std::vector<std::string>& urls) { take_links(app, urls); };
  h.reopen = [&app] { show_main(app); };
  return h;
}

}  // namespace dure
