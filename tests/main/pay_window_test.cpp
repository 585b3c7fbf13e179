// The top-up order and its payment window: the window the shell is asked for, the answers of the
// payment request, and the guard on the window's navigations.
#include "main/pay_window.h"

#include <thread>

#include "account/account_fixture.h"
#include "platform/clock.h"

namespace dure {
namespace {

using fake::Scripted;

// Adds the top-up command to the account fixture. sign_in(), the scripted service, the dispatcher
// and the shell are used by the tests as AccountTest leaves them.
class PayWindowTest : public test::AccountTest {
 protected:
  void SetUp() override {
    // The base goes first because the next line dereferences the dispatcher.
    AccountTest::SetUp();
    install_topup_command(*dispatcher);
  }
  Reply topup(int64_t amount = 30, const std::string& method = "alipay") {
    return call("topup", Json{{"amount", amount}, {"method", method}});
  }
  // Earlier scripts are dropped, so an order in a loop meets the answer given just before it and
  // not one from the round before.
  void answer_pay(const Json& answer) {
    service.clear_scripts();
    service.script("/api/user/pay", Scripted::json(200, answer), "POST");
  }
  // Whether the window is gone once it is closed on a thread of its own.
  bool gone(const std::string& label) {
    return test::wait_until([&] { return !shell.window_exists(label); });
  }
};

TEST_F(PayWindowTest, OrderOpensThePayWindowOnThePaymentPage) {
  sign_in();
  answer_pay(Json::parse(R"({"message": "success", "url": "http://127.0.0.2:9/submit?k=v#top",
                             "data": {"pid": "1001", "name": "充值 30", "money": "30.00"}})"));
  // Read before the order, so the deadline checked below can only be later than this plus the
  // watch period.
  int64_t started = clock().unix_seconds();
  Reply r = topup();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "30.00");
  auto sent = service.requests_to("/api/user/pay", "POST");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as exact text: the command's method argument goes out under the name payment_method.
  EXPECT_EQ(sent[0].body, R"({"amount":30,"payment_method":"alipay"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + login);

  auto w = shell.window("pay");
  ASSERT_TRUE(w);
  // The fields of data join the query in the order of the answer, after the k=v already there and
  // before the #top fragment. Values are form-encoded: 充值 becomes its UTF-8 bytes in percent form
  // and the space becomes a plus sign.
  EXPECT_EQ(w->url,
            "http://127.0.0.2:9/submit?k=v&pid=1001&name=%E5%85%85%E5%80%BC+30&money=30.00#top");
  EXPECT_EQ(w->spec.title, "Brastonvik 充值");
  EXPECT_EQ(w->spec.width, 520);
  EXPECT_EQ(w->spec.height, 740);
  EXPECT_TRUE(w->spec.outside_page);
  EXPECT_TRUE(w->visible);
  // The balance watch runs 600 seconds from the order; 599 leaves one second of slack.
  EXPECT_GE(app->hot.load(), static_cast<uint64_t>(started + 599));

  // A second order replaces the window; the money as a number gets two decimals, and none
  // gives an empty text.
  for (const auto& [money, shown] : {std::pair{Json(30), "30.00"}, std::pair{Json(), ""}}) {
    Json answer = Json::parse(R"({"message": "success", "url": "https://127.0.0.2/p"})");
    answer["data"] = Json{{"out_trade_no", "T2"}};
    // For the null row the key is left out altogether, which is the case that must answer an empty
    // text.
    if (!money.is_null()) answer["data"]["money"] = money;
    answer_pay(answer);
    // Forgets the first window's calls, so the list below holds this order's alone.
    shell.clear_records();
    Reply again = topup();
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, shown);
    std::vector<std::string> ops;
    for (const auto& c : shell.calls()) ops.push_back(c["op"].get<std::string>());
    // Closing has to come before creating, since the shell refuses a second window with a label
    // that is still taken.
    EXPECT_EQ(ops, (std::vector<std::string>{"close", "create_window"}));
  }
}

TEST_F(PayWindowTest, RefusedOrdersAnswerTheirSentence) {
  sign_in();
  struct Case {
    const char* answer;
    const char* text;
  };
  // The reason is taken from data when that is a text, else from message. The minimum is named
  // only when it is a number: 10 gives ¥10, while the text "5" falls back to 更多一点. An object in
  // data falls to the general sentence. A success whose url is absent or not a web address is
  // refused as well.
  const Case cases[] = {
      {R"({"message": "error", "data": "amount cannot be less than 10", "message_params": {"min": 10}})",
       "金额太小了，最少充 ¥10"},
      {R"({"message": "amount cannot be less than 5", "message_params": {"min": "5"}})",
       "金额太小了，最少充 ¥更多一点"},
      {R"({"message": "error", "data": "Payment Method is not enabled"})",
       "这种付款方式暂时用不了，换一种试试"},
      {R"({"message": "error", "code": "ACCESS_TOKEN_SCOPE_DENIED"})",
       "这次登录没有充值的权限，退出登录再登一次就好"},
      {R"({"message": "error", "data": "风控拦截"})", "下单没成功：风控拦截"},
      {R"({"data": {"x": 1}})", "下单没成功，稍后再试，或者去网站充值"},
      {R"({"message": "success", "url": "ftp://127.0.0.2/pay"})", "付款地址不对，去网站充值试试"},
      {R"j({"message": "success", "url": "javascript:alert(1)"})j", "付款地址不对，去网站充值试试"},
      {R"({"message": "success"})", "付款地址不对，去网站充值试试"},
  };
  for (const auto& c : cases) {
    answer_pay(Json::parse(c.answer));
    Reply r = topup();
    EXPECT_FALSE(r.ok) << c.answer;
    EXPECT_EQ(r.error, c.text) << c.answer;
  }
  EXPECT_FALSE(shell.window_exists("pay"));
}

TEST_F(PayWindowTest, SignedOutOrdersNothing) {
  // No sign-in came before, so the order ends before any request is sent and hot keeps its 0: no
  // balance watch starts.
  Reply r = topup();
  EXPECT_EQ(r.error, EXPIRED);
  EXPECT_TRUE(service.requests_to("/api/user/pay").empty());
  EXPECT_EQ(app->hot.load(), 0u);
}

TEST_F(PayWindowTest, GuardKeepsTheWindowOffTheWebsiteAndOffEverythingButWebPages) {
  struct Row {
    const char* host;
    const char* url;
    bool allowed;
    bool closes;
  };
  // The website is matched by its whole host name, without regard to case, scheme or port.
  // BrastonVik.TEST:8080 is therefore brastonvik.test and closes the window, while
  // api.brastonvik.test and a longer name that merely contains it are other hosts and pass. Of the
  // about: pages only blank and srcdoc pass.
  const Row rows[] = {
      {"127.0.0.1", "http://127.0.0.2:9000/pay?out_trade_no=T1", true, false},
      {"127.0.0.1", "https://cashier.pay-provider.test/submit", true, false},
      {"127.0.0.1", "http://127.0.0.1/", false, true},
      {"127.0.0.1", "http://127.0.0.1:8443/console/topup?paid=1", false, true},
      {"127.0.0.1", "https://127.0.0.1/wallet#done", false, true},
      {"brastonvik.test", "https://api.brastonvik.test/v1", true, false},
      {"brastonvik.test", "https://pay.brastonvik.test.evil.test/", true, false},
      {"brastonvik.test", "https://BrastonVik.TEST:8080/return", false, true},
      {"127.0.0.1", "about:blank", true, false},
      {"127.0.0.1", "about:srcdoc", true, false},
      {"127.0.0.1", "blob:http://127.0.0.2:9000/0b6f6d9e", true, false},
      {"127.0.0.1", "about:config", false, false},
      {"127.0.0.1", "dure://app/index.html", false, false},
      {"127.0.0.1", "file:///etc/passwd", false, false},
      {"127.0.0.1", "data:text/html,<script>alert(1)</script>", false, false},
      {"127.0.0.1", "javascript:alert(1)", false, false},
      {"127.0.0.1", "ftp://127.0.0.2/x", false, false},
      {"127.0.0.1", "", false, false},
  };
  for (const auto& row : rows) {
    // Each row needs a window of its own, because a closing row ends without one.
    WindowSpec spec;
    spec.label = "pay";
    spec.page = "about:blank";
    spec.outside_page = true;
    ASSERT_TRUE(shell.create_window(spec).ok) << row.url;
    // The return value only decides the navigation. The closing happens on another thread, so it
    // has to be waited for below.
    EXPECT_EQ(pay_navigation_guard(*app, row.host, row.url), row.allowed) << row.url;
    if (row.closes) {
      EXPECT_TRUE(gone("pay")) << row.url;
    } else {
      // The window stays: the guard starts a closing only for a return to the website.
      EXPECT_TRUE(shell.window_exists("pay")) << row.url;
      // Frees the label, without which the next row's create_window would fail.
      shell.close_window("pay");
    }
  }
}

TEST_F(PayWindowTest, ReturnToTheWebsiteClosesTheOpenedWindow) {
  sign_in();
  // No answer is scripted here: the fake service's own reply leads to a page on its payment
  // origin.
  Reply r = topup();
  ASSERT_TRUE(r.ok) << r.error;
  auto w = shell.window("pay");
  ASSERT_TRUE(w);
  // rfind from position 0 compares the start only, leaving the order's query open.
  EXPECT_EQ(w->url.rfind(service.pay_origin() + "/pay?", 0), 0u) << w->url;
  EXPECT_TRUE(shell.navigate_window("pay", service.pay_origin() + "/pay/other").ok);
  EXPECT_TRUE(shell.window_exists("pay"));
  // The payment origin's other page was let through above; this one is on the website's own
  // origin, so the guard ends the window.
  shell.navigate_window("pay", service.origin() + "/console/topup?paid=1");
  EXPECT_TRUE(gone("pay"));
  EXPECT_TRUE(service.requests_to("/console/topup").empty());
}

}  // namespace
}  // namespace dure
