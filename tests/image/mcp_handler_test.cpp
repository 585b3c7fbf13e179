// The MCP handler on its own: which messages get which reply, the order of the checks of a tool
// call, and that "initialize" always answers while the configuration refresh runs once at a time.
#include "image/mcp_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "support/test_env.h"

namespace dure::test {
namespace {

struct Handler {
  TempDir home;
  std::atomic<bool> on{true};
  int starts = 0;
  std::vector<std::function<void()>> held;  // refresh bodies started but not run
  bool refuse_threads = false;
  std::vector<std::pair<Json, std::string>> calls;
  Result<GeneratedImages> outcome = GeneratedImages{"出好了", {}};
  McpServices services;

  Handler() {
    forget_image_tool_state();
    services.settings = settings_for(home.path());
    services.tool_switch = &on;
    services.start_thread = [this](std::function<void()> body) {
      if (refuse_threads)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++starts;
      held.push_back(std::move(body));
    };
    services.generate = [this](const Json& args, const std::string& login) {
      calls.emplace_back(args, login);
      return outcome;
    };
  }
  ~Handler() {
    for (auto& body : held) body();  // ends the flight for the next test
  }

  // The compact reply text, or "none".
  std::string ask(const std::string& body, const std::optional<std::string>& token = {}) {
    auto reply = handle_mcp_request(body, token, services);
    return reply ? to_json_text(*reply) : "none";
  }
};

TEST(McpHandler, RepliesByMessage) {
  Handler h;
  const std::string init = R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":)";
  const std::string init_rest =
      R"(,"capabilities":{"tools":{}},"serverInfo":{"name":"brastonvik-image","version":"0.4.2"},)"
      R"("instructions":"用 Brastonvik 生图。要出图、改图、加文字、换风格时调用 generate_image；)"
      R"(用户说了比例、横竖、尺寸、清晰度（2K、4K）就填 size、resolution。"}})";
  struct Case {
    std::string body, reply;
  } cases[] = {
      {"{", "none"},
      {"[1]", "none"},
      {"", "none"},
      {R"({"method":"initialize"})", "none"},
      {R"({"method":"notifications/initialized","jsonrpc":"2.0"})", "none"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"a b","method":"ping"})", R"({"jsonrpc":"2.0","id":"a b","result":{}})"},
      {R"({"id":[1,{"x":2}],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[1,{"x":2}],"result":{}})"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       init + R"("1999-01-01")" + init_rest},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})",
       init + R"("2025-06-18")" + init_rest},
      {R"({"id":1,"method":"initialize"})", init + R"("2025-06-18")" + init_rest},
      {R"({"id":2,"method":"Tools/List"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"不支持 Tools/List"}})"},
      {R"({"id":2,"method":5})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"不支持 "}})"},
      {R"({"id":2})", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"不支持 "}})"},
      // A body that is not UTF-8 is not JSON.
      {"{\"id\":3,\"method\":\"a\xff\"}", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.ask(c.body), c.reply) << c.body;
  EXPECT_EQ(h.starts, 0);  // nobody signed in: no refresh
}

TEST(McpHandler, ListsTheToolOnlyWhileSwitchedOn) {
  Handler h;
  auto reply = handle_mcp_request(R"({"id":1,"method":"tools/list"})", {}, h.services);
  ASSERT_TRUE(reply);
  const Json& tools = (*reply)["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "generate_image");
  h.on = false;
  EXPECT_EQ(h.ask(R"({"id":1,"method":"tools/list"})", "bvt_x"),
            R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
}

TEST(McpHandler, ToolCallChecksNameThenSwitchThenLogin) {
  Handler h;
  auto error = [](int id, const std::string& text) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"result":{"content":[{"type":"text","text":")" + text + R"("}],"isError":true}})";
  };
  const std::string off = "生图在 DUre 的「插件管理」里关着，打开后新开一个会话再试";
  const std::string out = "DUre还没登录：打开 DUre 登录后再试";
  h.on = false;
  EXPECT_EQ(h.ask(R"({"id":1,"method":"tools/call","params":{"name":"x"}})"),
            error(1, "没有这个工具"));
  EXPECT_EQ(h.ask(R"({"id":2,"method":"tools/call"})", "bvt_x"), error(2, "没有这个工具"));
  EXPECT_EQ(h.ask(R"({"id":3,"method":"tools/call","params":{"name":"generate_image"}})"),
            error(3, off));
  h.on = true;
  EXPECT_EQ(h.ask(R"({"id":4,"method":"tools/call","params":{"name":"generate_image"}})"),
            error(4, out));
  EXPECT_TRUE(h.calls.empty());

  h.outcome = Result<GeneratedImages>::fail("prompt 不能是空的");
  EXPECT_EQ(h.ask(R"({"id":5,"method":"tools/call","params":{"name":"generate_image"}})", "bvt_x"),
            error(5, "prompt 不能是空的"));
  ASSERT_EQ(h.calls.size(), 1u);
  EXPECT_TRUE(h.calls[0].first.is_null());
  EXPECT_EQ(h.calls[0].second, "bvt_x");

  h.outcome = GeneratedImages{"好了", {}};
  EXPECT_EQ(h.ask(R"({"id":6,"method":"tools/call","params":{"name":"generate_image",)"
                  R"("arguments":{"prompt":"猫"}}})",
                  "bvt_x"),
            R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"好了"}]}})");
  EXPECT_EQ(h.calls[1].first, Json({{"prompt", "猫"}}));
  h.outcome = GeneratedImages{"好了", {"QUJD", "REVG"}};
  EXPECT_EQ(h.ask(R"({"id":7,"method":"tools/call","params":{"name":"generate_image"}})", "t"),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"好了"},)"
            R"({"type":"image","data":"QUJD","mimeType":"image/jpeg"},)"
            R"({"type":"image","data":"REVG","mimeType":"image/jpeg"}]}})");
}

TEST(McpHandler, InitializeRefreshesOneAtATime) {
  Handler h;
  const std::string init = R"({"id":1,"method":"initialize"})";
  for (int i = 0; i < 50; ++i) ASSERT_NE(h.ask(init, "bvt_a"), "none");
  EXPECT_EQ(h.starts, 1);  // one running; the others asked for one more run, no more
  h.ask(R"({"method":"initialize"})", "bvt_a");  // a notification starts nothing
  auto body = std::move(h.held.back());
  h.held.clear();
  body();  // runs its own refresh and the one asked for, then the flight ends
  h.ask(init, "bvt_a");
  EXPECT_EQ(h.starts, 2);

  // A thread that cannot start: the reply is given, and the next initialize tries again.
  for (auto& b : h.held) b();
  h.held.clear();
  h.refuse_threads = true;
  EXPECT_NE(h.ask(init, "bvt_a").find("brastonvik-image"), std::string::npos);
  h.refuse_threads = false;
  h.ask(init, "bvt_a");
  EXPECT_EQ(h.starts, 3);
}

}  // namespace
}  // namespace dure::test
