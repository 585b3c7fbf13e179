#include "platform/gtk/gtk_shell.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "core/version.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace dure {

GtkShell::Impl::Impl(const Settings& s, const PageSource& p, PageAccess access,
                     std::vector<std::string> a, std::filesystem::path e)
    : settings(s),
      pages(p),
      args(std::move(a)),
      executable(std::move(e)),
      instance(SingleInstance::runtime_dir(), std::string(kBundleId) + ".sock"),
      bridge(*this, std::move(access)) {}

void GtkShell::Impl::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

GtkShell::GtkShell(const Settings& settings, const PageSource& pages, PageAccess access,
                   std::vector<std::string> args, std::filesystem::path executable)
    : impl_(std::make_unique<Impl>(settings, pages, std::move(access), std::move(args),
                                   std::move(executable))) {
  impl_->main_thread = std::this_thread::get_id();
  // The environment is changed here, while the process has no other thread that could be reading
  // it. WebKit's system memory watch reads /proc and the cgroup files every one to five seconds
  // for as long as the app runs, also while nothing is shown. The app's pages are small; each web
  // process still checks its own footprint against its limit.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // Outside automation no view is painted with GL compositing (GtkShell::start), yet WebKit checks
  // at its first settings whether it could be: it makes a GL context in this process, which
  // without a GPU starts a software rasteriser with a thread per core that is never used.
  // Switched off, the check is skipped. WebKit reads the switch once, in this process only, so
  // start() takes it back after the settings are made: programs the app starts do not inherit it.
  impl_->skip_gl_check = !settings.automation && !g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (impl_->skip_gl_check) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
}

GtkShell::~GtkShell() = default;

SingleInstance::Role GtkShell::claim_instance() {
  return impl_->instance.acquire(url_arguments(impl_->args));
}

Status GtkShell::start() {
  Impl& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  g_set_prgname(kBundleId);
  g_set_application_name(kDisplayName);
  if (!gtk_init_check(nullptr, nullptr)) return Status::fail("cannot open the display");

  std::filesystem::path data = app_data_dir(s.settings).path.value_or(s.settings.home);
  std::string base = (data / "webkit").string();
  std::string cache =
      (SingleInstance::runtime_dir() / (std::string(kBundleId) + "-cache")).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Views painted without GL compositing load no GL driver into their web process (without a
  // GPU: a software rasteriser with a thread per core) and keep no layer buffers. WebKitGTK 2.50's
  // automation cannot take screenshots of them: under automation only the windows that ask for
  // it are painted so, outside it every view is.
  s.plain_settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(s.plain_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (s.skip_gl_check) g_unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  s.register_scheme();

  if (s.settings.automation) {
    // WebDriver drives the real windows: a new browsing context is the main window.
    webkit_web_context_set_automation_allowed(s.web_context, TRUE);
    g_signal_connect(
        s.web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer d) {
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, kDisplayName);
          webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d2) -> WebKitWebView* {
                             auto* self = static_cast<Impl*>(d2);
                             gtk::Window* w = self->find(self->main_label);
                             if (!w && !self->windows.empty())
                               w = self->windows.begin()->second.get();
                             return w ? w->view : nullptr;
                           }),
                           d);
        }),
        &s);
  }
  s.prepare_icon();
  return {};
}

void GtkShell::Impl::setup_rest_when_idle() {
  if (!setup_rest || setup_rest_due) return;
  setup_rest_due = true;
  g_idle_add(
      [](gpointer d) -> gboolean {
        static_cast<Impl*>(d)->run_setup_rest();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::Impl::run_setup_rest() {
  auto rest = std::move(setup_rest);
  setup_rest = nullptr;
  if (rest) rest();
}

Status GtkShell::run(const WindowSpec& main_window, const std::function<Status()>& first_page,
                     std::function<void()> rest) {
  impl_->main_label = main_window.label;
  if (auto r = create_window(main_window); !r.ok) return Status::fail(r.error);
  if (auto done = first_page(); !done) return done;
  Impl* s = impl_.get();
  s->setup_rest = std::move(rest);
  g_timeout_add_seconds(
      10,
      [](gpointer d) -> gboolean {
        static_cast<Impl*>(d)->run_setup_rest();
        return G_SOURCE_REMOVE;
      },
      s);
  s->instance.serve([s](std::vector<std::string> urls) {
    s->post([s, urls = std::move(urls)] {
      if (urls.empty()) {
        if (s->handlers.reopen) s->handlers.reopen();
      } else if (s->handlers.deep_links) {
        s->handlers.deep_links(urls);
      }
    });
  });
  gtk_main();
  return {};
}

void GtkShell::set_handlers(ShellHandlers handlers) {
  impl_->sync([&] {
    impl_->bridge.set_invoke(handlers.invoke);
    impl_->handlers = std::move(handlers);
  });
}

std::vector<std::string> GtkShell::startup_urls() { return url_arguments(impl_->args); }

void GtkShell::run_on_main(std::function<void()> fn) {
  if (impl_->on_main()) return fn();
  impl_->post(std::move(fn));
}

void GtkShell::release_instance() { impl_->instance.release(); }

bool GtkShell::reclaim_instance() { return impl_->instance.reclaim(); }

void GtkShell::exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace dure
