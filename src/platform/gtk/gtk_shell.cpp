#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <type_traits>

#include "core/assets.h"
#include "core/grants.h"
#include "core/version.h"
#include "platform/autostart_file.h"

namespace dure {

namespace {

struct Window {
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool app_page = false;  // shows the app's own pages: bridge, events, app origin only
  bool iconified = false;
  int width = -1, height = -1;  // last reported size, logical
  GtkShell::Impl* shell = nullptr;
};

struct MenuEntry {
  GtkWidget* item = nullptr;
  gulong handler = 0;
};

// "scheme://host[:port]" of an address; "null" when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return "null";
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!u) return "null";
  std::string origin = "null";
  const char* scheme = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  if (scheme && host && *host) {
    origin = std::string(scheme) + "://" + host;
    if (g_uri_get_port(u) > 0) origin += ":" + std::to_string(g_uri_get_port(u));
  }
  g_uri_unref(u);
  return origin;
}

// A page call waiting for its answer. JavaScriptCore objects live on the main thread only, so
// the answer is always sent from there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;
};

// With DURE_BENCH set, the first answer to a page and the arrival of every page call are
// stamped on standard error (bench/startup.sh reads them).
bool benchmarking() {
  static const bool on = std::getenv("DURE_BENCH") != nullptr;
  return on;
}

void stamp(const char* what, clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  std::fprintf(stderr, "dure-bench %s %lld\n", what,
               static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

void stamp_first_answer() {
  static bool done = false;
  if (done || !benchmarking()) return;
  done = true;
  stamp("first-answer", CLOCK_REALTIME);
}

void send_reply(PendingReply* p, const Reply& r) {
  if (p->answered) return;
  p->answered = true;
  stamp_first_answer();
  Json answer =
      r.ok ? Json{{"ok", true}, {"value", r.value}} : Json{{"ok", false}, {"error", r.error}};
  std::string text = to_json_text(answer);
  JSCValue* v = jsc_value_new_string(p->context, text.c_str());
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
}

void free_reply(PendingReply* p) {
  if (!p->answered) send_reply(p, Reply::fail("no answer"));
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

}  // namespace

struct GtkShell::Impl {
  Settings settings;
  const AppContext& context;
  std::vector<std::string> args;
  std::filesystem::path executable;
  SingleInstance instance;
  ShellHandlers handlers;
  std::thread::id main_thread;

  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::map<std::string, MenuEntry> tray_items;
  std::string icon_file;
  bool notify_ready = false;
  gboolean system_prefers_dark = FALSE;

  Impl(const Settings& s, const AppContext& c, std::vector<std::string> a, std::filesystem::path e)
      : settings(s),
        context(c),
        args(std::move(a)),
        executable(std::move(e)),
        instance(SingleInstance::runtime_dir(), std::string(kBundleId) + ".sock") {}

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  void post(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  }

  // Runs f on the main thread and waits for its answer.
  template <class F>
  auto sync(F f) -> decltype(f()) {
    if (on_main()) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto answer = task.get_future();
    post([&task] { task(); });
    return answer.get();
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  bool is_app_window(WebKitWebView* view) {
    for (auto& [label, w] : windows)
      if (w->view == view) return w->app_page;
    return false;
  }

  void report(const std::string& label, const WindowEvent& e) {
    if (handlers.window_event) handlers.window_event(label, e);
  }

  // --- Pages ---

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto fail = [&](const std::string& text) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
    };
    // The app's pages exist only for the app's own windows, at the app's own origin.
    if (origin_of(uri) != kAppOrigin || (view && !self->is_app_window(view))) {
      fail(std::string("asset not found: ") + (uri ? uri : ""));
      return;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    std::string path = parsed && g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "/";
    if (parsed) {
      if (const char* q = g_uri_get_query(parsed)) path += std::string("?") + q;
      g_uri_unref(parsed);
    }
    AssetResponse r = self->context.assets.serve(path);
    if (!r.found) {
      fail(r.error);
      return;
    }
    auto* body = new std::string(std::move(r.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    if (r.policy)
      soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // App windows stay on the app's origin; no page opens new windows.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !w->app_page) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (origin_of(uri) != kAppOrigin) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (benchmarking()) stamp("call", CLOCK_MONOTONIC);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    auto holder = std::shared_ptr<PendingReply>(pending, [shell = w->shell](PendingReply* p) {
      if (shell->on_main()) {
        free_reply(p);
      } else {
        shell->post([p] { free_reply(p); });
      }
    });
    Impl* self = w->shell;
    Responder respond = [self, holder](const Reply& r) {
      if (self->on_main()) {
        send_reply(holder.get(), r);
      } else {
        self->post([holder, r] { send_reply(holder.get(), r); });
      }
    };
    Json message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = Json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      respond(Reply::fail("bad call"));
      return TRUE;
    }
    std::string name = message["cmd"].get<std::string>();
    Json args = message.contains("args") ? message["args"] : Json::object();
    // The window's current origin, not what the page says about itself.
    std::string origin = origin_of(webkit_web_view_get_uri(w->view));
    CallCheck check = check_call(origin, w->label, name);
    switch (check.outcome) {
      case CallCheck::Outcome::Refused:
      case CallCheck::Outcome::NotFound:
        respond(Reply::fail(check.error));
        break;
      case CallCheck::Outcome::HelperCommand:
        if (!self->handlers.invoke ||
            !self->handlers.invoke(w->label, name, std::move(args), respond))
          respond(Reply::fail(command_not_found_text_of(name)));
        break;
      case CallCheck::Outcome::BuiltIn:
        respond(self->builtin(w->label, name, args));
        break;
    }
    return TRUE;
  }

  static std::string command_not_found_text_of(const std::string& name) {
    return "Command " + name + " not found";
  }

  Reply builtin(const std::string& label, const std::string& name, const Json& args) {
    Window* w = find(label);
    if (!w) return Reply::fail("window not found");
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
      return args[key].get<std::string>();
    };
    auto payload = [&]() {
      return args.is_object() && args.contains("payload") ? args["payload"] : Json();
    };
    if (name == "event|listen" || name == "event|unlisten") {
      if (!text_arg("event")) return Reply::fail("invalid args `event` for command `" + name + "`");
      return Reply::of(nullptr);
    }
    if (name == "event|emit") {
      auto event = text_arg("event");
      if (!event) return Reply::fail("invalid args `event` for command `event|emit`");
      deliver_all(*event, payload());
      return Reply::of(nullptr);
    }
    if (name == "event|emit_to") {
      auto event = text_arg("event");
      auto target = text_arg("target");
      if (!event || !target) return Reply::fail("invalid args for command `event|emit_to`");
      deliver_to(*target, *event, payload());
      return Reply::of(nullptr);
    }
    if (name == "window|is_visible")
      return Reply::of(static_cast<bool>(gtk_widget_get_visible(w->window)));
    if (name == "window|is_minimized") return Reply::of(w->iconified);
    if (name == "window|scale_factor")
      return Reply::of(static_cast<double>(gtk_widget_get_scale_factor(w->window)));
    if (name == "window|close") {
      request_close(w);
      return Reply::of(nullptr);
    }
    if (name == "window|set_theme") {
      Json theme = args.is_object() && args.contains("theme") ? args["theme"] : Json();
      if (!theme.is_null() && theme != "light" && theme != "dark")
        return Reply::fail("invalid args `theme` for command `window|set_theme`");
      gboolean dark = theme.is_null() ? system_prefers_dark : theme == "dark";
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
      return Reply::of(nullptr);
    }
    if (name == "window|start_dragging") {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      gint x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
      return Reply::of(nullptr);
    }
    return Reply::fail("Command " + name + " not supported");
  }

  // --- Events ---

  void deliver(Window* w, const std::string& event, const Json& payload) {
    if (!w->app_page || origin_of(webkit_web_view_get_uri(w->view)) != kAppOrigin) return;
    std::string script = "window.__DURE_EVENT__ && window.__DURE_EVENT__(" +
                         Json(event).dump(-1, ' ', true) + "," +
                         payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  void deliver_all(const std::string& event, const Json& payload) {
    for (auto& [label, w] : windows) deliver(w.get(), event, payload);
  }
  void deliver_to(const std::string& label, const std::string& event, const Json& payload) {
    if (Window* w = find(label)) deliver(w, event, payload);
  }

  // --- Windows ---

  // A close request goes to the handler; the window closes unless the handler hid it.
  void request_close(Window* w) {
    std::string label = w->label;
    report(label, {WindowEvent::Kind::CloseRequested});
    Window* still = find(label);
    if (still && gtk_widget_get_visible(still->window)) gtk_widget_destroy(still->window);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->request_close(w);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = w->shell;
    std::string label = w->label;
    auto it = self->windows.find(label);
    if (it == self->windows.end() || it->second.get() != w) return;
    std::unique_ptr<Window> gone = std::move(it->second);
    self->windows.erase(it);
    self->report(label, {WindowEvent::Kind::Destroyed});
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->report(w->label, {WindowEvent::Kind::FocusGained});
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->shell->report(w->label, {WindowEvent::Kind::FocusLost});
    return FALSE;
  }

  // GTK reports no size change on minimize: a minimized window is reported with width 0, and
  // its real size again when it comes back.
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    w->iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    double scale = gtk_widget_get_scale_factor(w->window);
    WindowEvent ev{WindowEvent::Kind::Resized};
    if (!w->iconified) {
      gint width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
      ev.width = width * scale;
      ev.height = height * scale;
    }
    w->shell->report(w->label, ev);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (e->width == w->width && e->height == w->height) return FALSE;
    w->width = e->width;
    w->height = e->height;
    double scale = gtk_widget_get_scale_factor(w->window);
    w->shell->report(w->label, {WindowEvent::Kind::Resized, e->width * scale, e->height * scale});
    return FALSE;
  }

  ShellResult create(const WindowSpec& spec) {
    if (find(spec.label))
      return ShellResult::failure("a window with the label `" + spec.label + "` already exists");
    // A window of the app's own pages needs its page built in; otherwise the lookup would fall
    // back to the main page and show it in the wrong window.
    if (!spec.outside_page && !embedded_file_exists("/" + spec.page))
      return ShellResult::failure("asset not found: /" + spec.page);
    auto w = std::make_unique<Window>();
    w->label = spec.label;
    w->spec = spec;
    w->app_page = !spec.outside_page;
    w->shell = this;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (w->app_page) {
      std::string script = bridge_script(spec.label);
      WebKitUserScript* us =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, us);
      webkit_user_script_unref(us);
      g_signal_connect(content, "script-message-with-reply-received::dure", G_CALLBACK(on_message),
                       w.get());
      webkit_user_content_manager_register_script_message_handler_with_reply(content, "dure",
                                                                             nullptr);
    }
    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
        "is-controlled-by-automation", settings.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(decide_policy), w.get());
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
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_add_events(win, GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
    g_signal_connect(win, "window-state-event", G_CALLBACK(on_state), w.get());
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());

    std::string url = w->app_page ? app_page_url(spec.page) : spec.page;
    Window* raw = w.get();
    windows[spec.label] = std::move(w);
    webkit_web_view_load_uri(raw->view, url.c_str());
    if (spec.visible) gtk_widget_show(win);
    return ShellResult::success();
  }

  // --- Menus ---

  GtkWidget* build_menu(const std::vector<MenuItem>& items,
                        std::map<std::string, MenuEntry>* keep) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* mi = nullptr;
      if (item.kind == MenuItem::Kind::Separator) {
        mi = gtk_separator_menu_item_new();
      } else if (item.kind == MenuItem::Kind::Check) {
        mi = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(mi), item.checked);
      } else {
        mi = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(mi, item.enabled);
      gulong handler = 0;
      if (item.kind != MenuItem::Kind::Separator) {
        g_object_set_data_full(G_OBJECT(mi), "dure-id", g_strdup(item.id.c_str()), g_free);
        handler = g_signal_connect(
            mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer d) {
              auto* self = static_cast<Impl*>(d);
              const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "dure-id"));
              if (id && self->handlers.menu_event) self->handlers.menu_event(id);
            }),
            this);
      }
      if (keep && !item.id.empty()) (*keep)[item.id] = {mi, handler};
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

  // The default window icon and the status-bar image: the app's own icon from the page files.
  void prepare_icon() {
    for (const char* path : {"/icons/32x32.png", "/logo.png"}) {
      auto bytes = context.assets.get(path);
      if (!bytes) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                  bytes->size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pix);
      }
      g_object_unref(loader);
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
};

GtkShell::GtkShell(const Settings& settings, const AppContext& context,
                   std::vector<std::string> args, std::filesystem::path executable)
    : impl_(std::make_unique<Impl>(settings, context, std::move(args), std::move(executable))) {
  impl_->main_thread = std::this_thread::get_id();
}

GtkShell::~GtkShell() = default;

SingleInstance::Role GtkShell::claim_instance() {
  return impl_->instance.acquire(url_arguments(impl_->args));
}

std::optional<std::string> GtkShell::start() {
  Impl& s = *impl_;
  s.main_thread = std::this_thread::get_id();
  g_set_prgname(kBundleId);
  g_set_application_name(kDisplayName);
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               &s.system_prefers_dark, nullptr);

  std::filesystem::path data = app_data_dir(s.settings).path.value_or(s.settings.home);
  std::string base = (data / "webkit").string();
  std::string cache =
      (SingleInstance::runtime_dir() / (std::string(kBundleId) + "-cache")).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s.web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(s.web_context, kAppScheme, &Impl::serve_scheme, &s,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);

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
                             Window* w = self->find("main");
                             if (!w && !self->windows.empty())
                               w = self->windows.begin()->second.get();
                             return w ? w->view : nullptr;
                           }),
                           d);
        }),
        &s);
  }
  s.prepare_icon();
  return std::nullopt;
}

std::optional<std::string> GtkShell::run(const WindowSpec& main_window,
                                         const std::function<std::optional<std::string>()>& setup) {
  if (auto r = create_window(main_window); !r.ok) return r.error;
  if (auto failure = setup()) return failure;
  Impl* s = impl_.get();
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
  return std::nullopt;
}

void GtkShell::set_handlers(ShellHandlers handlers) {
  impl_->sync([&] { impl_->handlers = std::move(handlers); });
}

ShellResult GtkShell::create_window(const WindowSpec& spec) {
  return impl_->sync([&] { return impl_->create(spec); });
}

bool GtkShell::window_exists(const std::string& label) {
  return impl_->sync([&] { return impl_->find(label) != nullptr; });
}

namespace {
ShellResult no_window(const std::string& label) {
  return ShellResult::failure("window not found: " + label);
}

// Runs f with the labelled window on the main thread.
template <class F>
ShellResult window_op(GtkShell::Impl& s, const std::string& label, F f) {
  return s.sync([&] {
    Window* w = s.find(label);
    if (!w) return no_window(label);
    if constexpr (std::is_void_v<decltype(f(w))>) {
      f(w);
      return ShellResult::success();
    } else {
      return f(w);
    }
  });
}

template <class T, class F>
std::optional<T> window_query(GtkShell::Impl& s, const std::string& label, F f) {
  return s.sync([&]() -> std::optional<T> {
    Window* w = s.find(label);
    if (!w) return std::nullopt;
    return f(w);
  });
}
}  // namespace

ShellResult GtkShell::show_window(const std::string& label) {
  return window_op(*impl_, label, [&](Window* w) { gtk_widget_show(w->window); });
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

std::optional<Rect> GtkShell::window_frame(const std::string& label) {
  return window_query<Rect>(*impl_, label, [&](Window* w) -> std::optional<Rect> {
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw) return std::nullopt;
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return Rect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                static_cast<double>(r.height)};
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
  return window_op(*impl_, label, [&](Window* w) {
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(w->window, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(w->window, nullptr);
    }
  });
}

ShellResult GtkShell::navigate_window(const std::string& label, const std::string& url) {
  return window_op(*impl_, label, [&](Window* w) {
    std::string target =
        w->app_page && origin_of(url.c_str()) != kAppOrigin ? app_page_url(url) : url;
    webkit_web_view_load_uri(w->view, target.c_str());
  });
}

void GtkShell::emit(const std::string& event, const Json& payload) {
  Impl* s = impl_.get();
  if (s->on_main()) return s->deliver_all(event, payload);
  s->post([s, event, payload] { s->deliver_all(event, payload); });
}

void GtkShell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  Impl* s = impl_.get();
  if (s->on_main()) return s->deliver_to(label, event, payload);
  s->post([s, label, event, payload] { s->deliver_to(label, event, payload); });
}

ShellResult GtkShell::create_tray(const std::string& tooltip, const std::vector<MenuItem>& items) {
  return impl_->sync([&] {
    Impl& s = *impl_;
    if (s.indicator) return ShellResult::failure("the status-bar icon exists already");
    const char* icon = s.icon_file.empty() ? "application-x-executable" : s.icon_file.c_str();
    s.indicator = app_indicator_new(kBundleId, icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!s.indicator) return ShellResult::failure("no status-bar icon");
    s.tray_menu = s.build_menu(items, &s.tray_items);
    app_indicator_set_menu(s.indicator, GTK_MENU(s.tray_menu));
    app_indicator_set_title(s.indicator, tooltip.c_str());
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_menu_text(const std::string& item_id, const std::string& text) {
  return impl_->sync([&] {
    auto it = impl_->tray_items.find(item_id);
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
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.item), checked);
    g_signal_handler_unblock(it->second.item, it->second.handler);
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_tray_tooltip(const std::string& text) {
  return impl_->sync([&] {
    if (!impl_->indicator) return ShellResult::failure("no status-bar icon");
    app_indicator_set_title(impl_->indicator, text.c_str());
    return ShellResult::success();
  });
}

ShellResult GtkShell::set_tray_title(const std::string& text) {
  return impl_->sync([&] {
    if (!impl_->indicator) return ShellResult::failure("no status-bar icon");
    app_indicator_set_label(impl_->indicator, text.c_str(), text.c_str());
    return ShellResult::success();
  });
}

ShellResult GtkShell::popup_menu(const std::string& window, const std::vector<MenuItem>& items) {
  return window_op(*impl_, window, [&](Window* w) {
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw) return ShellResult::failure("the window is not on screen");
    GtkWidget* menu = impl_->build_menu(items, nullptr);
    // Destroyed after it closes; the chosen item's "activate" comes first.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       g_idle_add(
                           [](gpointer p) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(p));
                             return G_SOURCE_REMOVE;
                           },
                           m);
                     }),
                     nullptr);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gint x = 0, y = 0;
    gdk_window_get_device_position(gw, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
    return ShellResult::success();
  });
}

std::optional<int> GtkShell::message_dialog(const std::string& title, const std::string& text,
                                            const std::vector<std::string>& buttons) {
  return impl_->sync([&]() -> std::optional<int> {
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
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

std::optional<bool> GtkShell::autostart_enabled() {
  return autostart_enabled_at(autostart_file(impl_->settings));
}

ShellResult GtkShell::set_autostart(bool on) {
  return set_autostart_at(autostart_file(impl_->settings), on, impl_->executable, "--hidden");
}

std::vector<Monitor> GtkShell::monitors() {
  return impl_->sync([] {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle g, wa;
      gdk_monitor_get_geometry(m, &g);
      gdk_monitor_get_workarea(m, &wa);
      double s = gdk_monitor_get_scale_factor(m);
      out.push_back({{g.x * s, g.y * s, g.width * s, g.height * s},
                     {wa.x * s, wa.y * s, wa.width * s, wa.height * s},
                     s,
                     gdk_monitor_is_primary(m) != FALSE});
    }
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

std::vector<std::string> GtkShell::startup_urls() { return url_arguments(impl_->args); }

void GtkShell::run_on_main(std::function<void()> fn) {
  if (impl_->on_main()) return fn();
  impl_->post(std::move(fn));
}

void GtkShell::exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace dure
