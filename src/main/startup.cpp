#include "main/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "account/session.h"
#include "activity/endpoint.h"
#include "activity/poller.h"
#include "clients/repair.h"
#include "main/move_to_applications.h"
#include "main/tray.h"
#include "main/windows.h"
#include "main/worker.h"
#include "pet/pet_windows.h"

namespace dure {

const std::vector<BackgroundThread>& background_threads() {
  static const auto* threads = new std::vector<BackgroundThread>{
      {"worker", [](App& a) { worker_loop(a); }},      // balance, running clients, self-update
      {"endpoint", [](App& a) { hook_listener(a); }},  // 127.0.0.1:41837
      {"repair", [](App& a) { repair_clients(a); }},   // once per start
      {"poller", [](App& a) { inflight_poller(a); }},  // the service's activity feed
  };
  return *threads;
}

void load_image_tool_switch(const std::filesystem::path& data_dir) {
  image_tool_switch().store(!marker_present(data_dir, "image-off"));
}

void load_session(App& app) {
  // The login store of these settings: the keyring when one answers (a "session" file from
  // before moves into it), else the file "session" in the app data directory.
  app.session.set(load_stored_login(app.settings));
}

namespace {

// Launch at login is switched on by the helper itself only once per user, at the first start;
// afterwards the user's own choice in the menu is kept.
void first_start_autostart(App& app, const std::filesystem::path& data_dir) {
  if (translocated_bundle(app)) return;
  if (!create_app_data_dir(data_dir)) return;
  int fd =
      ::open((data_dir / "autostart-set").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    app.shell.set_autostart(true);
    return;
  }
  // Asked again so that the registration follows a moved or updated program.
  if (app.shell.autostart_enabled().value_or(false)) app.shell.set_autostart(true);
}

void start_background_threads(App& app, const std::vector<BackgroundThread>& threads) {
  for (const auto& t : threads) {
    if (!t.body) continue;
    try {
      std::thread thread(t.body, std::ref(app));
      // Named, so a profile or a benchmark can tell the threads apart.
      pthread_setname_np(thread.native_handle(), t.name);
      thread.detach();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s thread did not start: %s\n", t.name, e.what());
      app.shell.exit_process(1);
    }
  }
}

bool hidden_start(const App& app) {
  return std::find(app.args.begin(), app.args.end(), "--hidden") != app.args.end();
}

void make_pet_windows(App& app) {
  // DURE_BENCH_NO_PET: for the memory benchmark only, a start without the pet's windows.
  if (std::getenv("DURE_BENCH_NO_PET")) return;
  if (auto error = create_pet_windows(app))
    std::fprintf(stderr, "pet: 窗口没建出来 %s\n", error->c_str());
}

// The stored login looked up ahead, on a thread of its own (begin_session_lookup).
std::optional<std::future<std::optional<std::string>>>& early_login() {
  static auto* f = new std::optional<std::future<std::optional<std::string>>>;
  return *f;
}

}  // namespace

void begin_session_lookup(const Settings& settings) {
  try {
    early_login() =
        std::async(std::launch::async, [settings] { return load_stored_login(settings); });
  } catch (const std::exception&) {
    early_login().reset();  // looked up in place by setup_first_page
  }
}

Status setup_first_page(App& app) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return Status::fail(dir.error);
  load_image_tool_switch(*dir.path);
  if (auto& early = early_login()) {
    app.session.set(early->get());
    early.reset();
  } else {
    load_session(app);
  }

  // Launched at login: only the pet comes out (nothing at all when it is switched off).
  if (hidden_start(app)) {
    make_pet_windows(app);
    show_pet(app, true);
  } else {
    show_main_window(app);
  }

  // Notification clicks and later deep links reach on_notification_action and handle_deep_link
  // through the handlers of make_shell_handlers; the shell delivers none before the loop runs.
  auto urls = app.shell.startup_urls();
  if (!urls.empty()) handle_deep_link(app, urls);
  return {};
}

Status setup_rest(App& app) { return setup_rest(app, background_threads()); }

Status setup_rest(App& app, const std::vector<BackgroundThread>& threads) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return Status::fail(dir.error);
  first_start_autostart(app, *dir.path);

  if (auto made = create_tray(app); !made) return made;

  if (!hidden_start(app)) {
    make_pet_windows(app);
    // In while the main window is in sight, out when it was closed in the meantime.
    show_pet(app, !app.shell.is_window_visible(kMainWindow).value_or(true));
  }

  offer_move_if_translocated(app);
  start_background_threads(app, threads);
  return {};
}

Status setup_app(App& app, const std::vector<BackgroundThread>& threads) {
  if (auto first = setup_first_page(app); !first) return first;
  return setup_rest(app, threads);
}

ShellHandlers make_shell_handlers(App& app, Dispatcher& dispatcher) {
  ShellHandlers h;
  h.invoke = [&dispatcher](const std::string& window, const std::string& name, Json args,
                           Responder respond) {
    return dispatcher.invoke_handler(window, name, std::move(args), std::move(respond));
  };
  h.window_event = [&app](const std::string& window, const WindowEvent& event) {
    on_window_event(app, window, event);
  };
  h.menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  h.notification_action = [&app](const std::string& action) {
    on_notification_action(app, action);
  };
  h.deep_links = [&app](const std::vector<std::string>& urls) { handle_deep_link(app, urls); };
  h.reopen = [&app] { on_run_event(app, RunEvent::Reopen); };
  return h;
}

}  // namespace dure
