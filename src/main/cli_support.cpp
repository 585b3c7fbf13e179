#include "main/cli_support.h"

#include "clients/markers.h"
#include "clients/writers/claude_code.h"
#include "main/startup.h"

namespace dure {

void prepare_cli_app(App& app) {
  set_marker_api_origin(api_origin_of(app.settings));
  set_claude_desktop_probe(claude_desktop_probe(app.settings));
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return;
  load_image_tool_switch(*dir.path);
  load_session(app);
}

}  // namespace dure
