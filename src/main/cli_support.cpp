#include "main/cli_support.h"

#include "main/startup.h"

namespace dure {

void prepare_cli_app(App& app) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return;
  load_image_tool_switch(*dir.path);
  load_session(app);
}

}  // namespace dure
