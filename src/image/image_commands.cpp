#include "image/image_commands.h"

#include <filesystem>
#include <optional>
#include <string>

#include "activity/endpoint.h"
#include "image/generate.h"
#include "image/mcp_handler.h"

namespace dure {

Status set_image(App& app, bool on) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return Status::fail(dir.error);
  auto marker = *dir.path / "image-off";
  if (on) {
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    image_tool_switch().store(true);
    return {};
  }
  // On a first run from a disk image the directory does not exist yet: write_marker makes it.
  if (auto written = write_marker(*dir.path, "image-off"); !written) return written;
  image_tool_switch().store(false);
  return {};
}

namespace {

// The handler of "/mcp": the protocol handler with the helper's switch and generation.
std::optional<Json> answer_mcp(App& app, const std::string& body,
                               const std::optional<std::string>& token) {
  McpServices services{app.settings};
  services.tool_switch = &image_tool_switch();
  services.generate = [&app](const Json& arguments, const std::string& login) {
    return run_generate_image(app.settings, arguments, login);
  };
  return handle_mcp_request(body, token, services);
}

const CommandSet kImageCommands{
    {{"image_on", CommandKind::Sync, {}},
     [](CommandCall&) { return Reply::of(image_tool_switch().load()); }},
    {{"set_image", CommandKind::Sync, {{"on", ArgType::Bool}}},
     [](CommandCall& c) { return reply_of(set_image(c.app, c.flag("on"))); }},
};

// A generation holds its connection for minutes; the reply may take its time to go out.
const RegisteredRoute kMcpRoute({"/mcp", std::chrono::seconds(30), answer_mcp});

}  // namespace

void install_image_commands(Dispatcher& dispatcher) { kImageCommands.install(dispatcher); }

}  // namespace dure
