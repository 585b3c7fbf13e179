/*
 * Carries calls from pages to the helper and events back to them. A message is parsed, tied to the
 * window it came from, checked against the access tables, and then either handed to the installed
 * invoke function or run here as a built-in operation on the host. Events go the other way: one
 * script is built per event and run in each window that passes hears_events. set_invoke has to
 * come before the first helper command, which otherwise fails as not found.
 */
#include "platform/bridge/page_bridge.h"

#include <atomic>
#include <memory>
#include <utility>

namespace dure {

namespace {

// Sends the answer of one call exactly once; "no answer" when every responder was dropped
// without one, so a page's promise never hangs.
class OneAnswer {
 public:
  explicit OneAnswer(PageAnswer answer) : answer_(std::move(answer)) {}
  ~OneAnswer() { send(Reply::fail("no answer")); }
  void send(const Reply& r) {
    // exchange sets the flag and returns its old value in one step, so of two threads answering at
    // once only the first sees false and sends. The destructor's own send then finds true and does
    // nothing.
    if (!done_.exchange(true)) answer_(reply_text(r));
  }

 private:
  PageAnswer answer_;
  std::atomic<bool> done_{false};
};

std::optional<std::string> text_arg(const Json& args, const char* key) {
  // The key is checked before it is read, because operator[] on a const Json must not be given a
  // missing key. A value of another type counts as missing.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

// A missing payload becomes null, so an event can be sent without one.
Json payload_arg(const Json& args) {
  return args.is_object() && args.contains("payload") ? args["payload"] : Json();
}

}  // namespace

PageBridge::PageBridge(PageHost& host, PageAccess access)
    : host_(host), access_(std::move(access)) {}

void PageBridge::set_invoke(decltype(ShellHandlers::invoke) invoke) { invoke_ = std::move(invoke); }

bool PageBridge::hears_events(const PageWindow& window) {
  return window.app_page && window.origin == kAppOrigin;
}

void PageBridge::receive(const std::string& label, std::string_view message, PageAnswer answer) {
  // Shared, because a command may keep its responder in a task that outlives this call; when the
  // last copy goes, the destructor answers.
  auto once = std::make_shared<OneAnswer>(std::move(answer));
  Responder respond = [once](const Reply& r) { once->send(r); };
  // Text that cannot be read becomes null here and fails the same test as a message without a
  // string cmd.
  Json parsed = read_outside_json(message).value_or(Json());
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
    return respond(Reply::fail("bad call"));
  std::string name = parsed["cmd"].get<std::string>();
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();

  // Only a window of the app's own pages carries the bridge; the origin is the one it shows now.
  std::optional<PageWindow> from;
  // The window list is asked for anew on each call, so a page that has navigated since its last
  // call is judged by its present origin.
  for (auto& w : host_.page_windows())
    if (w.label == label) from = std::move(w);
  if (!from || !from->app_page) return respond(Reply::fail(not_allowed_text(name)));

  CallCheck check = check_call(access_, from->origin, label, name);
  switch (check.outcome) {
    case CallCheck::Outcome::Refused:
    case CallCheck::Outcome::NotFound:
      respond(Reply::fail(check.error));
      break;
    case CallCheck::Outcome::HelperCommand:
      // A false return means the name was not taken and is answered as not found. Should invoke
      // have answered already, this second answer is dropped by OneAnswer.
      if (!invoke_ || !invoke_(label, name, std::move(args), respond))
        respond(Reply::fail(command_not_found_text(name)));
      break;
    case CallCheck::Outcome::BuiltIn:
      respond(builtin(label, name, args));
      break;
  }
}

Reply PageBridge::builtin(const std::string& label, const std::string& name, const Json& args) {
  // Nothing is registered here: the page's script keeps the handlers, and events are sent to a
  // window whether or not it listens. Only the event name is checked.
  if (name == "event|listen" || name == "event|unlisten") {
    if (!text_arg(args, "event"))
      return Reply::fail("invalid args `event` for command `" + name + "`");
    return Reply::of(nullptr);
  }
  if (name == "event|emit") {
    auto event = text_arg(args, "event");
    if (!event) return Reply::fail("invalid args `event` for command `event|emit`");
    emit(*event, payload_arg(args));
    return Reply::of(nullptr);
  }
  if (name == "event|emit_to") {
    auto event = text_arg(args, "event");
    auto target = text_arg(args, "target");
    if (!event || !target) return Reply::fail("invalid args for command `event|emit_to`");
    emit_to(*target, *event, payload_arg(args));
    return Reply::of(nullptr);
  }
  if (name == "window|is_visible") return Reply::of(host_.window_visible(label));
  if (name == "window|is_minimized") return Reply::of(host_.window_minimized(label));
  if (name == "window|scale_factor") return Reply::of(host_.window_scale_factor(label));
  if (name == "window|close") {
    host_.request_close(label);
    return Reply::of(nullptr);
  }
  if (name == "window|set_theme") {
    Json theme = args.is_object() && args.contains("theme") ? args["theme"] : Json();
    // Comparing with the two strings also turns away numbers, objects and other types, so past
    // this test the value is null or a string and get<std::string> cannot throw.
    if (!theme.is_null() && theme != "light" && theme != "dark")
      return Reply::fail("invalid args `theme` for command `window|set_theme`");
    host_.set_theme(theme.is_null() ? std::nullopt
                                    : std::optional<std::string>(theme.get<std::string>()));
    return Reply::of(nullptr);
  }
  if (name == "window|start_dragging") {
    host_.start_dragging(label);
    return Reply::of(nullptr);
  }
  return Reply::fail("Command " + name + " not supported");
}

void PageBridge::emit(const std::string& event, const Json& payload) { send("", event, payload); }

void PageBridge::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  send(label, event, payload);
}

void PageBridge::send(const std::string& target, const std::string& event, const Json& payload) {
  // An empty target means every window, so a page that calls emit_to with "" broadcasts just as
  // emit does.
  PageEvent e{target, event, payload, event_script(event, payload)};
  for (const auto& w : host_.page_windows())
    if ((target.empty() || w.label == target) && hears_events(w)) host_.deliver(w.label, e);
}

std::string reply_text(const Reply& r) {
  return to_json_text(r.ok ? Json{{"ok", true}, {"value", r.value}}
                           : Json{{"ok", false}, {"error", r.error}});
}

// Both values are dumped as pure ASCII, so they are valid JavaScript literals whatever characters
// they hold, and bytes that are not UTF-8 become U+FFFD instead of making dump throw. The leading
// test makes the script do nothing in a page that lacks the function.
std::string event_script(const std::string& event, const Json& payload) {
  return "window.__DURE_EVENT__ && window.__DURE_EVENT__(" +
         Json(event).dump(-1, ' ', true, Json::error_handler_t::replace) + "," +
         payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
}

}  // namespace dure
