// The desktop services of the GTK shell: message dialogs, notifications, the opener, launch at
// login, monitors and the pointer.
#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/autostart_file.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace dure {

std::optional<int> GtkShell::message_dialog(const std::string& parent, DialogKind kind,
                                            const std::string& title, const std::string& text,
                                            const std::vector<std::string>& buttons) {
  return impl_->sync([&]() -> std::optional<int> {
    gtk::Window* over = impl_->find(parent);
    GtkWidget* d =
        gtk_message_dialog_new(over ? GTK_WINDOW(over->window) : nullptr, GTK_DIALOG_MODAL,
                               kind == DialogKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                               GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), kDisplayName);
    for (size_t i = 0; i < buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), static_cast<int>(i));
    gint answer = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    if (answer < 0 || answer >= static_cast<int>(buttons.size())) return std::nullopt;
    return answer;
  });
}

ShellResult GtkShell::notify(const std::string& title, const std::string& body) {
  return impl_->sync([&] {
    Impl& s = *impl_;
    if (!s.notify_ready) s.notify_ready = notify_init(kDisplayName);
    if (!s.notify_ready) return ShellResult::failure("notifications are not available");
    NotifyNotification* n = notify_notification_new(
        title.c_str(), body.c_str(), s.icon_file.empty() ? nullptr : s.icon_file.c_str());
    // A click on the notification is its "default" action: the handler sees it as "tap".
    notify_notification_add_action(
        n, "default", "打开",
        +[](NotifyNotification*, char*, gpointer d) {
          auto* self = static_cast<Impl*>(d);
          if (self->handlers.notification_action) self->handlers.notification_action("tap");
        },
        &s, nullptr);
    g_signal_connect(n, "closed",
                     G_CALLBACK(+[](NotifyNotification* note, gpointer) { g_object_unref(note); }),
                     nullptr);
    GError* err = nullptr;
    if (!notify_notification_show(n, &err)) {
      std::string text = err ? err->message : "notification failed";
      if (err) g_error_free(err);
      g_object_unref(n);
      return ShellResult::failure(text);
    }
    return ShellResult::success();
  });
}

ShellResult GtkShell::open_url(const std::string& url) {
  // The default handler through GIO; never a shell.
  return impl_->sync([&] {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string text = err ? err->message : "cannot open the address";
      if (err) g_error_free(err);
      return ShellResult::failure(text);
    }
    return ShellResult::success();
  });
}

namespace {

// One reading of the clipboard's picture: filled on the main thread by GTK's callbacks, waited
// for by the caller's thread. Shared, so a callback that comes after the caller gave up is safe.
struct ClipboardRead {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  Result<std::optional<std::string>> answer{std::nullopt};

  void finish(Result<std::optional<std::string>> a) {
    std::lock_guard<std::mutex> l(mu);
    if (done) return;
    answer = std::move(a);
    done = true;
    done_cv.notify_all();
  }
};

using ReadHandle = std::shared_ptr<ClipboardRead>;

void finish_with_bytes(const ReadHandle& read, const char* bytes, size_t size) {
  if (size > kClipboardPictureBytes) {
    read->finish(Result<std::optional<std::string>>::fail(kClipboardPictureTooBig));
  } else {
    read->finish(std::optional<std::string>(std::string(bytes, size)));
  }
}

// A picture in another format: encoded as PNG, refused when the encoding would be too large.
void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ReadHandle> read(static_cast<ReadHandle*>(data));
  if (!pixbuf) {
    (*read)->finish(Result<std::optional<std::string>>::fail(kClipboardPictureUnreadable));
    return;
  }
  // Four bytes a pixel before compression: a picture far beyond the limit is not encoded at all.
  const double raw = 4.0 * gdk_pixbuf_get_width(pixbuf) * gdk_pixbuf_get_height(pixbuf);
  if (raw > 8.0 * kClipboardPictureBytes) {
    (*read)->finish(Result<std::optional<std::string>>::fail(kClipboardPictureTooBig));
    return;
  }
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr)) {
    (*read)->finish(Result<std::optional<std::string>>::fail(kClipboardPictureUnreadable));
    return;
  }
  finish_with_bytes(*read, png, size);
  g_free(png);
}

void on_png(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<ReadHandle> read(static_cast<ReadHandle*>(data));
  const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
  if (length <= 0) {
    (*read)->finish(Result<std::optional<std::string>>::fail(kClipboardPictureUnreadable));
    return;
  }
  finish_with_bytes(*read, reinterpret_cast<const char*>(gtk_selection_data_get_data(selection)),
                    static_cast<size_t>(length));
}

// The clipboard's own PNG when it offers one (its bytes as they are), else any picture it holds.
void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
  std::unique_ptr<ReadHandle> read(static_cast<ReadHandle*>(data));
  const GdkAtom png = gdk_atom_intern_static_string("image/png");
  for (gint i = 0; targets && i < count; ++i) {
    if (targets[i] == png) {
      gtk_clipboard_request_contents(clipboard, png, on_png, read.release());
      return;
    }
  }
  if (targets && gtk_targets_include_image(targets, count, FALSE)) {
    gtk_clipboard_request_image(clipboard, on_image, read.release());
    return;
  }
  (*read)->finish(std::optional<std::string>());
}

}  // namespace

Result<std::optional<std::string>> GtkShell::clipboard_png() {
  // The answer comes through the main loop, which must not be the one waiting for it.
  if (impl_->on_main())
    return Result<std::optional<std::string>>::fail(kClipboardPictureUnreadable);
  auto read = std::make_shared<ClipboardRead>();
  impl_->post([read] {
    gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_targets,
                                  new ReadHandle(read));
  });
  // The clipboard's owner answers through the main loop; one that never does is given up on.
  std::unique_lock<std::mutex> l(read->mu);
  if (!read->done_cv.wait_for(l, std::chrono::seconds(10), [&] { return read->done; }))
    return Result<std::optional<std::string>>::fail(kClipboardPictureUnreadable);
  return read->answer;
}

std::optional<bool> GtkShell::autostart_enabled() {
  return autostart_enabled_at(autostart_file(impl_->settings));
}

ShellResult GtkShell::set_autostart(bool on) {
  return set_autostart_at(autostart_file(impl_->settings), on, impl_->executable, "--hidden");
}

namespace {

// Launches carry GDK's launch context (startup notification, the launch's timestamp and screen);
// GDK is only used on the main thread.
class GtkDesktopApps final : public LinuxDesktopApps {
 public:
  explicit GtkDesktopApps(GtkShell::Impl& s) : s_(s) {}

  Status launch(const DesktopEntry& entry) override {
    return s_.sync([&] {
      GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
      Status started = launch_with(entry, context);
      g_object_unref(context);
      return started;
    });
  }

  std::optional<std::vector<WindowInfo>> windows() override {
    return s_.sync([] { return gtk::managed_windows(); });
  }

  Status activate(const WindowInfo& window) override {
    return s_.sync([&] {
      return gtk::activate_window(window.id) ? Status()
                                             : Status::fail("窗口管理器不支持把窗口调到前面");
    });
  }

 private:
  GtkShell::Impl& s_;
};

}  // namespace

DesktopApps& GtkShell::desktop_apps() {
  if (!impl_->desktop_apps) impl_->desktop_apps = std::make_unique<GtkDesktopApps>(*impl_);
  return *impl_->desktop_apps;
}

namespace gtk {

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  double s = gdk_monitor_get_scale_factor(m);
  return {{g.x * s, g.y * s, g.width * s, g.height * s},
          {wa.x * s, wa.y * s, wa.width * s, wa.height * s},
          s,
          gdk_monitor_is_primary(m) != FALSE};
}

}  // namespace gtk

std::vector<Monitor> GtkShell::monitors() {
  return impl_->sync([] {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
      out.push_back(gtk::monitor_of(gdk_display_get_monitor(d, i)));
    return out;
  });
}

std::optional<Point> GtkShell::cursor_position() {
  return impl_->sync([]() -> std::optional<Point> {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(d);
    if (!seat) return std::nullopt;
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    double s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return Point{x * s, y * s};
  });
}

}  // namespace dure
