/*
 * Sets up an App without a desktop for command-line tools, with events handed to a callback as
 * they are emitted.
 */
#include "main/cli_support.h"

#include "core/app_config.h"
#include "main/startup.h"
#include "platform/settings.h"

namespace dure {

void prepare_cli_app(App& app) {
  auto dir = app_data_dir(app.settings);
  // Without a data directory the App is left as constructed, and no error is reported.
  if (!dir.path) return;
  load_image_tool_switch(*dir.path);
  load_session(app);
}

App& printing_app(std::function<void(const HeadlessShell::Emitted&)> print) {
  Settings settings = Settings::from_environment();
  // Never freed: the shell keeps a pointer to these assets.
  auto* context = new AppContext(generated_context(settings));
  auto* shell = new HeadlessShell(&context->assets);
  shell->create_window({.label = "main", .page = "index.html"});
  shell->set_event_sink([shell, print = std::move(print)](const HeadlessShell::Emitted& e) {
    print(e);
    // Printed is enough: a long run must not keep every event in memory.
    shell->clear_records();
  });
  auto* app = new App(*shell, settings);
  prepare_cli_app(*app);
  return *app;
}

}  // namespace dure
