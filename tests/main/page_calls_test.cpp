// Page calls as the app wires them: the headless shell with the app's grant tables, the real
// dispatcher and every command body, through the shared page bridge.
#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "main/composition.h"
#include "main/startup.h"
#include "shell_fixture.h"

namespace dure {
namespace {

struct PageCalls : ::testing::Test {
  test::ShellFixture f;
  Dispatcher dispatcher{f.app};

  void SetUp() override {
    install_all_commands(dispatcher);
    connect_features(f.app);
    f.shell.set_handlers(make_shell_handlers(f.app, dispatcher));
    f.create_pet();
    f.shell.create_window(
        {.label = "pay", .page = "http://127.0.0.1:8000/pay.html", .outside_page = true});
  }

  std::string call(const std::string& window, const std::string& message) {
    return f.shell.page_call(window, message, std::chrono::seconds(30)).value_or("<no answer>");
  }
};

TEST_F(PageCalls, OnlyTheAppsOwnWindowsOnTheAppsOriginCall) {
  const std::string image_on = R"({"cmd":"image_on","args":{}})";
  const std::string theme = R"({"cmd":"window|set_theme","args":{"theme":"dark"}})";
  EXPECT_EQ(call("main", image_on), R"({"ok":true,"value":true})");
  EXPECT_EQ(call("pet", image_on), R"({"ok":true,"value":true})");
  EXPECT_EQ(call("main", theme), R"({"ok":true,"value":null})");
  EXPECT_EQ(call("petchat", theme),
            R"({"ok":false,"error":"Command window|set_theme not allowed by ACL"})");
  // A command's own argument check still answers with its text.
  EXPECT_EQ(
      call("main", R"({"cmd":"set_image","args":{"on":"yes"}})"),
      R"({"ok":false,"error":"invalid args `on` for command `set_image`: invalid type: string \"yes\", expected a boolean"})");
  EXPECT_EQ(call("main", R"({"cmd":"image_of"})"),
            R"({"ok":false,"error":"Command image_of not found"})");

  // The outside page, and an app window whose page went to an http origin, call nothing.
  EXPECT_EQ(call("pay", image_on), R"({"ok":false,"error":"Command image_on not allowed by ACL"})");
  EXPECT_EQ(call("pay", theme),
            R"({"ok":false,"error":"Command window|set_theme not allowed by ACL"})");
  f.shell.set_page_origin("main", "http://127.0.0.1:8000");
  EXPECT_EQ(call("main", image_on),
            R"({"ok":false,"error":"Command image_on not allowed by ACL"})");
  EXPECT_EQ(call("main", theme),
            R"({"ok":false,"error":"Command window|set_theme not allowed by ACL"})");
}

TEST_F(PageCalls, PayHearsNoEvent) {
  f.shell.emit("balance", Json::array({"¥12.34", false}));
  f.shell.emit_to("pay", "link", nullptr);
  EXPECT_EQ(call("main", R"({"cmd":"event|emit","args":{"event":"theme","payload":"dark"}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(call("pet", R"({"cmd":"event|emit_to","args":{"target":"pay","event":"x"}})"),
            R"({"ok":true,"value":null})");
  for (const char* label : {"main", "pet", "petchat"}) {
    auto got = f.shell.received(label);
    ASSERT_EQ(got.size(), 2u) << label;
    EXPECT_EQ(got[0].event, "balance");
    EXPECT_EQ(got[1].event, "theme");
  }
  EXPECT_TRUE(f.shell.received("pay").empty());
}

// dure-cli sends a command as a page of a window at an origin, through the same checks.
TEST(PageCallsFromCli, GoThroughTheBridge) {
  test::TempDir home;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {{"--origin", "dure://app", "image_on"}, 0, R"({"result":true})"},
      {{"--origin", "dure://app", "window|is_visible"}, 0, R"({"result":false})"},
      {{"--origin", "http://127.0.0.1:8000", "image_on"},
       1,
       R"({"error":"Command image_on not allowed by ACL"})"},
      {{"--window", "pet", "--origin", "dure://app", "window|set_theme", R"({"theme":"dark"})"},
       1,
       R"({"error":"Command window|set_theme not allowed by ACL"})"},
  };
  for (const auto& c : cases) {
    auto run = test::run_cli(home.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << run.err;
    ASSERT_FALSE(run.lines.empty()) << run.err;
    EXPECT_EQ(run.lines.back().dump(), c.line);
  }
}

}  // namespace
}  // namespace dure
