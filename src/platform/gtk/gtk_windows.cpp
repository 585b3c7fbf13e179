// The GTK shell's windows: making them, their events, and the window operations of the Shell.
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/gtk/gtk_title_bar.h"

namespace dure {

using gtk::Window;
using gtk::window_op;
using gtk::window_query;

namespace {

void report(Window* w, const WindowEvent& e) { w->shell->report(w->label, e); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->shell->close_on_request(w);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkShell::Impl* self = w->shell;
  std::string label = w->label;
  auto it = self->windows.find(label);
  if (it == self->windows.end() || it->second.get() != w) return;
  std::unique_ptr<Window> gone = std::move(it->second);
  self->windows.erase(it);
  self->report(label, {WindowEvent::Kind::Destroyed});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  report(static_cast<Window*>(data), {WindowEvent::Kind::FocusGained});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  report(static_cast<Window*>(data), {WindowEvent::Kind::FocusLost});
  return FALSE;
}

// Whether the window takes the mouse: over its input region (all of it when it has none) or
// nowhere, when clicks reach the windows behind it.
void take_mouse(Window* w, bool on) {
  cairo_region_t* region = nullptr;
  if (!on) {
    region = cairo_region_create();
  } else if (const auto& r = w->spec.input_region) {
    cairo_rectangle_int_t area{static_cast<int>(r->x), static_cast<int>(r->y),
                               static_cast<int>(r->w), static_cast<int>(r->h)};
    region = cairo_region_create_rectangle(&area);
  }
  gtk_widget_input_shape_combine_region(w->window, region);
  if (region) cairo_region_destroy(region);
}

// Reports Seen when what may be seen of the window changed.
void update_seen(Window* w) {
  bool seen = w->mapped && !w->iconified && !w->covered;
  if (seen == w->seen) return;
  w->seen = seen;
  WindowEvent ev{WindowEvent::Kind::Seen};
  ev.seen = seen;
  report(w, ev);
}

// A window on another workspace is unmapped by the window manager, like a hidden one.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->mapped = true;
  update_seen(w);
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->mapped = false;
  // The server sends a new visibility state when the window is mapped again.
  w->covered = false;
  update_seen(w);
  return FALSE;
}

gboolean on_visibility(GtkWidget*, GdkEventVisibility* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->covered = e->state == GDK_VISIBILITY_FULLY_OBSCURED;
  update_seen(w);
  return FALSE;
}

// A page takes its window for seen until told otherwise: a page that finished loading in a
// window out of sight (made hidden, or covered while the page loaded) is told again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->seen) return;
  WindowEvent ev{WindowEvent::Kind::Seen};
  ev.seen = false;
  report(w, ev);
}

// GTK reports no size change on minimize: a minimized window is reported with width 0, and its
// real size again when it comes back.
gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  w->iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  update_seen(w);
  double scale = gtk_widget_get_scale_factor(w->window);
  WindowEvent ev{WindowEvent::Kind::Resized};
  if (!w->iconified) {
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    ev.width = width * scale;
    ev.height = height * scale;
  }
  report(w, ev);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (e->width == w->width && e->height == w->height) return FALSE;
  w->width = e->width;
  w->height = e->height;
  double scale = gtk_widget_get_scale_factor(w->window);
  report(w, {WindowEvent::Kind::Resized, e->width * scale, e->height * scale});
  return FALSE;
}

}  // namespace

// A close request goes to the handler; the window closes unless the handler hid it.
void GtkShell::Impl::close_on_request(Window* w) {
  std::string label = w->label;
  report(label, {WindowEvent::Kind::CloseRequested});
  Window* still = find(label);
  if (still && gtk_widget_get_visible(still->window)) gtk_widget_destroy(still->window);
}

ShellResult GtkShell::Impl::create(const WindowSpec& spec) {
  if (find(spec.label))
    return ShellResult::failure("a window with the label `" + spec.label + "` already exists");
  if (!spec.outside_page && !page_built_in(&pages, spec.page))
    return ShellResult::failure("asset not found: /" + spec.page);
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->spec = spec;
  w->app_page = !spec.outside_page;
  w->shell = this;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (w->app_page) connect_page(w.get(), content);
  // The app's own pages share one web process: each further view is related to the first.
  // Every view keeps its own content manager, so each call still names its window.
  WebKitWebView* related = nullptr;
  for (const auto& [label, other] : windows)
    if (other->app_page && w->app_page) related = other->view;
  // A related view takes the context and the automation switch from the first. The settings go
  // in when the view is made: set afterwards, WebKitGTK 2.50's web process crashed at the page's
  // first frame.
  // Outside WebDriver sessions no app page is painted with GL compositing: the character on the
  // home view and the pet are drawn every animation frame, and on a machine without a GPU every
  // composited frame went through a software GL rasteriser (most of a shown window's idle cost).
  // Painted without it, a frame hands the window only the changed area (the character's canvas)
  // as a bitmap; composited, with or without WebKit's CPU painter, the window at rest cost about
  // 1.7 times as much here.
  // WebKitGTK 2.50's automation takes screenshots of composited views only, so under automation
  // the windows that allow it keep it.
  const bool composited = spec.gpu_compositing && settings.automation;
  WebKitSettings* page_settings =
      composited ? webkit_settings_new() : WEBKIT_SETTINGS(g_object_ref(plain_settings));
  w->view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                             page_settings, "user-content-manager", content, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                             page_settings, "user-content-manager", content,
                             "is-controlled-by-automation", settings.automation ? TRUE : FALSE,
                             nullptr));
  g_object_unref(page_settings);
  g_object_unref(content);
  watch_navigation(w.get());
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  gtk_window_set_role(GTK_WINDOW(win), spec.label.c_str());
  int width = static_cast<int>(spec.width > 0 ? spec.width : 800);
  int height = static_cast<int>(spec.height > 0 ? spec.height : 600);
  if (spec.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  }
  gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations);
  GtkWidget* page = GTK_WIDGET(w->view);
  if (spec.decorations && spec.title_bar_overlay) page = overlay_title_bar(GTK_WINDOW(win), page);
  gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), spec.focus);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), spec.skip_taskbar);
  if (spec.all_workspaces) gtk_window_stick(GTK_WINDOW(win));
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(win);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  if (spec.position) {
    gtk_window_move(GTK_WINDOW(win), static_cast<int>(spec.position->first),
                    static_cast<int>(spec.position->second));
  } else {
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(win), page);
  gtk_widget_show(GTK_WIDGET(w->view));
  if (!spec.resizable) {
    // A page of a fixed-size window reads its size at load, maybe before the window is shown.
    GtkAllocation size{0, 0, width, height};
    gtk_widget_size_allocate(GTK_WIDGET(w->view), &size);
  }
  gtk_widget_add_events(win,
                        GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_state), w.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), w.get());
  g_signal_connect(win, "unmap-event", G_CALLBACK(on_unmap), w.get());
  g_signal_connect(win, "visibility-notify-event", G_CALLBACK(on_visibility), w.get());
  if (w->app_page) g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());

  std::string url = w->app_page ? app_page_url(spec.page) : spec.page;
  Window* raw = w.get();
  windows[spec.label] = std::move(w);
  webkit_web_view_load_uri(raw->view, url.c_str());
  if (spec.visible) gtk_widget_show(win);
  return ShellResult::success();
}

// --- The window operations of the page bridge (main thread, for a window that exists) ---

bool GtkShell::Impl::window_visible(const std::string& label) {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkShell::Impl::window_minimized(const std::string& label) {
  Window* w = find(label);
  return w && w->iconified;
}

double GtkShell::Impl::window_scale_factor(const std::string& label) {
  Window* w = find(label);
  return w ? static_cast<double>(gtk_widget_get_scale_factor(w->window)) : 1.0;
}

void GtkShell::Impl::request_close(const std::string& label) {
  if (Window* w = find(label)) close_on_request(w);
}

void GtkShell::Impl::start_dragging(const std::string& label) {
  Window* w = find(label);
  if (!w) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gint x = 0, y = 0;
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
}

void GtkShell::Impl::set_theme(const std::optional<std::string>& theme) {
  GtkSettings* gtk_settings = gtk_settings_get_default();
  if (!system_prefers_dark) {
    gboolean system = FALSE;
    g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &system, nullptr);
    system_prefers_dark = system;
  }
  gboolean dark = theme ? *theme == "dark" : *system_prefers_dark;
  g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// --- Shell ---

ShellResult GtkShell::create_window(const WindowSpec& spec) {
  return impl_->sync([&] { return impl_->create(spec); });
}

bool GtkShell::window_exists(const std::string& label) {
  return impl_->sync([&] { return impl_->find(label) != nullptr; });
}

ShellResult GtkShell::show_window(const std::string& label) {
  return window_op(*impl_, label, [&](Window* w) {
    // Stuck again at each showing: the window manager drops the state of a window that was put
    // away, and GTK then maps it with what the manager last told it.
    if (w->spec.all_workspaces) gtk_window_stick(GTK_WINDOW(w->window));
    gtk_widget_show(w->window);
    // A panel never activates the app; the bubble's panel still takes the typing when shown.
    if (w->key_panel) gtk_window_present(GTK_WINDOW(w->window));
  });
}

ShellResult GtkShell::hide_window(const std::string& label) {
  return window_op(*impl_, label, [&](Window* w) { gtk_widget_hide(w->window); });
}

ShellResult GtkShell::unminimize_window(const std::string& label) {
  return window_op(*impl_, label, [&](Window* w) { gtk_window_deiconify(GTK_WINDOW(w->window)); });
}

ShellResult GtkShell::focus_window(const std::string& label) {
  return window_op(*impl_, label, [&](Window* w) { gtk_window_present(GTK_WINDOW(w->window)); });
}

ShellResult GtkShell::close_window(const std::string& label) {
  return window_op(*impl_, label, [&](Window* w) { gtk_widget_destroy(w->window); });
}

std::optional<bool> GtkShell::is_window_visible(const std::string& label) {
  return window_query<bool>(*impl_, label, [&](Window* w) -> std::optional<bool> {
    return gtk_widget_get_visible(w->window) != FALSE;
  });
}

std::optional<bool> GtkShell::is_window_minimized(const std::string& label) {
  return window_query<bool>(*impl_, label,
                            [&](Window* w) -> std::optional<bool> { return w->iconified; });
}

std::optional<double> GtkShell::window_scale(const std::string& label) {
  return window_query<double>(*impl_, label, [&](Window* w) -> std::optional<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(w->window));
  });
}

std::optional<Point> GtkShell::window_inner_position(const std::string& label) {
  return window_query<Point>(*impl_, label, [&](Window* w) -> std::optional<Point> {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->view));
    if (!gw) return std::nullopt;
    gint x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    double scale = gtk_widget_get_scale_factor(w->window);
    return Point{x * scale, y * scale};
  });
}

std::optional<Rect> GtkShell::window_outer_frame(const std::string& label) {
  return window_query<Rect>(*impl_, label, [&](Window* w) -> std::optional<Rect> {
    double s = gtk_widget_get_scale_factor(w->window);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    GdkRectangle r{0, 0, 0, 0};
    if (gw) {
      gdk_window_get_frame_extents(gw, &r);
    } else {
      // Never shown yet (a start at login): where and how large GTK will make it.
      gtk_window_get_position(GTK_WINDOW(w->window), &r.x, &r.y);
      gtk_window_get_size(GTK_WINDOW(w->window), &r.width, &r.height);
    }
    return Rect{r.x * s, r.y * s, r.width * s, r.height * s};
  });
}

std::optional<Monitor> GtkShell::window_monitor(const std::string& label) {
  return window_query<Monitor>(*impl_, label, [&](Window* w) -> std::optional<Monitor> {
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w->window), gw);
    if (!m) return std::nullopt;
    return gtk::monitor_of(m);
  });
}

ShellResult GtkShell::move_window(const std::string& label, Point logical) {
  return window_op(*impl_, label, [&](Window* w) {
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(logical.x),
                    static_cast<int>(logical.y));
  });
}

ShellResult GtkShell::resize_window(const std::string& label, double width, double height) {
  return window_op(*impl_, label, [&](Window* w) {
    if (!w->spec.resizable)
      gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(width),
                                  static_cast<int>(height));
    gtk_window_resize(GTK_WINDOW(w->window), static_cast<int>(width), static_cast<int>(height));
  });
}

ShellResult GtkShell::set_ignore_mouse(const std::string& label, bool ignore) {
  return window_op(*impl_, label, [&](Window* w) { take_mouse(w, !ignore); });
}

}  // namespace dure
