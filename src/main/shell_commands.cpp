#include "main/shell_commands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "account/login_page.h"
#include "clients/official_providers.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace dure {

namespace {

Reply null_or_error(const std::optional<std::string>& error) {
  return error ? Reply::fail(*error) : Reply::of(nullptr);
}

std::optional<std::string> open_in_browser(App& app, const std::string& url) {
  ShellResult r = app.shell.open_url(url);
  if (!r.ok) return r.error;
  return std::nullopt;
}

std::optional<std::string> login_again(App& app) {
  auto page = login_page().get();
  if (!page) return "授权页已经过期了，点「登录」重新开";
  if (auto error = open_in_browser(app, *page)) return "打不开浏览器：" + *error;
  return std::nullopt;
}

std::optional<std::string> official_console(App& app, const std::string& id) {
  const OfficialProvider* provider = find_official_provider(id);
  if (!provider) return "没有这家";
  return open_in_browser(app, provider->console);
}

bool executable_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::filesystem::path dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = dir / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// "pbcopy" first; a Linux desktop has none, so its own clipboard tools stand in when present.
std::vector<std::string> clipboard_tool() {
  if (executable_on_path("pbcopy")) return {"pbcopy"};
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && executable_on_path("wl-copy")) return {"wl-copy"};
  if (executable_on_path("xclip")) return {"xclip", "-selection", "clipboard"};
  if (executable_on_path("xsel")) return {"xsel", "--clipboard", "--input"};
  return {"pbcopy"};
}

}  // namespace

void watch_balance(App& app) {
  int64_t now = clock().unix_seconds();
  if (now < 0) now = 0;
  app.hot.store(static_cast<uint64_t>(now) + 600);
}

std::optional<std::string> open_page(App& app, const std::string& name) {
  static const std::pair<const char*, const char*> kPages[] = {
      {"keys", "/keys"}, {"logs", "/usage-logs"}, {"sign-up", "/sign-up"}, {"wallet", "/wallet"}};
  const char* path = nullptr;
  for (const auto& [page, p] : kPages)
    if (name == page) path = p;
  if (!path) return "没有这个页面";
  // The close watch starts before the browser opens and stays even when it fails to.
  if (name == "wallet") watch_balance(app);
  return open_in_browser(app, app.settings.website_origin + path);
}

std::optional<std::string> set_image(App& app, bool on) {
  auto dir = app_data_dir(app.settings);
  if (!dir.path) return dir.error;
  auto marker = *dir.path / "image-off";
  if (on) {
    std::error_code ec;
    std::filesystem::remove(marker, ec);
    image_tool_switch().store(true);
    return std::nullopt;
  }
  // On a first run from a disk image the directory does not exist yet: write_marker makes it.
  if (auto error = write_marker(*dir.path, "image-off")) return error;
  image_tool_switch().store(false);
  return std::nullopt;
}

std::optional<Point> cursor_in_window(App& app, const std::string& window) {
  Shell& shell = app.shell;
  auto s = shell.window_scale(window);
  auto c = shell.cursor_position();
  std::optional<double> p;
  for (const auto& m : shell.monitors())
    if (m.primary) p = m.scale;
  auto w = shell.window_inner_position(window);
  if (!s || !c || !p || !w || *s <= 0 || *p <= 0) return std::nullopt;
  return Point{(c->x / *p * *s - w->x) / *s, (c->y / *p * *s - w->y) / *s};
}

std::optional<std::string> copy_to_clipboard(const std::string& text) {
  ProcessSpec spec;
  spec.argv = clipboard_tool();
  spec.env = {{"LC_ALL", "en_US.UTF-8"}};
  spec.input = text;
  spec.capture_stdout = false;
  spec.capture_stderr = false;
  spec.timeout = std::chrono::seconds(10);
  // The runner waits for the child in every case, a failed write included: no zombie is left.
  ProcessResult r = run_process(spec);
  if (!r.started) return "复制不了：" + r.start_error;
  if (!r.write_error.empty()) return r.write_error;
  if (!r.success()) return "复制不了";
  return std::nullopt;
}

void install_shell_commands(Dispatcher& d) {
  d.install("copy",
            [](CommandCall& c) { return null_or_error(copy_to_clipboard(c.text("text"))); });
  d.install("cursor", [](CommandCall& c) {
    auto p = cursor_in_window(c.app, c.window);
    return Reply::of(p ? Json::array({p->x, p->y}) : Json(nullptr));
  });
  d.install("image_on", [](CommandCall&) { return Reply::of(image_tool_switch().load()); });
  d.install("set_image",
            [](CommandCall& c) { return null_or_error(set_image(c.app, c.flag("on"))); });
  d.install("open_page",
            [](CommandCall& c) { return null_or_error(open_page(c.app, c.text("name"))); });
  d.install("watch_balance", [](CommandCall& c) {
    watch_balance(c.app);
    return Reply::of(nullptr);
  });
  d.install("login_again", [](CommandCall& c) { return null_or_error(login_again(c.app)); });
  d.install("official_console",
            [](CommandCall& c) { return null_or_error(official_console(c.app, c.text("id"))); });
  // The version of the update this process has installed; null until the updater installs one.
  d.install("updated", [](CommandCall& c) {
    auto version = c.app.updated.get();
    return Reply::of(version ? Json(*version) : Json(nullptr));
  });
}

}  // namespace dure
