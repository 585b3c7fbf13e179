#include "main/shell_commands.h"

#include <utility>

#include "account/login_page.h"
#include "clients/official_providers.h"
#include "main/restart.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/crypto.h"

namespace dure {

namespace {

Status open_in_browser(App& app, const std::string& url) {
  ShellResult r = app.shell.open_url(url);
  if (!r.ok) return Status::fail(r.error);
  return {};
}

Status login_again(App& app) {
  auto page = login_page().get();
  if (!page) return Status::fail("授权页已经过期了，点「登录」重新开");
  if (auto opened = open_in_browser(app, *page); !opened)
    return Status::fail("打不开浏览器：" + opened.error());
  return {};
}

Status official_console(App& app, const std::string& id) {
  const OfficialProvider* provider = find_official_provider(id);
  if (!provider) return Status::fail("没有这家");
  return open_in_browser(app, provider->console);
}

}  // namespace

void watch_balance(App& app) {
  int64_t now = clock().unix_seconds();
  if (now < 0) now = 0;
  app.hot.store(static_cast<uint64_t>(now) + 600);
}

Status open_page(App& app, const std::string& name) {
  static const std::pair<const char*, const char*> kPages[] = {
      {"keys", "/keys"}, {"logs", "/usage-logs"}, {"sign-up", "/sign-up"}, {"wallet", "/wallet"}};
  const char* path = nullptr;
  for (const auto& [page, p] : kPages)
    if (name == page) path = p;
  if (!path) return Status::fail("没有这个页面");
  // The close watch starts before the browser opens and stays even when it fails to.
  if (name == "wallet") watch_balance(app);
  return open_in_browser(app, app.settings.website_origin + path);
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

namespace {
using K = CommandKind;
using A = ArgType;

const CommandSet kShellCommands{
    {{"copy", K::Sync, {{"text", A::Text}}},
     [](CommandCall& c) { return reply_of(copy_to_clipboard(c.text("text"))); }},
    // The picture on the clipboard as a PNG data URL, or null: the web view's paste event carries
    // no picture under WebKitGTK, so the help chat asks here.
    {{"clipboard_image", K::Async, {}},
     [](CommandCall& c) {
       auto png = c.app.shell.clipboard_png();
       if (!png) return Reply::fail(png.error());
       if (!*png) return Reply::of(nullptr);
       return Reply::of("data:image/png;base64," + base64_standard(**png));
     }},
    {{"cursor", K::Sync, {}},
     [](CommandCall& c) {
       auto p = cursor_in_window(c.app, c.window);
       return Reply::of(p ? Json::array({p->x, p->y}) : Json(nullptr));
     }},
    {{"open_page", K::Sync, {{"name", A::Text}}},
     [](CommandCall& c) { return reply_of(open_page(c.app, c.text("name"))); }},
    {{"watch_balance", K::Sync, {}},
     [](CommandCall& c) {
       watch_balance(c.app);
       return Reply::of(nullptr);
     }},
    {{"login_again", K::Sync, {}}, [](CommandCall& c) { return reply_of(login_again(c.app)); }},
    {{"official_console", K::Sync, {{"id", A::Text}}},
     [](CommandCall& c) { return reply_of(official_console(c.app, c.text("id"))); }},
    // The version of the update this process has installed; null until the updater installs one.
    {{"updated", K::Sync, {}},
     [](CommandCall& c) {
       auto version = c.app.updated.get();
       return Reply::of(version ? Json(*version) : Json(nullptr));
     }},
    // Starts the new version; on success this process ends before the answer.
    {{"restart", K::Sync, {}}, [](CommandCall& c) { return reply_of(restart_app(c.app)); }},
};

}  // namespace

void install_shell_commands(Dispatcher& dispatcher) { kShellCommands.install(dispatcher); }

}  // namespace dure
