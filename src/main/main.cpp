// The desktop app: builds the context, the state and the dispatcher, then hands the main thread
// to the GTK shell's loop.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/app_config.h"
#include "core/grants.h"
#include "main/composition.h"
#include "main/startup.h"
#include "platform/desktop_apps.h"
#include "platform/executable.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/settings.h"

namespace {

// Runs fn on a thread with the given stack size and waits for it.
bool run_with_stack(size_t stack, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack);
  pthread_t thread;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  return pthread_join(thread, nullptr) == 0;
}

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads may still run: no static destructors.
  std::_Exit(code);
}

// A window with an outside page for the real-app tests (only with automation switched on).
void open_test_outside_page(dure::Shell& shell) {
  const char* url = std::getenv("DURE_AUTOMATION_PAY_URL");
  if (!url || !*url) return;
  dure::WindowSpec pay;
  pay.label = "pay";
  pay.page = url;
  pay.outside_page = true;
  pay.title = "充值";
  pay.width = 480;
  pay.height = 640;
  pay.visible = true;
  shell.create_window(pay);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  dure::remember_executable_path();
  dure::Settings settings = dure::Settings::from_environment();
#ifdef DURE_TEST_APP_UPDATE_PUBKEY
  // The real-app update test's own build of the program, never shipped: it checks updates
  // against the tests' key.
  settings.update_pubkey = DURE_TEST_APP_UPDATE_PUBKEY;
#endif
  std::vector<std::string> args(argv + 1, argv + argc);

  std::optional<dure::AppContext> context;
  if (!run_with_stack(8u << 20, [&] { context.emplace(dure::generated_context(settings)); }) ||
      !context) {
    std::fprintf(stderr, "DUre启动失败: the application context could not be built\n");
    finish(1);
  }

  dure::GtkShell shell(settings, context->assets, dure::page_access(), args,
                       dure::executable_path());
  switch (shell.claim_instance()) {
    case dure::SingleInstance::Role::HandedOver:
      finish(0);
    case dure::SingleInstance::Role::Failed:
      std::fprintf(stderr, "DUre: running without the single-instance check\n");
      break;
    case dure::SingleInstance::Role::Primary:
      break;
  }
  dure::begin_session_lookup(settings);
  if (auto started = shell.start(); !started) {
    std::fprintf(stderr, "DUre启动失败: %s\n", started.error().c_str());
    finish(1);
  }

  // Launches and running checks go through the desktop this shell runs on.
  dure::set_desktop_apps(&shell.desktop_apps());
  dure::App app(shell, settings, args);
  dure::Dispatcher dispatcher(app);
  dure::install_all_commands(dispatcher);
  dure::connect_features(app);
  shell.set_handlers(dure::make_shell_handlers(app, dispatcher));

  auto ran = shell.run(
      context->config.main_window, [&] { return dure::setup_first_page(app); },
      [&] {
        if (auto rest = dure::setup_rest(app); !rest) {
          std::fprintf(stderr, "DUre启动失败: %s\n", rest.error().c_str());
          finish(1);
        }
        if (settings.automation) open_test_outside_page(shell);
      });
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().c_str());
  finish(ran ? 0 : 1);
}
