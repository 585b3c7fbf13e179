#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/money.h"
#include "account_fixture.h"

namespace dure {
namespace {

using fake::Scripted;
using test::AccountTest;

const char kRefusal[] =
    "连不上 Brastonvik：连接被本机拒绝了，多半是代理软件或安全软件拦着。打开或关掉代理软件试试，"
    "再不行把 DUre 加到安全软件的信任里";

// A loopback port where nothing listens.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST_F(AccountTest, AnswersMapToDataOrOneText) {
  struct Case {
    const char* name;
    Scripted answer;
    bool ok;
    Json data;
    std::string error;
  };
  const Json ok_envelope = {{"success", true}, {"data", {{"x", 1}}}};
  std::vector<Case> cases = {
      {"401 with a success envelope", Scripted::json(401, ok_envelope), false, nullptr,
       std::string(EXPIRED)},
      {"success without data", Scripted::json(200, {{"success", true}}), true, nullptr, ""},
      {"500 with a success envelope", Scripted::json(500, ok_envelope), true, {{"x", 1}}, ""},
      {"success as text", Scripted::json(200, {{"success", "true"}, {"message", "坏了"}}), false,
       nullptr, "坏了"},
      {"message shown", Scripted::json(200, {{"success", false}, {"message", "余额不够"}}), false,
       nullptr, "余额不够"},
      {"empty message", Scripted::json(200, {{"success", false}, {"message", ""}}), false, nullptr,
       "Brastonvik 出错了，稍后再试"},
      {"message not text", Scripted::json(200, {{"success", false}, {"message", 7}}), false,
       nullptr, "Brastonvik 出错了，稍后再试"},
      {"device blocked",
       Scripted::json(200,
                      {{"success", false}, {"code", "HELPER_DEVICE_BLOCKED"}, {"message", "x"}}),
       false, nullptr, "这台电脑不能再登录 DUre"},
      {"login invalid", Scripted::json(200, {{"success", false}, {"code", "HELPER_LOGIN_INVALID"}}),
       false, nullptr, "授权过期了，请重新登录"},
      {"token limit", Scripted::json(200, {{"success", false}, {"code", "ACCESS_TOKEN_LIMIT"}}),
       false, nullptr, "访问令牌满了，去网站「安全与访问 → 访问令牌」删掉几个旧的再登录"},
      {"code in lower case",
       Scripted::json(200,
                      {{"success", false}, {"code", "access_token_limit"}, {"message", "原话"}}),
       false, nullptr, "原话"},
      {"HTML 502", Scripted::html(502, "<html>Bad Gateway</html>"), false, nullptr,
       "Brastonvik 返回了看不懂的内容（502）"},
      {"empty 200", Scripted::html(200, ""), false, nullptr,
       "Brastonvik 返回了看不懂的内容（200）"},
      {"an envelope past the size limit",
       Scripted::json(200, {{"success", true}, {"data", std::string(9u << 20, 'x')}}), false,
       nullptr, "Brastonvik 返回了看不懂的内容（200）"},
      {"an envelope just within it",
       Scripted::json(200, {{"success", true}, {"data", std::string((8u << 20) - 30, 'x')}}), true,
       std::string((8u << 20) - 30, 'x'), ""},
  };
  for (auto& c : cases) {
    service.clear_scripts();
    service.script("/api/user/self", c.answer);
    auto r = api_get(app->settings, login, "/api/user/self");
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, c.data) << c.name;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  auto sent = service.requests_to("/api/user/self");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + login);
  EXPECT_EQ(sent[0].method, "GET");
}

// Each kind of transport failure against a loopback server reads in the user's words inside the
// wrapping text, and a refusal still gives the long text.
TEST_F(AccountTest, TransportFailuresAreDescribed) {
  service.script("/api/user/self", Scripted::dropped(1));
  Settings closed = app->settings;
  closed.website_origin = "http://127.0.0.1:" + std::to_string(closed_port());
  // Plain http leaves the machine only for loopback hosts; nothing is sent.
  Settings outside = app->settings;
  outside.website_origin = "http://brastonvik.example";
  struct Case {
    const char* name;
    const Settings& settings;
    std::string error;
  } cases[] = {
      {"dropped", app->settings, "连不上 Brastonvik：数据没收全连接就断了"},
      {"refused", closed, kRefusal},
      {"plain http outside", outside, "连不上 Brastonvik：不加密的 http 只能连本机"},
  };
  for (const auto& c : cases) {
    auto answer = api_get(c.settings, login, "/api/user/self");
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }

  // The time limit running out, on a client with a short one.
  Scripted slow = Scripted::json(200, {{"success", true}});
  slow.delay = std::chrono::milliseconds(3000);
  service.script("/api/slow", slow);
  HttpOptions impatient;
  impatient.timeout = std::chrono::milliseconds(300);
  HttpRequest req;
  req.url = service.origin() + "/api/slow";
  HttpOutcome out = HttpClient(impatient).send(req);
  EXPECT_TRUE(out.timed_out);
  auto timed_out = read_api_json(out);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error(), "连不上 Brastonvik：等了太久没有回应（超时了）");
}

TEST(ConnectErrors, RefusalWordsGiveTheLongText) {
  EXPECT_EQ(describe_connect_error("os error 10061"), kRefusal);
  EXPECT_EQ(describe_connect_error("Connection refused"), kRefusal);
  EXPECT_EQ(describe_connect_error("连接被拒绝"), kRefusal);
  EXPECT_EQ(describe_connect_error("Could not resolve host: x"),
            "连不上 Brastonvik：Could not resolve host: x");
  EXPECT_EQ(describe_connect_error("Connection Refused"), "连不上 Brastonvik：Connection Refused");
}

TEST_F(AccountTest, DeadProxyIsSkippedAndALiveOneSeesTheRequest) {
  std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  ::setenv("HTTPS_PROXY", dead.c_str(), 1);
  drop_shared_agent();
  test::must_return([] { EXPECT_FALSE(probe_env_proxy().has_value()); }, "the proxy probe");
  EXPECT_TRUE(api_get(app->settings, login, "/api/user/self").ok());
  EXPECT_EQ(service.requests_to("/api/user/self").size(), 1u);

  // A live proxy (a second fake) gets the request in absolute form.
  fake::FakeService proxy;
  ASSERT_GT(proxy.start(), 0);
  std::string live = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("HTTPS_PROXY", live.c_str(), 1);
  ::setenv("ALL_PROXY", dead.c_str(), 1);  // first in order: a dead one wins and means direct
  EXPECT_FALSE(probe_env_proxy().has_value());
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(probe_env_proxy(), live);
  drop_shared_agent();
  fetch_quota_display(app->settings);
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, service.origin() + "/api/status");
  EXPECT_TRUE(service.requests_to("/api/status").empty());
  test::clear_proxy_env();
}

TEST_F(AccountTest, ProxyCredentialsNeverReachErrorTexts) {
  fake::FakeService proxy;
  ASSERT_GT(proxy.start(), 0);
  std::string value = "http://puser:Pr0xySecret@127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("HTTPS_PROXY", value.c_str(), 1);
  drop_shared_agent();
  proxy.script(service.origin() + "/api/user/self", Scripted::dropped());
  auto r = api_get(app->settings, login, "/api/user/self");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("Pr0xySecret"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("puser"), std::string::npos) << r.error();
  EXPECT_EQ(scrub_secrets("via " + value + " failed", {value}), "via *** failed");
  test::clear_proxy_env();
}

TEST(SharedAgent, LivesWhileUsedWithinSixtySeconds) {
  test::clear_proxy_env();
  test::ScopedTestClock t;
  HttpClient a = shared_agent();
  t.clock.advance(std::chrono::seconds(59));
  HttpClient b = shared_agent();
  EXPECT_TRUE(a.shares_pool_with(b));
  t.clock.advance(std::chrono::milliseconds(59999));
  EXPECT_TRUE(shared_agent().shares_pool_with(a));
  t.clock.advance(std::chrono::seconds(60));
  HttpClient c = shared_agent();
  EXPECT_FALSE(c.shares_pool_with(a));
  t.clock.set_unix_millis(t.clock.unix_millis() - 1000);  // the clock went back
  EXPECT_FALSE(shared_agent().shares_pool_with(c));
  EXPECT_EQ(c.options().timeout, std::chrono::seconds(20));
  EXPECT_FALSE(c.options().proxy.has_value());
}

TEST_F(AccountTest, PinnedClientKeepsTheHostName) {
  HttpOptions o;
  o.pin = "127.0.0.1";
  HttpClient pinned(o);
  HttpRequest req;
  req.url = "http://localhost:" + std::to_string(service.port()) + "/api/status";
  auto out = pinned.send(req);
  ASSERT_TRUE(out.ok()) << out.error;
  auto seen = service.requests_to("/api/status");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Host"), "localhost:" + std::to_string(service.port()));
}

TEST_F(AccountTest, MoneyDisplaySettingsAndTexts) {
  // Unreachable: defaults.
  Settings closed = app->settings;
  closed.website_origin = "http://127.0.0.1:" + std::to_string(closed_port());
  QuotaDisplay d = fetch_quota_display(closed);
  EXPECT_EQ(format_quota(1000000, d), "$2.00");
  EXPECT_EQ(format_quota(-250000, d), "$-0.50");
  EXPECT_FALSE(is_low_balance(0.80 * 500000, d));
  EXPECT_TRUE(is_low_balance(0.70 * 500000, d));

  service.set_status(
      {{"quota_display_type", "CNY"}, {"quota_per_unit", 500000}, {"usd_exchange_rate", 7.2}});
  d = fetch_quota_display(app->settings);
  EXPECT_EQ(format_quota(1000000, d), "¥14.40");
  EXPECT_FALSE(is_low_balance(1000000, d));

  service.set_status(
      {{"quota_display_type", "CNY"}, {"quota_per_unit", 0}, {"usd_exchange_rate", 0}});
  d = fetch_quota_display(app->settings);
  EXPECT_EQ(d.quota_per_unit, 500000);
  EXPECT_EQ(format_quota(1000000, d), "¥0.00");
  EXPECT_TRUE(is_low_balance(1000000000, d));

  // Read from any JSON answer, whatever its success or status.
  service.script(
      "/api/status",
      Scripted::json(500, {{"success", false},
                           {"data", {{"quota_per_unit", -3}, {"quota_display_type", "USD"}}}}));
  d = fetch_quota_display(app->settings);
  EXPECT_EQ(d.quota_per_unit, 500000);
  EXPECT_FALSE(d.cny);
}

}  // namespace
}  // namespace dure
