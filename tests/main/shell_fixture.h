#pragma once
// A helper as the shell hands it to the setup step: a temporary HOME, the headless shell and the
// main window "main" created hidden. The process-wide pet and image-tool state start fresh.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/grants.h"
#include "pet/pet_windows.h"
#include "platform/headless/headless_shell.h"
#include "support/app_pages.h"
#include "support/test_env.h"

namespace dure::test {

struct ShellFixture {
  TempDir home;
  HeadlessShell shell{&app_pages(), page_access()};
  App app;
  std::filesystem::path data_dir;

  explicit ShellFixture(std::vector<std::string> args = {})
      : app(shell, settings_for(home.path()), std::move(args)) {
    data_dir = *app_data_dir(app.settings).path;
    WindowSpec main;
    main.label = "main";
    main.page = "index.html";
    main.title = "DUre";
    main.width = 440;
    main.height = 620;
    shell.create_window(main);
    pet_state().set({});
    pet_chat_state().bubble_open = false;
    image_tool_switch() = true;
  }

  void create_pet() { create_pet_windows(app); }

  bool visible(const std::string& label) const {
    auto w = shell.window(label);
    return w && w->visible;
  }

  // The events sent since the last clear, as "name payload" texts ("shown true", "link null").
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted())
      out.push_back((e.target.empty() ? "" : e.target + ":") + e.event + " " + e.payload.dump());
    return out;
  }
};

}  // namespace dure::test
