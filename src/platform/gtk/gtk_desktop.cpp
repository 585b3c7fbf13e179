// The desktop services of the GTK shell: message dialogs, notifications, the opener, launch at
// login, monitors and the pointer.
#include <libnotify/notify.h>

#include "platform/autostart_file.h"
#include "platform/gtk/gtk_shell_impl.h"

namespace dure {

std::optional<int> GtkShell::message_dialog(const std::string& parent, DialogKind kind,
                                            const std::string& title, const std::string& text,
                                            const std::vector<std::string>& buttons) {
  return impl_->sync([&]() -> std::optional<int> {
    gtk::Window* over = impl_->find(parent);
    GtkWidget* d = gtk_message_dialog_new(
        over ? GTK_WINDOW(over->window) : nullptr, GTK_DIALOG_MODAL,
        kind == DialogKind::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        title.c_str());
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

std::optional<bool> GtkShell::autostart_enabled() {
  return autostart_enabled_at(autostart_file(impl_->settings));
}

ShellResult GtkShell::set_autostart(bool on) {
  return set_autostart_at(autostart_file(impl_->settings), on, impl_->executable, "--hidden");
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
