// The GTK shell's status-bar icon, its menu and the pop-up menus over windows.
#include <dlfcn.h>

#include <fstream>

#include "platform/gtk/gtk_shell_impl.h"

namespace dure {

using gtk::MenuEntry;
using gtk::Window;
using gtk::window_op;

namespace {

// The status-bar library is loaded when the icon is first made, after the first page: with the
// five libraries it brings it was about 13 ms of the program's loading at start. Never unloaded.
struct IndicatorLibrary {
  // The function types are written out here because the functions are looked up at run time by
  // name; each must agree with the library's own declaration, as the cast in find_symbol checks
  // nothing.
  AppIndicator* (*create)(const gchar*, const gchar*, AppIndicatorCategory) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu*) = nullptr;
  void (*set_title)(AppIndicator*, const gchar*) = nullptr;
  void (*set_status)(AppIndicator*, AppIndicatorStatus) = nullptr;
  void (*set_label)(AppIndicator*, const gchar*, const gchar*) = nullptr;
};

// F is deduced from the field passed as out, so the looked-up address takes that field's function
// type. False means the name is not in the library.
template <typename F>
bool find_symbol(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(lib, name));
  return out != nullptr;
}

// Null when the library or one of its functions is missing.
const IndicatorLibrary* indicator_library() {
  // The static's initialiser runs once, on the first call, so a failure is remembered too: later
  // calls return the same null without trying to load again.
  static const IndicatorLibrary* loaded = []() -> const IndicatorLibrary* {
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* l = new IndicatorLibrary;
    // All five or nothing: callers test only the table's pointer and then call through its fields
    // without checking them.
    if (find_symbol(lib, "app_indicator_new", l->create) &&
        find_symbol(lib, "app_indicator_set_menu", l->set_menu) &&
        find_symbol(lib, "app_indicator_set_title", l->set_title) &&
        find_symbol(lib, "app_indicator_set_status", l->set_status) &&
        find_symbol(lib, "app_indicator_set_label", l->set_label))
      return l;
    delete l;
    return nullptr;
  }();
  return loaded;
}

}  // namespace

// Builds the tray menu and the pop-up menus alike. With keep given, each item that has an id is
// recorded there with its "activate" handler, so that set_menu_text and set_menu_checked can find
// it later; the map holds plain pointers and does not own the widgets. Of two items with the same
// id, the map keeps the later one.
GtkWidget* GtkShell::Impl::build_menu(const std::vector<MenuItem>& items,
                                      std::map<std::string, MenuEntry>* keep) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* mi = nullptr;
    if (item.kind == MenuItem::Kind::Separator) {
      mi = gtk_separator_menu_item_new();
    } else if (item.kind == MenuItem::Kind::Check) {
      mi = gtk_check_menu_item_new_with_label(item.text.c_str());
      // Set before the handler is connected below, so an item that starts out checked is not
      // reported as a click.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), item.checked);
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
    }
    gtk_widget_set_sensitive(mi, item.enabled);
    gulong handler = 0;
    if (item.kind != MenuItem::Kind::Separator) {
      // The item owns this copy of its id and frees it with g_free, so the handler does not depend
      // on the caller's items, which may be gone by the time of a click.
      g_object_set_data_full(G_OBJECT(mi), "dure-id", g_strdup(item.id.c_str()), g_free);
      handler = g_signal_connect(
          mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer d) {
            auto* self = static_cast<Impl*>(d);
            const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "dure-id"));
            if (id && self->handlers.menu_event) self->handlers.menu_event(id);
          }),
          this);
    }
    // A separator with an id is recorded with handler 0; set_menu_checked turns it away by its
    // widget type before using the handler.
    if (keep && !item.id.empty()) (*keep)[item.id] = {mi, handler};
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The default window icon and the status-bar image: the app's own icon from the page files.
void GtkShell::Impl::prepare_icon() {
  // The first path that the pages have is used and ends the loop, even when its bytes do not
  // decode as a picture.
  for (const char* path : {"/icons/32x32.png", "/logo.png"}) {
    auto bytes = pages.get(path);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf, so it is handed to GTK before the loader is released.
      if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pix);
    }
    g_object_unref(loader);
    // The status-bar library is given an icon by file name, not by its bytes, so the picture is
    // also written to disk.
    std::filesystem::path dir = instance.runtime_dir() / (std::string(kBundleId) + "-icons");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::path file = dir / "tray.png";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (out) icon_file = file.string();
    return;
  }
}

// The order matters: the library is loaded, the indicator made, its menu attached, and only then
// is it set active. A failure before the menu is built leaves tray_items as it was.
ShellResult GtkShell::create_tray(const std::string& tooltip, const std::vector<MenuItem>& items) {
  return impl_->sync([&] {
    Impl& s = *impl_;
    if (s.indicator) return ShellResult::failure("the status-bar icon exists already");
    const IndicatorLibrary* lib = indicator_library();
    if (!lib) return ShellResult::failure("no status-bar icon");
    // Without a file from prepare_icon, a stock icon is asked for by its theme name.
    const char* icon = s.icon_file.empty() ? "application-x-executable" : s.icon_file.c_str();
    s.indicator = lib->create(kBundleId, icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!s.indicator) return ShellResult::failure("no status-bar icon");
    s.tray_menu = s.build_menu(items, &s.tray_items);
    lib->set_menu(s.indicator, GTK_MENU(s.tray_menu));
    lib->set_title(s.indicator, tooltip.c_str());
    lib->set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_menu_text(const std::string& item_id, const std::string& text) {
  return impl_->sync([&] {
    auto it = impl_->tray_items.find(item_id);
    // Only the tray's items are in this map; the items of a pop-up menu cannot be changed by id.
    if (it == impl_->tray_items.end())
      return ShellResult::failure("menu item not found: " + item_id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.item), text.c_str());
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_menu_checked(const std::string& item_id, bool checked) {
  return impl_->sync([&] {
    auto it = impl_->tray_items.find(item_id);
    if (it == impl_->tray_items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.item))
      return ShellResult::failure("menu item not found: " + item_id);
    // Setting the mark emits "activate" in GTK3; the menu handler must not see that.
    g_signal_handler_block(it->second.item, it->second.handler);
    // A new mark emits the signal during this call, so the handler has to stay blocked until it
    // returns.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.item), checked);
    g_signal_handler_unblock(it->second.item, it->second.handler);
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_tray_tooltip(const std::string& text) {
  return impl_->sync([&] {
    if (!impl_->indicator) return ShellResult::failure("no status-bar icon");
    // No null check is needed: an indicator exists only if create_tray got the library, and that
    // result is kept for good.
    indicator_library()->set_title(impl_->indicator, text.c_str());
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_tray_title(const std::string& text) {
  return impl_->sync([&] {
    if (!impl_->indicator) return ShellResult::failure("no status-bar icon");
    // The second text is the library's guide to how wide the label may get; passing the label
    // itself sizes it to the current text.
    indicator_library()->set_label(impl_->indicator, text.c_str(), text.c_str());
    return ShellResult::success();
  });
}

ShellResult GtkShell::popup_menu(const std::string& window, const std::vector<MenuItem>& items) {
  return window_op(*impl_, window, [&](Window* w) {
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw) return ShellResult::failure("the window is not on screen");
    // Null for keep: this menu is short-lived, and recording its items would leave dangling
    // pointers in the map once it is destroyed.
    GtkWidget* menu = impl_->build_menu(items, nullptr);
    // Destroyed after it closes; the chosen item's "activate" comes first.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       g_idle_add(
                           [](gpointer p) -> gboolean {
                             // Done from an idle callback, since destroying the menu inside
                             // "deactivate" would take the items away before the chosen one has
                             // reported its click.
                             gtk_widget_destroy(GTK_WIDGET(p));
                             return G_SOURCE_REMOVE;
                           },
                           m);
                     }),
                     nullptr);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gint x = 0, y = 0;
    // The position is relative to gw, the same window the rectangle below is measured in.
    gdk_window_get_device_position(gw, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    // A one-pixel rectangle at the pointer; with both anchors north-west, the menu's top left
    // corner lands there. With the pointer at 40, 25 in the window, the menu opens from 40, 25,
    // unless GTK has to move it to fit the screen.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
    return ShellResult::success();
  });
}

}  // namespace dure
