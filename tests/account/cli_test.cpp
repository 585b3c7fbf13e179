// The account commands through dure-cli against the fake service, and nothing secret in what
// the helper prints, logs or answers as an error.
#include <httplib.h>

#include <fstream>

#include "account_fixture.h"

namespace dure {
namespace {

using fake::FakeToken;
using fake::Scripted;
using test::AccountTest;

class CliTest : public AccountTest {
 protected:
  test::CliRun cli(const std::vector<std::string>& args,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("DURE_WEBSITE_ORIGIN", service.origin());
    env.emplace_back("DURE_API_BASE", service.api_base());
    env.emplace_back("DURE_LOGIN_STORE", "file");
    env.emplace_back("DURE_FAKEBIN_LOG", (home.path() / "fakebin.log").string());
    test::CliRun run = test::run_cli(home.path(), args, env);
    all_output += run.err;
    for (const auto& l : run.lines)
      if (l.contains("error")) all_output += l.dump() + "\n";
    return run;
  }
  std::string all_output;
};

TEST_F(CliTest, CommandsWorkThroughTheCliAndKeepSecretsOut) {
  test::use_fakebin();
  sign_in();
  const std::string key = "RecognisableKey0123456789abcdefXYZ";
  FakeToken t;
  t.name = "main";
  t.group = "default";
  t.key = key;
  int64_t id = service.add_token("alice", t);
  service.set_group_models("default", {"gpt-4o", "deepseek-chat"});

  auto account = cli({"account", R"({"since":0})"});
  ASSERT_EQ(account.status, 0) << account.err;
  EXPECT_EQ(account.result()["balance"], "$6.00");
  EXPECT_EQ(account.result()["keys"][0]["key"], "sk-Reco**********fXYZ");

  EXPECT_EQ(cli({"tokens"}).result()["list"][0]["id"], id);
  EXPECT_EQ(cli({"groups"}).status, 0);
  EXPECT_EQ(cli({"health"}).result(), nullptr);
  EXPECT_EQ(cli({"choose", "{\"ids\":[" + std::to_string(id) + "]}"}).result(), nullptr);
  EXPECT_EQ(cli({"token_copy", "{\"id\":" + std::to_string(id) + "}"}).status, 0);
  EXPECT_EQ(test::read_file(home.path() / "fakebin.log.pbcopy.stdin"), "sk-" + key);
  auto made = cli({"create", R"({"group":"auto"})"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string made_id = made.result().dump();
  EXPECT_EQ(cli({"token_save",
                 R"({"edit":{"id":)" + made_id + R"(,"name":"x","group":"auto","expires":-1}})"})
                .result()
                .dump(),
            made_id);
  EXPECT_EQ(cli({"token_status", R"({"id":)" + made_id + R"(,"on":false})"}).status, 0);
  EXPECT_EQ(cli({"token_delete", R"({"id":)" + made_id + "}"}).status, 0);
  auto refresh = cli({"refresh_balance"});
  ASSERT_EQ(refresh.events().size(), 1u);
  EXPECT_EQ(refresh.events()[0]["payload"].dump(), R"(["$6.00",false])");

  // Failures of every kind.
  service.script("/api/token/", Scripted::html(502, "<html>" + login + "</html>"), "GET");
  EXPECT_EQ(cli({"tokens"}).error(), "Brastonvik 返回了看不懂的内容（502）");
  service.clear_scripts();
  service.script("/api/token/" + std::to_string(id) + "/key", Scripted::dropped());
  EXPECT_EQ(cli({"token_copy", "{\"id\":" + std::to_string(id) + "}"})
                .error()
                .rfind("连不上 Brastonvik：", 0),
            0u);
  service.clear_scripts();

  // A proxy with credentials in its address, and a connection it drops.
  fake::FakeService proxy;
  ASSERT_GT(proxy.start(), 0);
  proxy.script(service.origin() + "/api/user/self", Scripted::dropped());
  std::string proxy_value =
      "http://proxyuser:Pr0xyPassw0rd@127.0.0.1:" + std::to_string(proxy.port());
  auto via_proxy = cli({"account", R"({"since":0})"}, {{"HTTPS_PROXY", proxy_value}});
  EXPECT_EQ(via_proxy.error().rfind("连不上 Brastonvik：", 0), 0u);
  EXPECT_EQ(proxy.requests().size(), 1u);

  // Two 401 answers in a row: signed out with one log line.
  service.unauthorized_for_next("/api/user/self/groups", 2);
  EXPECT_EQ(cli({"groups"}).error(), EXPIRED);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));
  std::string log = test::read_file(data_dir() / "logout.log");
  EXPECT_NE(log.find(" v0.4.2 服务器连着两次回 401，清掉登录\n"), std::string::npos);
  EXPECT_EQ(cli({"tokens"}).error(), EXPIRED);

  // Nothing secret anywhere the helper writes for people.
  for (const std::string& secret :
       {login, key, std::string("Pr0xyPassw0rd"), std::string("proxyuser")}) {
    EXPECT_EQ(all_output.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// JSON nested 100,000 levels deep at each place it enters from outside: refused with the entry's
// own text, never a crash.
TEST_F(CliTest, JsonNestedTooDeepIsRefusedWhereverItEnters) {
  const std::string levels = std::string(100000, '[') + std::string(100000, ']');
  sign_in();
  Scripted deep;
  deep.body = R"({"success":true,"data":)" + levels + "}";
  for (const char* path : {"/api/user/self", "/api/token/", "/api/user/self/groups", "/api/status",
                           "/api/log/self/stat"})
    service.script(path, deep);
  const std::vector<std::pair<std::string, Json>> commands = {
      {"account", {{"since", 0}}}, {"tokens", Json::object()}, {"groups", Json::object()}};
  for (const auto& [command, args] : commands) {
    Reply r = call(command, args);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.error, "Brastonvik 返回了看不懂的内容（200）") << command;
  }
  EXPECT_TRUE(call("refresh_balance").ok);  // a quiet refresh: nothing shown
  EXPECT_TRUE(shell.emitted().empty());

  // Command-line arguments (one argument holds at most 128 KiB: 50,000 levels).
  auto run =
      cli({"account", R"({"since":)" + std::string(50000, '[') + std::string(50000, ']') + "}"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("dure-cli: the arguments are nested deeper than 256 levels"),
            std::string::npos)
      << run.err;

  // The fake service's control paths.
  service.enable_control(true);
  httplib::Client control("127.0.0.1", service.port());
  auto res =
      control.Post("/__fake/script", R"({"path":"/x","body":)" + levels + "}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

}  // namespace
}  // namespace dure
