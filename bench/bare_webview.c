/* A bare WebKitGTK window for comparison: one 440x620 window that loads web/index.html from a
 * custom scheme ("bare", files read from the page folder), with a message handler that answers
 * every call at once. It stamps the first answer on stderr like the app does, and with
 * BARE_ROUNDTRIP=1 then times 1,000 sequential calls from the page and prints them.
 *
 *   bare_webview WEB_DIR
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

/* Points into argv, so it is never freed. main sets it before the page loads, and serve joins
   request paths onto it. */
static const char* web_dir;
/* Latch for on_message: the first reply sets it, so the wall-clock stamp and the round-trip timer
   happen once per process however often the page calls. */
static int answered;

/* Injected at document start so that window.__DURE__ exists before the page's own scripts run.
   Both directions carry JSON text: invoke sends a string and parses the string it gets back,
   resolving with value when ok is true and rejecting with error otherwise. listen resolves to a
   function that does nothing. */
static const char* bridge =
    "window.__DURE__ = { label: 'main',"
    "  invoke: (cmd, args) => window.webkit.messageHandlers.bare.postMessage("
    "      JSON.stringify({cmd, args: args || {}})).then(a => { a = JSON.parse(a);"
    "      if (a.ok) return a.value; throw a.error; }),"
    "  listen: () => Promise.resolve(() => {}) };";

/* Run as the body of an async function, which is what permits await and return at its top level.
   Each call is awaited before the next starts, so the entries of t never overlap. */
static const char* roundtrip =
    "const t = []; for (let i = 0; i < 1000; i++) { const s = performance.now();"
    "  await window.__DURE__.invoke('image_on', {}); t.push(performance.now() - s); }"
    "return JSON.stringify(t);";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  /* A missing path, "/" and a path containing ".." all become the index page before the join;
     "/a/../b.js" therefore yields index.html. */
  if (!path || strcmp(path, "/") == 0 || strstr(path, "..")) path = "/index.html";
  char* file = g_build_filename(web_dir, path, NULL);
  gchar* contents = NULL;
  gsize length = 0;
  /* A file that cannot be read must still finish the request, here with an error. Nothing was
     allocated in contents, so only the error and the file name are freed. */
  if (!g_file_get_contents(file, &contents, &length, NULL)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    g_free(file);
    return;
  }
  /* Chosen by suffix alone; whatever is not .html, .js or .css is sent as image/png. */
  const char* type = g_str_has_suffix(file, ".html")  ? "text/html"
                     : g_str_has_suffix(file, ".js")  ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                                                      : "image/png";
  /* The stream takes over contents and releases it with g_free, so contents must not be freed
     here. */
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
  g_object_unref(stream);
  g_free(file);
}

static void stamp(const char* what, clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  /* Seconds are widened before multiplying: 12 s and 34 ns print as 12000000034. */
  fprintf(stderr, "dure-bench %s %lld\n", what, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
}

static void roundtrip_done(GObject* view, GAsyncResult* result, gpointer data) {
  (void)data;
  /* A failed script gives NULL; then nothing is printed, but the main loop still ends. */
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (value) {
    char* text = jsc_value_to_string(value);
    printf("roundtrip %s\n", text); /* page-side times, 1 ms resolution */
    g_free(text);
    g_object_unref(value);
  }
  fflush(stdout);
  gtk_main_quit();
}

static gboolean start_roundtrip(gpointer view) {
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), roundtrip, -1, NULL, NULL,
                                                 NULL, NULL, roundtrip_done, NULL);
  return G_SOURCE_REMOVE;
}

static gboolean on_message(WebKitUserContentManager* m, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer view) {
  (void)m;
  /* Taken on arrival, before the answer is built, and for every call, so the timed loop adds its
     own lines to stderr. */
  stamp("call", CLOCK_MONOTONIC);
  /* The message's content is not looked at. The answer has to be a string holding JSON, because
     the bridge passes it to JSON.parse. */
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":true}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (!answered) {
    answered = 1;
    stamp("first-answer", CLOCK_REALTIME);
    /* The timer fires once, since start_roundtrip returns G_SOURCE_REMOVE. */
    if (getenv("BARE_ROUNDTRIP")) g_timeout_add(500, start_roundtrip, view);
  }
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_webview WEB_DIR\n");
    return 2;
  }
  web_dir = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  /* The name "bare" must agree with messageHandlers.bare in the bridge and with the signal detail
     connected below. */
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
  /* Both properties can be set only at construction, so the context and the content manager have
     to be ready first. */
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                   view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_widget_set_size_request(view, 440, 620);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_main();
  return 0;
}
