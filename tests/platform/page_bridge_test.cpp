// The page bridge's protocol, carried by the headless shell: message and answer format, the
// window and origin checks, the built-in operations and event delivery. The grants here are a
// small table of the test's own; the app's real table is checked in tests/web and tests/main.
#include "platform/bridge/page_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/headless/headless_shell.h"

namespace dure {
namespace {

// Knows a single page. Lookups arrive with a leading slash, although windows are created with
// "index.html".
class OnePage : public PageSource {
 public:
  std::optional<std::string_view> get(std::string_view path) const override {
    if (path == "/index.html") return std::string_view("<!doctype html>");
    return std::nullopt;
  }
  PageResponse serve(std::string_view) const override { return {}; }
};

// A grant ties operations to an origin as well as to window labels, and both must match. "*"
// accepts any label but does not loosen the origin.
const Grant kMain{"main-window", "dure://app", {"main"}};
const Grant kAny{"every-window", "dure://app", {"*"}};

// The table stores pointers to the grants, so those must outlive each shell built from it; they
// are constants at namespace scope.
PageAccess small_access() {
  PageAccess a;
  for (const char* op : {"event|listen", "event|emit", "event|emit_to", "window|is_visible"})
    a.granted[op] = {&kAny};
  for (const char* op : {"window|set_theme", "window|close", "window|start_dragging"})
    a.granted[op] = {&kMain};
  a.refused = {"opener|open_url"};
  // Names the commands the core claims to have. "gone" is listed although the invoke handler turns
  // it down, so both ways to "not found" are covered: "nope" stops here, "gone" only at the
  // handler.
  a.is_command = [](std::string_view n) {
    return n == "echo" || n == "later" || n == "drop" || n == "gone";
  };
  return a;
}

// One shell with two windows on the app's own page and one on an outside page. pages is declared
// before shell because the shell is built with its address, and members are destroyed in reverse
// order.
struct BridgeTest : ::testing::Test {
  OnePage pages;
  HeadlessShell shell{&pages, small_access()};
  std::vector<std::string> invoked;  // "window name args"

  void SetUp() override {
    ShellHandlers h;
    // The return value says whether the command was taken, apart from whether it has been
    // answered. "drop" is taken but its responder is let go unused, which the page sees as "no
    // answer".
    h.invoke = [this](const std::string& window, const std::string& name, Json args,
                      Responder respond) {
      invoked.push_back(window + " " + name + " " + args.dump());
      if (name == "echo") {
        respond(Reply::of(args));
      } else if (name == "later") {
        // The responder is copied into the thread, so it can answer after this handler has
        // returned.
        std::thread([respond] { respond(Reply::fail("一会儿再说")); }).detach();
      } else if (name != "drop") {
        return false;
      }
      return true;
    };
    shell.set_handlers(h);
    shell.create_window({.label = "main", .page = "index.html"});
    shell.create_window({.label = "pet", .page = "index.html"});
    shell.create_window(
        {.label = "pay", .page = "https://pay.example:8443/x?y", .outside_page = true});
  }

  std::string call(const std::string& window, const std::string& message) {
    // The marker in angle brackets means that nothing came back in time, unlike the bridge's own
    // "no answer" error.
    return shell.page_call(window, message, std::chrono::seconds(10)).value_or("<no answer>");
  }
};

TEST_F(BridgeTest, AnswersEveryMessageOnceInItsFormat) {
  struct Case {
    std::string window, message, answer;
  };
  // Beyond plain answers, the cases cover malformed messages, which all get "bad call", and
  // windows without access. Those are told "not allowed" even for "nope", so they cannot learn
  // which commands exist.
  const Case cases[] = {
      {"main", R"({"cmd":"echo","args":{"a":"é","n":[1,2]}})",
       R"({"ok":true,"value":{"a":"é","n":[1,2]}})"},
      {"main", R"({"cmd":"echo"})", R"({"ok":true,"value":{}})"},
      {"main", R"({"cmd":"later","args":{}})", R"({"ok":false,"error":"一会儿再说"})"},
      {"main", R"({"cmd":"drop"})", R"({"ok":false,"error":"no answer"})"},
      {"main", R"({"cmd":"nope"})", R"({"ok":false,"error":"Command nope not found"})"},
      {"main", R"({"cmd":"gone"})", R"({"ok":false,"error":"Command gone not found"})"},
      {"main", R"({"cmd":"opener|open_url"})",
       R"({"ok":false,"error":"Command opener|open_url not allowed by ACL"})"},
      {"main", R"(["echo"])", R"({"ok":false,"error":"bad call"})"},
      {"main", R"({"cmd":7})", R"({"ok":false,"error":"bad call"})"},
      {"main", R"({"args":{}})", R"({"ok":false,"error":"bad call"})"},
      {"main", "echo", R"({"ok":false,"error":"bad call"})"},
      {"main", "", R"({"ok":false,"error":"bad call"})"},
      // Only a window of the app's own pages carries the bridge.
      {"pay", R"({"cmd":"echo"})", R"({"ok":false,"error":"Command echo not allowed by ACL"})"},
      {"ghost", R"({"cmd":"echo"})", R"({"ok":false,"error":"Command echo not allowed by ACL"})"},
      {"pay", R"({"cmd":"nope"})", R"({"ok":false,"error":"Command nope not allowed by ACL"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.window, c.message), c.answer) << c.message;
  // Only well-formed calls to known commands from an allowed window get this far. Left-out
  // arguments arrive as an empty object, and "gone" is recorded because the handler sees it before
  // declining.
  EXPECT_EQ(invoked, (std::vector<std::string>{R"(main echo {"a":"é","n":[1,2]})", "main echo {}",
                                               "main later {}", "main drop {}", "main gone {}"}));
}

TEST_F(BridgeTest, AWindowWhosePageWentElsewhereCallsNothing) {
  // The label is still "main", so only the origin can be the reason for the refusals below, even
  // for the operation granted to every window.
  shell.set_page_origin("main", "http://127.0.0.1:8000");
  EXPECT_EQ(call("main", R"({"cmd":"echo"})"),
            R"({"ok":false,"error":"Command echo not allowed by ACL"})");
  EXPECT_EQ(call("main", R"({"cmd":"window|is_visible"})"),
            R"({"ok":false,"error":"Command window|is_visible not allowed by ACL"})");
  EXPECT_TRUE(invoked.empty());
  // Its events stop too; the other windows still hear them.
  shell.emit("balance", 1);
  EXPECT_TRUE(shell.received("main").empty());
  EXPECT_EQ(shell.received("pet").size(), 1u);
}

TEST_F(BridgeTest, BuiltInOperationsFollowTheGrantsAndCheckTheirArguments) {
  struct Case {
    std::string window, message, answer;
  };
  // A missing theme is valid and comes back as null in the records, while an unknown one is an
  // error that names the argument. emit_to without its target gets the error that names none.
  const Case cases[] = {
      {"main", R"({"cmd":"window|is_visible"})", R"({"ok":true,"value":false})"},
      {"pet", R"({"cmd":"window|is_visible"})", R"({"ok":true,"value":true})"},
      {"main", R"({"cmd":"window|set_theme","args":{"theme":"dark"}})",
       R"({"ok":true,"value":null})"},
      {"main", R"({"cmd":"window|set_theme","args":{}})", R"({"ok":true,"value":null})"},
      {"main", R"({"cmd":"window|set_theme","args":{"theme":"blue"}})",
       R"({"ok":false,"error":"invalid args `theme` for command `window|set_theme`"})"},
      {"pet", R"({"cmd":"window|set_theme","args":{"theme":"dark"}})",
       R"({"ok":false,"error":"Command window|set_theme not allowed by ACL"})"},
      {"main", R"({"cmd":"window|start_dragging"})", R"({"ok":true,"value":null})"},
      {"main", R"({"cmd":"event|listen","args":{"event":"link"}})", R"({"ok":true,"value":null})"},
      {"main", R"({"cmd":"event|listen","args":{"event":3}})",
       R"({"ok":false,"error":"invalid args `event` for command `event|listen`"})"},
      {"main", R"({"cmd":"event|emit_to","args":{"event":"x"}})",
       R"({"ok":false,"error":"invalid args for command `event|emit_to`"})"},
  };
  // Only pet is shown, so the two visibility answers differ. The records are cleared afterwards to
  // keep this call out of the list compared below.
  shell.show_window("pet");
  shell.clear_records();
  for (const auto& c : cases) EXPECT_EQ(call(c.window, c.message), c.answer) << c.message;
  std::vector<std::string> ops;
  for (const auto& op : shell.calls()) ops.push_back(op.dump());
  // The rejected "blue" and pet's refused call never reached the shell, and visibility queries and
  // listening are not recorded as operations.
  EXPECT_EQ(ops, (std::vector<std::string>{R"({"op":"set_theme","theme":"dark"})",
                                           R"({"op":"set_theme","theme":null})",
                                           R"({"op":"start_dragging","window":"main"})"}));
}

// A page's close request reaches the core as an event before anything happens to the window. If
// the handler hides the window, it survives; if the handler does nothing, the window is gone once
// the call returns.
TEST_F(BridgeTest, ClosingAsksTheCoreFirst) {
  std::vector<std::string> heard;
  bool keep = true;
  ShellHandlers h;
  h.window_event = [&](const std::string& w, const WindowEvent& e) {
    // Showing and hiding may raise other events, so only close requests are counted.
    if (e.kind != WindowEvent::Kind::CloseRequested) return;
    heard.push_back(w);
    if (keep) shell.hide_window(w);  // the core keeps the window, hidden
  };
  shell.set_handlers(h);
  shell.show_window("main");
  EXPECT_EQ(call("main", R"({"cmd":"window|close"})"), R"({"ok":true,"value":null})");
  EXPECT_TRUE(shell.window_exists("main"));
  // A window that no longer exists would count as visible here and fail the check.
  EXPECT_FALSE(shell.is_window_visible("main").value_or(true));
  shell.show_window("main");
  keep = false;
  EXPECT_EQ(call("main", R"({"cmd":"window|close"})"), R"({"ok":true,"value":null})");
  EXPECT_FALSE(shell.window_exists("main"));
  EXPECT_EQ(heard, (std::vector<std::string>{"main", "main"}));
  // Closing is granted to main alone, so pet is refused.
  EXPECT_EQ(call("pet", R"({"cmd":"window|close"})"),
            R"({"ok":false,"error":"Command window|close not allowed by ACL"})");
}

TEST_F(BridgeTest, EventsReachOnlyTheAppsOwnPages) {
  shell.emit("balance", Json::array({"¥1.00", false}));
  // The outside page never receives this, yet it counts among the three events recorded as sent.
  shell.emit_to("pay", "secret", 1);
  shell.emit_to("pet", "pet-chat", true);
  // An event sent by a page goes to every window of the app's own pages, the sender included.
  EXPECT_EQ(call("main", R"({"cmd":"event|emit","args":{"event":"hi","payload":{"a":1}}})"),
            R"({"ok":true,"value":null})");
  // No payload is given, so main receives null.
  EXPECT_EQ(call("pet", R"({"cmd":"event|emit_to","args":{"target":"main","event":"x"}})"),
            R"({"ok":true,"value":null})");
  auto names = [&](const std::string& label) {
    std::vector<std::string> out;
    // A broadcast has an empty target, so its line starts with the colon; a directed event shows
    // the window's label first.
    for (const auto& e : shell.received(label))
      out.push_back(e.target + ":" + e.event + " " + e.payload.dump());
    return out;
  };
  EXPECT_EQ(names("main"), (std::vector<std::string>{R"(:balance ["¥1.00",false])",
                                                     R"(:hi {"a":1})", "main:x null"}));
  EXPECT_EQ(names("pet"), (std::vector<std::string>{R"(:balance ["¥1.00",false])",
                                                    "pet:pet-chat true", R"(:hi {"a":1})"}));
  EXPECT_TRUE(names("pay").empty());
  // The core's own events are all recorded as sent, whoever heard them.
  EXPECT_EQ(shell.emitted().size(), 3u);
}

TEST(PageBridgeFormat, EventScriptAndReplies) {
  // The script first tests that the page has the receiving function, so a page without it ignores
  // the event. Text outside ASCII is escaped here, whereas the replies below keep it as UTF-8.
  EXPECT_EQ(
      event_script("pet-out", Json::array({1.5, "é\"</script>"})),
      R"(window.__DURE_EVENT__ && window.__DURE_EVENT__("pet-out",[1.5,"\u00e9\"</script>"]);)");
  EXPECT_EQ(reply_text(Reply::of(nullptr)), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_text(Reply::fail("不行")), R"({"ok":false,"error":"不行"})");
  // The quote in the label must be escaped, or it would end the string literal in the script. No
  // placeholder may remain after the label is filled in.
  std::string script = bridge_script("pet\"chat");
  EXPECT_NE(script.find(R"(const label = "pet\"chat";)"), std::string::npos);
  EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
}

TEST(PageWindows, OnlyPagesBuiltInOpenInTheAppsOwnWindows) {
  OnePage pages;
  HeadlessShell shell{&pages};
  EXPECT_TRUE(shell.create_window({.label = "main", .page = "index.html"}).ok);
  // The page source has no such page, so creation fails and must not leave a window behind.
  auto missing = shell.create_window({.label = "pet", .page = "pet.html"});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "asset not found: /pet.html");
  EXPECT_FALSE(shell.window_exists("pet"));
  // An outside page is not looked up in the page source, so it opens although OnePage does not
  // know it.
  EXPECT_TRUE(
      shell.create_window({.label = "pay", .page = "https://pay.example/", .outside_page = true})
          .ok);
  // Without a page source even index.html is missing, and that is an error rather than a crash.
  HeadlessShell bare;
  EXPECT_EQ(bare.create_window({.label = "main", .page = "index.html"}).error,
            "asset not found: /index.html");
}

// The test shell reads an outside page's origin with the app's URL parser, as the desktop shell
// does: the bridge's origin check sees what a browser would.
TEST(PageWindows, AnOutsidePagesOriginIsReadAsBrowsersDo) {
  HeadlessShell shell;
  ASSERT_TRUE(shell
                  .create_window(
                      {.label = "pay", .page = "HTTPS://Pay.Example:443/x", .outside_page = true})
                  .ok);
  // Scheme and host are lowercased, and port 443 is dropped because it is the default for https.
  EXPECT_EQ(shell.window("pay")->origin, "https://pay.example");
  // The string holds one backslash, which browsers read as a slash in https addresses. The host
  // therefore ends before it, and "@pay.example/" belongs to the path instead of naming the host.
  EXPECT_TRUE(shell.navigate_window("pay", "https://evil.example\\@pay.example/").ok);
  EXPECT_EQ(shell.window("pay")->origin, "https://evil.example");
}

}  // namespace
}  // namespace dure
