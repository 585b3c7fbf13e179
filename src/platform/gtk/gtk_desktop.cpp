// The desktop services of the GTK shell: message dialogs, notifications, the opener, the
// clipboard's picture, launch at login, monitors and the pointer.
#include <libnotify/notify.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/autostart_file.h"
#include "platform/gio_text.h"
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/gtk/x11_selection.h"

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
      std::string text = take_gio_error(err, "通知发不出去");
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
      return ShellResult::failure(take_open_error(err));
    }
    return ShellResult::success();
  });
}

namespace {

// A picture whose pixels would take more than eight times the byte limit at four bytes a pixel is
// never decoded, here or by the page.
constexpr uint64_t kClipboardPicturePixels = 2 * kClipboardPictureBytes;
// How long the clipboard's owner has for its whole answer.
constexpr auto kClipboardTime = std::chrono::seconds(10);

// The clipboard's own PNG first (its bytes go as they are), then the formats whose readers take
// the size from the header before they make any pixels. Animations (GIF, WebP) are left out:
// their frames are made whole, each as large as the picture.
constexpr std::string_view kPictureTargets[] = {"image/png", "image/jpeg", "image/bmp",
                                                "image/x-bmp", "image/tiff"};

int picture_rank(std::string_view target) {
  for (size_t i = 0; i < std::size(kPictureTargets); ++i)
    if (target == kPictureTargets[i]) return static_cast<int>(i);
  return -1;
}

// The GDK loader for the bytes, by their signature and whatever the owner named them: one of the
// formats above, none for any other.
const char* loader_for(std::string_view bytes) {
  const std::pair<std::string_view, const char*> signatures[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "png"},
      {"\xff\xd8\xff", "jpeg"},
      {"BM", "bmp"},
      {std::string_view("II*\0", 4), "tiff"},
      {std::string_view("MM\0*", 4), "tiff"},
  };
  for (const auto& [signature, loader] : signatures)
    if (bytes.substr(0, signature.size()) == signature) return loader;
  return nullptr;
}

// A picture in one of the formats above read through GDK's loaders. One with more than
// kClipboardPicturePixels pixels is stopped at its header, before its pixels are made; with
// header_only every picture is.
struct PictureRead {
  int width = 0, height = 0;
  bool too_big = false;
  bool header_only = false;
  GdkPixbuf* pixbuf = nullptr;  // owned; none when it did not read or was stopped

  PictureRead() = default;
  PictureRead(const PictureRead&) = delete;
  PictureRead& operator=(const PictureRead&) = delete;
  ~PictureRead() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

void read_picture(const std::string& bytes, PictureRead& read) {
  const char* type = loader_for(bytes);
  GdkPixbufLoader* loader = type ? gdk_pixbuf_loader_new_with_type(type, nullptr) : nullptr;
  if (!loader) return;
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer data) {
                     auto* r = static_cast<PictureRead*>(data);
                     r->width = width;
                     r->height = height;
                     r->too_big = static_cast<uint64_t>(std::max(width, 0)) *
                                      static_cast<uint64_t>(std::max(height, 0)) >
                                  kClipboardPicturePixels;
                     // A size of nothing makes the loader stop without making the pixels.
                     if (r->too_big || r->header_only) gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &read);
  const bool wrote = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (wrote && closed && !read.too_big && !read.header_only) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
      read.pixbuf = GDK_PIXBUF(g_object_ref(p));
  }
  g_object_unref(loader);
}

}  // namespace

Result<std::optional<std::string>> GtkShell::clipboard_png() {
  using Answer = Result<std::optional<std::string>>;
  // The owner may be this process, which answers through the main loop.
  if (impl_->on_main()) return Answer::fail(kClipboardPictureUnreadable);
  const std::string display = impl_->sync([] { return gtk::x11_display_name(); });
  gtk::SelectionAnswer got =
      gtk::read_clipboard(display, picture_rank, kClipboardPictureBytes, kClipboardTime);
  switch (got.kind) {
    case gtk::SelectionAnswer::Kind::NoTarget:
      return std::optional<std::string>();
    case gtk::SelectionAnswer::Kind::TooBig:
      return Answer::fail(kClipboardPictureTooBig);
    case gtk::SelectionAnswer::Kind::Failed:
      return Answer::fail(kClipboardPictureUnreadable);
    case gtk::SelectionAnswer::Kind::Bytes:
      break;
  }
  PictureRead picture;
  picture.header_only = got.target == "image/png";
  read_picture(got.bytes, picture);
  if (picture.too_big) return Answer::fail(kClipboardPictureTooBig);
  if (picture.header_only) {
    if (picture.width <= 0 || picture.height <= 0) return Answer::fail(kClipboardPictureUnreadable);
    return std::optional<std::string>(std::move(got.bytes));
  }
  if (!picture.pixbuf) return Answer::fail(kClipboardPictureUnreadable);
  gchar* png = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(picture.pixbuf, &png, &size, "png", nullptr, nullptr))
    return Answer::fail(kClipboardPictureUnreadable);
  Answer answer = size > kClipboardPictureBytes
                      ? Answer::fail(kClipboardPictureTooBig)
                      : Answer(std::optional<std::string>(std::string(png, size)));
  g_free(png);
  return answer;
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
