#include "main/cli_support.h"

#include <filesystem>

#include "account/session.h"

namespace dure {

void prepare_cli_app(App& app) {
  auto dir = app_data_dir(app.settings);
  if (dir.path) {
    std::error_code ec;
    image_tool_switch().store(!std::filesystem::exists(*dir.path / "image-off", ec));
  }
  app.session.set(load_stored_login(app.settings));
}

}  // namespace dure
