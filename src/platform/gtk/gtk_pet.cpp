// The desktop pet's native side on X11: panels through the window manager's hints, the window
// order through _NET_RESTACK_WINDOW, and the on-screen windows from _NET_CLIENT_LIST_STACKING.
// Foreign windows may vanish at any moment: every request that names one runs inside an X error
// trap, so a BadWindow or BadMatch is dropped instead of reaching GDK's handler, which aborts.
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/pet_native.h"

// Xlib's macros (Status, None, Bool...) only after the helper's own headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace dure {

using gtk::Window;

namespace {

constexpr long kAllDesktops = 0xFFFFFFFF;
constexpr long kSourcePager = 2;  // a restack asked for on the user's behalf

struct X {
  GdkDisplay* gdk = nullptr;
  Display* dpy = nullptr;
  ::Window root = 0;
};

std::optional<X> x_display() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return std::nullopt;
  X x;
  x.gdk = d;
  x.dpy = GDK_DISPLAY_XDISPLAY(d);
  x.root = DefaultRootWindow(x.dpy);
  return x;
}

Atom atom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// The long values of a 32-bit property (windows, cardinals, atoms), empty when it is missing.
std::vector<unsigned long> longs(Display* dpy, ::Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, atom(dpy, name), 0, 4096, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

bool has_property(Display* dpy, ::Window w, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int r = XGetWindowProperty(dpy, w, atom(dpy, name), 0, 0, False, AnyPropertyType, &actual,
                             &format, &count, &after, &data);
  if (data) XFree(data);
  return r == Success && actual != None;
}

bool contains(const std::vector<unsigned long>& v, Atom a) {
  return std::find(v.begin(), v.end(), a) != v.end();
}

bool supported(const X& x, const char* name) {
  return contains(longs(x.dpy, x.root, "_NET_SUPPORTED", XA_ATOM), atom(x.dpy, name));
}

void send_root_message(const X& x, ::Window w, const char* type, long a, long b, long c) {
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(x.dpy, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a;
  e.xclient.data.l[1] = b;
  e.xclient.data.l[2] = c;
  XSendEvent(x.dpy, x.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// Whether the window manager lists the window among its clients and the window is mapped.
bool managed_on_screen(const X& x, ::Window w) {
  auto clients = longs(x.dpy, x.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (std::find(clients.begin(), clients.end(), w) == clients.end()) return false;
  XWindowAttributes a;
  return XGetWindowAttributes(x.dpy, w, &a) && a.map_state == IsViewable;
}

// 1 for windows that are not in the normal layer: kept above or below the others, docks, and
// every type of window other than a normal one or a dialog.
double layer_of(Display* dpy, ::Window w) {
  auto state = longs(dpy, w, "_NET_WM_STATE", XA_ATOM);
  if (contains(state, atom(dpy, "_NET_WM_STATE_ABOVE")) ||
      contains(state, atom(dpy, "_NET_WM_STATE_BELOW")))
    return 1;
  auto types = longs(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (types.empty()) return 0;
  Atom first = types.front();
  if (first == atom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL") ||
      first == atom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG"))
    return 0;
  return 1;
}

// Whether the window is one of the app's own: GDK selects its events, and a restack does not
// count them.
bool own_window(const X& x, ::Window w) {
  return gdk_x11_window_lookup_for_display(x.gdk, w) != nullptr;
}

class X11PetNative : public PetNative {
 public:
  explicit X11PetNative(GtkShell::Impl& shell) : s_(shell) {}
  ~X11PetNative() override {
    if (watching_) gdk_window_remove_filter(nullptr, &X11PetNative::on_x_event, this);
    if (due_) g_source_remove(due_);
  }

  int64_t make_panel(const std::string& label) override {
    return s_.sync([&]() -> int64_t {
      Window* w = s_.find(label);
      if (!w) return 0;
      panel(w, false);
      GdkWindow* g = gtk_widget_get_window(w->window);
      if (!g || !GDK_IS_X11_WINDOW(g)) return 0;
      return static_cast<int64_t>(gdk_x11_window_get_xid(g));
    });
  }

  void make_key_panel(const std::string& label) override {
    s_.sync([&] {
      Window* w = s_.find(label);
      if (!w) return;
      panel(w, true);
      w->key_panel = true;
    });
  }

  // WebKitGTK keeps drawing a page whose window is covered; nothing to switch off.
  void disable_occlusion_detection(const std::string&) override {}

  void rejoin_current_space(const std::string& label) override {
    s_.sync([&] {
      Window* w = s_.find(label);
      if (!w) return;
      GtkWindow* win = GTK_WINDOW(w->window);
      gtk_widget_hide(w->window);
      gtk_window_unstick(win);
      gtk_window_stick(win);
      gtk_widget_show(w->window);
      raise(w);
    });
  }

  void order_above(const std::string& label, int64_t number) override {
    s_.sync([&] {
      Window* w = s_.find(label);
      if (!w) return;
      if (number == 0) return raise(w);
      auto x = x_display();
      GdkWindow* g = gtk_widget_get_window(w->window);
      if (!x || !g || !GDK_IS_X11_WINDOW(g)) return;
      ::Window self = gdk_x11_window_get_xid(g);
      auto sibling = static_cast<::Window>(number);
      gdk_x11_display_error_trap_push(x->gdk);
      if (in_place(*x, self, sibling)) {
        // Asking again would only make the manager publish the same order once more.
      } else if (supported(*x, "_NET_RESTACK_WINDOW")) {
        // A manager may trip over a sibling it does not know (one that went away a moment ago):
        // the request goes out only for a window it manages and that is on screen, checked under
        // a grab, so the window cannot go before the manager has read the request.
        XGrabServer(x->dpy);
        if (sibling != self && managed_on_screen(*x, sibling))
          send_root_message(*x, self, "_NET_RESTACK_WINDOW", kSourcePager,
                            static_cast<long>(sibling), Above);
        XUngrabServer(x->dpy);
      } else {
        XWindowChanges c;
        std::memset(&c, 0, sizeof c);
        c.sibling = sibling;
        c.stack_mode = Above;
        XConfigureWindow(x->dpy, self, CWSibling | CWStackMode, &c);
      }
      XFlush(x->dpy);
      gdk_x11_display_error_trap_pop_ignored(x->gdk);
    });
  }

  bool has_native_window(const std::string& label) override {
    return s_.sync([&] {
      Window* w = s_.find(label);
      return w && gtk_widget_get_window(w->window) != nullptr;
    });
  }

  std::optional<std::vector<ServerWindow>> window_list() override {
    return s_.sync([&]() -> std::optional<std::vector<ServerWindow>> {
      auto x = x_display();
      if (!x) return std::nullopt;
      gdk_x11_display_error_trap_push(x->gdk);
      auto list = scan(*x);
      gdk_x11_display_error_trap_pop_ignored(x->gdk);
      return list;
    });
  }

  bool watch_windows(std::function<void()> changed) override {
    return s_.sync([&] {
      auto x = x_display();
      if (!x || !has_property(x->dpy, x->root, "_NET_CLIENT_LIST_STACKING")) return false;
      changed_ = std::move(changed);
      if (watching_) return true;
      watching_ = true;
      x_ = *x;
      for (auto [slot, name] : {std::pair{&stacking_, "_NET_CLIENT_LIST_STACKING"},
                                {&current_desktop_, "_NET_CURRENT_DESKTOP"},
                                {&workarea_, "_NET_WORKAREA"},
                                {&wm_state_, "_NET_WM_STATE"},
                                {&wm_desktop_, "_NET_WM_DESKTOP"},
                                {&extents_, "_NET_FRAME_EXTENTS"}})
        *slot = atom(x_.dpy, name);
      gdk_x11_display_error_trap_push(x_.gdk);
      // Added to what GDK selects on the root window, never in place of it.
      XWindowAttributes a;
      if (XGetWindowAttributes(x_.dpy, x_.root, &a))
        XSelectInput(x_.dpy, x_.root, a.your_event_mask | PropertyChangeMask);
      follow_clients();
      XFlush(x_.dpy);
      gdk_x11_display_error_trap_pop_ignored(x_.gdk);
      gdk_window_add_filter(nullptr, &X11PetNative::on_x_event, this);
      return true;
    });
  }

 private:
  // Whether `self` already stands where any reading of the restack would put it: right above
  // `sibling` (for a sibling) and under no other window on screen (some managers raise a window
  // restacked above a sibling to the top). Unknown windows and a server without the manager's list
  // answer false.
  static bool in_place(const X& x, ::Window self, ::Window sibling) {
    auto stacking = longs(x.dpy, x.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);  // bottom up
    auto me = std::find(stacking.begin(), stacking.end(), self);
    if (me == stacking.end()) return false;
    auto shown = [&](unsigned long id, bool any_layer) {
      auto w = static_cast<::Window>(id);
      if (own_window(x, w)) return false;
      // Kept above or a dock: no restack gets past it.
      if (!any_layer && layer_of(x.dpy, w) != 0) return false;
      XWindowAttributes a;
      return XGetWindowAttributes(x.dpy, w, &a) && a.map_state == IsViewable;
    };
    if (sibling != None) {
      auto it = std::find(stacking.begin(), me, sibling);
      if (it == me) return false;
      if (std::any_of(it + 1, me, [&](unsigned long id) { return shown(id, true); })) return false;
    }
    return std::none_of(me + 1, stacking.end(), [&](unsigned long id) { return shown(id, false); });
  }

  // Follows the managed windows in the list: their moves, sizes, mapping and the properties the
  // scan reads. Windows that left the list are let go.
  void follow_clients() {
    std::set<::Window> now;
    for (unsigned long id : longs(x_.dpy, x_.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW)) {
      auto w = static_cast<::Window>(id);
      if (own_window(x_, w)) continue;
      now.insert(w);
      if (!followed_.count(w)) XSelectInput(x_.dpy, w, StructureNotifyMask | PropertyChangeMask);
    }
    for (::Window w : followed_)
      if (!now.count(w)) XSelectInput(x_.dpy, w, NoEventMask);
    followed_ = std::move(now);
  }

  static GdkFilterReturn on_x_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    static_cast<X11PetNative*>(data)->seen(*static_cast<XEvent*>(raw));
    return GDK_FILTER_CONTINUE;
  }

  void seen(const XEvent& e) {
    const ::Window w = e.xany.window;
    switch (e.type) {
      case PropertyNotify: {
        const Atom a = e.xproperty.atom;
        if (w == x_.root) {
          if (a == stacking_) {
            gdk_x11_display_error_trap_push(x_.gdk);
            follow_clients();
            gdk_x11_display_error_trap_pop_ignored(x_.gdk);
          }
          if (a == stacking_ || a == current_desktop_ || a == workarea_) soon();
        } else if (followed_.count(w) && (a == wm_state_ || a == wm_desktop_ || a == extents_)) {
          soon();
        }
        return;
      }
      case DestroyNotify:
        if (followed_.erase(w)) soon();
        return;
      case ConfigureNotify:
      case MapNotify:
      case UnmapNotify:
        if (followed_.count(w)) soon();
        return;
      default:
        return;
    }
  }

  // One call for a burst of changes (a window dragged sends one per pointer move).
  void soon() {
    if (due_ || !changed_) return;
    due_ = g_timeout_add(
        100,
        [](gpointer d) -> gboolean {
          auto* self = static_cast<X11PetNative*>(d);
          self->due_ = 0;
          if (self->changed_) self->changed_();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void panel(Window* w, bool key) {
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_accept_focus(win, key);
    gtk_window_set_focus_on_map(win, key);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
    // The type must be set before the window is first shown.
    if (!gtk_widget_get_mapped(w->window))
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_stick(win);
    gtk_widget_realize(w->window);
  }

  // In front of every normal window, although the application is not the active one.
  void raise(Window* w) {
    auto x = x_display();
    GdkWindow* g = gtk_widget_get_window(w->window);
    if (!x || !g || !GDK_IS_X11_WINDOW(g)) return;
    gdk_x11_display_error_trap_push(x->gdk);
    if (in_place(*x, gdk_x11_window_get_xid(g), None)) {
      // In front already.
    } else if (supported(*x, "_NET_RESTACK_WINDOW")) {
      send_root_message(*x, gdk_x11_window_get_xid(g), "_NET_RESTACK_WINDOW", kSourcePager, None,
                        Above);
    } else {
      XRaiseWindow(x->dpy, gdk_x11_window_get_xid(g));
    }
    XFlush(x->dpy);
    gdk_x11_display_error_trap_pop_ignored(x->gdk);
  }

  // Front to back: the manager's stacking list runs from the bottom up.
  static std::optional<std::vector<ServerWindow>> scan(const X& x) {
    if (!has_property(x.dpy, x.root, "_NET_CLIENT_LIST_STACKING")) return std::nullopt;
    auto stacking = longs(x.dpy, x.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    auto current = longs(x.dpy, x.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    GdkWindow* root = gdk_get_default_root_window();
    double scale = root ? gdk_window_get_scale_factor(root) : 1;
    if (scale <= 0) scale = 1;
    Atom hidden = atom(x.dpy, "_NET_WM_STATE_HIDDEN");
    std::vector<ServerWindow> out;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      auto w = static_cast<::Window>(*it);
      XWindowAttributes a;
      if (!XGetWindowAttributes(x.dpy, w, &a) || a.map_state != IsViewable) continue;
      if (contains(longs(x.dpy, w, "_NET_WM_STATE", XA_ATOM), hidden)) continue;
      auto desktop = longs(x.dpy, w, "_NET_WM_DESKTOP", XA_CARDINAL);
      if (!desktop.empty() && !current.empty() &&
          (desktop[0] & 0xFFFFFFFF) != static_cast<unsigned long>(kAllDesktops) &&
          desktop[0] != current[0])
        continue;
      ServerWindow sw;
      sw.number = static_cast<double>(w);
      sw.layer = layer_of(x.dpy, w);
      auto pid = longs(x.dpy, w, "_NET_WM_PID", XA_CARDINAL);
      if (!pid.empty()) sw.pid = static_cast<double>(pid[0]);
      int rx = 0, ry = 0;
      ::Window child = 0;
      if (XTranslateCoordinates(x.dpy, w, x.root, 0, 0, &rx, &ry, &child)) {
        double left = 0, right = 0, top = 0, bottom = 0;
        auto extents = longs(x.dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (extents.size() == 4) {
          left = static_cast<double>(extents[0]);
          right = static_cast<double>(extents[1]);
          top = static_cast<double>(extents[2]);
          bottom = static_cast<double>(extents[3]);
        }
        sw.bounds = Rect{(rx - left) / scale, (ry - top) / scale, (a.width + left + right) / scale,
                         (a.height + top + bottom) / scale};
      }
      XClassHint hint{nullptr, nullptr};
      if (XGetClassHint(x.dpy, w, &hint)) {
        if (hint.res_class) sw.app_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      out.push_back(std::move(sw));
    }
    return out;
  }

  GtkShell::Impl& s_;
  // Watching the window list; all of it lives on the main loop.
  bool watching_ = false;
  X x_;
  std::set<::Window> followed_;
  std::function<void()> changed_;
  guint due_ = 0;
  Atom stacking_ = None, current_desktop_ = None, workarea_ = None, wm_state_ = None,
       wm_desktop_ = None, extents_ = None;
};

}  // namespace

namespace gtk {

std::optional<std::vector<WindowInfo>> managed_windows() {
  auto x = x_display();
  if (!x || !has_property(x->dpy, x->root, "_NET_CLIENT_LIST")) return std::nullopt;
  std::vector<WindowInfo> out;
  gdk_x11_display_error_trap_push(x->gdk);
  for (unsigned long id : longs(x->dpy, x->root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto w = static_cast<::Window>(id);
    WindowInfo info;
    info.id = id;
    auto pid = longs(x->dpy, w, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty()) info.pid = static_cast<int32_t>(pid[0]);
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(x->dpy, w, &hint)) {
      if (hint.res_class) info.app_class = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    out.push_back(std::move(info));
  }
  gdk_x11_display_error_trap_pop_ignored(x->gdk);
  return out;
}

bool activate_window(uint64_t id) {
  auto x = x_display();
  if (!x || !supported(*x, "_NET_ACTIVE_WINDOW")) return false;
  // Sent as a pager would: the user asked for it with a click on the client's icon.
  gdk_x11_display_error_trap_push(x->gdk);
  send_root_message(*x, static_cast<::Window>(id), "_NET_ACTIVE_WINDOW", kSourcePager, CurrentTime,
                    None);
  XFlush(x->dpy);
  gdk_x11_display_error_trap_pop_ignored(x->gdk);
  return true;
}

}  // namespace gtk

PetNative& GtkShell::pet_native() {
  if (!impl_->pet_native) impl_->pet_native = std::make_unique<X11PetNative>(*impl_);
  return *impl_->pet_native;
}

}  // namespace dure
