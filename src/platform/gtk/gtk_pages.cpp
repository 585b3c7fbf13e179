// The app's own pages in the GTK shell: the scheme that serves them, the navigation rule, and the
// page bridge's transport (messages in, answers and event scripts out). What a message may do is
// the bridge's decision (platform/bridge).
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/gtk/gtk_shell_impl.h"
#include "platform/url.h"

namespace dure {

using gtk::Window;
using gtk::window_op;

namespace {

// With DURE_BENCH set, the first answer to a page, the arrival of every page call and the moment
// its handling on the main thread ends are stamped on standard error (bench/startup.py reads
// them).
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

// With DURE_BENCH_ROUNDTRIP set as well, the main page makes 1,000 sequential calls half a
// second after its first one, started the way bench/bare_webview.c starts them (no automation
// session in between), and the end is stamped.
constexpr char kRoundTrip[] =
    "const t = []; for (let i = 0; i < 1000; i++) { const s = performance.now();"
    "  await window.__DURE__.invoke('image_on', {}); t.push(performance.now() - s); }"
    "return t.length;";

void start_round_trip(Window* w) {
  static bool started = false;
  if (started || !benchmarking() || !std::getenv("DURE_BENCH_ROUNDTRIP")) return;
  if (w->label != w->shell->main_label) return;
  started = true;
  g_timeout_add(
      500,
      [](gpointer view) -> gboolean {
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(view), kRoundTrip, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* v, GAsyncResult* result, gpointer) {
              JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(v), result, nullptr);
              if (value) g_object_unref(value);
              stamp("roundtrip-done", CLOCK_MONOTONIC);
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      w->view);
}

// A page call waiting for its answer. JavaScriptCore objects live on the main thread only, so
// the answer is sent and the objects are released there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply* p, const std::string& text) {
  stamp_first_answer();
  JSCValue* v = jsc_value_new_string(p->context, text.c_str());
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
}

void free_reply(PendingReply* p) {
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell::Impl*>(data);
  self->setup_rest_when_idle();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto fail = [&](const std::string& text) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  bool app_window = false;
  for (auto& [label, w] : self->windows)
    if (w->view == view) app_window = w->app_page;
  // The app's pages exist only for the app's own windows, at the app's own origin.
  if (url_origin(uri ? uri : "") != kAppOrigin || (view && !app_window)) {
    fail(std::string("asset not found: ") + (uri ? uri : ""));
    return;
  }
  auto parsed = parse_any_url(uri);
  std::string path = parsed ? parsed->path : "/";
  if (parsed && parsed->query) path += "?" + *parsed->query;
  PageResponse r = self->pages.serve(path);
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
  if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  if (!w->app_page && !w->spec.navigation_guard) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!w->app_page) {
    // An outside page goes only where its guard allows.
    if (w->spec.navigation_guard(uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (url_origin(uri ? uri : "") != kAppOrigin) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A message from a page goes to the bridge as text; the answer comes back on the main thread.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<Window*>(data);
  GtkShell::Impl* self = w->shell;
  if (benchmarking()) stamp("call", CLOCK_MONOTONIC);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto holder = std::shared_ptr<PendingReply>(pending, [self](PendingReply* p) {
    if (self->on_main()) {
      free_reply(p);
    } else {
      self->post([p] { free_reply(p); });
    }
  });
  PageAnswer answer = [self, holder](const std::string& text) {
    if (self->on_main()) {
      send_reply(holder.get(), text);
    } else {
      self->post([holder, text] { send_reply(holder.get(), text); });
    }
  };
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  self->bridge.receive(w->label, message, std::move(answer));
  if (benchmarking()) {
    stamp("handled", CLOCK_MONOTONIC);
    start_round_trip(w);
  }
  return TRUE;
}

}  // namespace

void GtkShell::Impl::register_scheme() {
  webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

void GtkShell::Impl::connect_page(Window* w, WebKitUserContentManager* content) {
  std::string script = bridge_script(w->label);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  g_signal_connect(content, "script-message-with-reply-received::dure", G_CALLBACK(on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "dure", nullptr);
}

void GtkShell::Impl::watch_navigation(Window* w) {
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(decide_policy), w);
}

// The window's current origin, not what the page says about itself.
std::string GtkShell::Impl::current_origin(Window* w) {
  const char* uri = webkit_web_view_get_uri(w->view);
  return url_origin(uri ? uri : "");
}

std::vector<PageWindow> GtkShell::Impl::page_windows() {
  std::vector<PageWindow> out;
  for (auto& [label, w] : windows) out.push_back({label, w->app_page, current_origin(w.get())});
  return out;
}

void GtkShell::Impl::deliver(const std::string& label, const PageEvent& event) {
  Window* w = find(label);
  if (!w) return;
  webkit_web_view_evaluate_javascript(w->view, event.script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

ShellResult GtkShell::navigate_window(const std::string& label, const std::string& url) {
  return window_op(*impl_, label, [&](Window* w) {
    std::string target = w->app_page && url_origin(url) != kAppOrigin ? app_page_url(url) : url;
    webkit_web_view_load_uri(w->view, target.c_str());
  });
}

void GtkShell::emit(const std::string& event, const Json& payload) {
  Impl* s = impl_.get();
  if (s->on_main()) return s->bridge.emit(event, payload);
  s->post([s, event, payload] { s->bridge.emit(event, payload); });
}

void GtkShell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  Impl* s = impl_.get();
  if (s->on_main()) return s->bridge.emit_to(label, event, payload);
  s->post([s, label, event, payload] { s->bridge.emit_to(label, event, payload); });
}

}  // namespace dure
