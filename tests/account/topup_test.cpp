// Top-up tiers, redeem codes and the daily check-in against the fake service, and the top-up
// order through dure-cli as the pages make it.
#include "account_fixture.h"

namespace dure {
namespace {

using fake::Scripted;
using test::AccountTest;

TEST_F(AccountTest, TopupInfoPassesTheServiceValuesThrough) {
  sign_in();
  service.set_status(Json::parse(
      R"({"quota_per_unit": 500000, "usd_exchange_rate": 7.3, "quota_display_type": "CNY", "price": 7})"));
  Reply r = call("topup_info");
  ASSERT_TRUE(r.ok) << r.error;
  // These come from the fake's default tiers, as the test sets none itself.
  EXPECT_EQ(r.value["info"]["min_topup"], 10);
  EXPECT_EQ(r.value["info"]["discount"]["100"], 0.95);
  // The order counts as well: sorted keys would put "display" first.
  std::vector<std::string> keys;
  for (auto it = r.value.begin(); it != r.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"info", "display", "rate", "price"}));
  EXPECT_EQ(r.value["display"], "CNY");
  EXPECT_EQ(r.value["rate"], 7.3);
  EXPECT_EQ(r.value["price"], 7);

  // The tiers unreadable for this login, and no price published: still an answer.
  service.set_topup_info(std::nullopt);
  // Fields the status leaves out must appear as null, not be missing, so the whole text is
  // compared.
  service.set_status(Json::parse(R"({"quota_display_type": "USD"})"));
  r = call("topup_info");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.dump(), R"({"info":null,"display":"USD","rate":null,"price":null})");

  // "/api/status" down too.
  service.script("/api/status", Scripted::json(500, Json("x")));
  EXPECT_EQ(call("topup_info").value.dump(),
            R"({"info":null,"display":null,"rate":null,"price":null})");

  // An expired login is the one failure.
  service.unauthorized_for_next("/api/user/topup/info", 2);
  // Two refusals are queued to cover the first try and its repeat.
  EXPECT_EQ(call("topup_info").error, EXPIRED);
}

TEST_F(AccountTest, RedeemTrimsTheCodeAndAnswersTheCreditedMoney) {
  sign_in();
  // At 500000 units to the dollar, 1000000 units come back as "$2.00" below.
  service.add_redeem_code("GIFT-10", 1000000);
  // U+3000 is the ideographic space, which the trimming must cut along with ASCII whitespace.
  // Nothing is left of the code, so it is refused before a request goes out.
  EXPECT_EQ(call("redeem", Json{{"code", " \t\u3000 "}}).error, "先填兑换码");
  EXPECT_TRUE(service.requests_to("/api/user/topup").empty());

  Reply r = call("redeem", Json{{"code", "  GIFT-10\n"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "$2.00");
  // The service gets the trimmed code, under "key" and not under the command's own "code".
  EXPECT_EQ(service.requests_to("/api/user/topup")[0].body, R"({"key":"GIFT-10"})");
  // The first call used the code up, so the same code now fails.
  EXPECT_EQ(call("redeem", Json{{"code", "GIFT-10"}}).error, "无效的兑换码");
  // Credited amount that is not a number counts as 0.
  service.script("/api/user/topup",
                 Scripted::json(200, Json::parse(R"({"success": true, "data": "5"})")));
  // The scripted amount is the string "5", which is not converted to a number.
  EXPECT_EQ(call("redeem", Json{{"code", "x"}}).value, "$0.00");
}

TEST_F(AccountTest, CheckinOnceADay) {
  sign_in();
  // 250000 / 500000 units is the "$0.50" expected from the check-in.
  service.set_checkin_award(250000);
  EXPECT_EQ(call("checkin_status").value, false);
  EXPECT_EQ(call("checkin").value, "$0.50");
  EXPECT_EQ(call("checkin_status").value, true);
  EXPECT_EQ(call("checkin").error, "Already checked in today");
  // The status query uses the same path with GET, so the method is needed to pick out the check-in
  // itself.
  EXPECT_EQ(service.requests_to("/api/user/helper/checkin", "POST")[0].body, "");

  // An answer without stats, or with a non-boolean flag, means not checked in.
  for (const char* data : {R"({})", R"({"stats": {"checked_in_today": "yes"}})", R"(null)"}) {
    // Drops the script of the previous pass, so that each pass is answered by its own data.
    service.clear_scripts();
    service.script("/api/user/helper/checkin",
                   Scripted::json(200, Json{{"success", true}, {"data", Json::parse(data)}}),
                   "GET");
    Reply r = call("checkin_status");
    EXPECT_TRUE(r.ok) << data;
    EXPECT_EQ(r.value, false) << data;
  }
  // Without scripts the fake answers from its own state again, where the check-in made above still
  // stands.
  service.clear_scripts();
  EXPECT_EQ(call("checkin_status").value, true);
}

// There is no sign_in() here: each command must fail by itself, before any request reaches the
// service.
TEST_F(AccountTest, SignedOutAddsNothing) {
  for (const char* name : {"topup_info", "checkin_status", "checkin"})
    EXPECT_EQ(call(name).error, EXPIRED) << name;
  EXPECT_EQ(call("redeem", Json{{"code", "x"}}).error, EXPIRED);
  EXPECT_TRUE(service.requests().empty());
}

class TopupCliTest : public AccountTest {
 protected:
  // Runs the command line program as a separate process. It shares no memory with the test, so the
  // login has to reach it through the file store under `home`, and the fake service's addresses
  // through the environment.
  test::CliRun cli(const std::vector<std::string>& args) {
    return test::run_cli(home.path(), args,
                         {{"DURE_WEBSITE_ORIGIN", service.origin()},
                          {"DURE_API_BASE", service.api_base()},
                          {"DURE_LOGIN_STORE", "file"}});
  }
};

TEST_F(TopupCliTest, OrderRecordsThePayWindow) {
  sign_in();
  auto run = cli({"topup", R"({"amount":30,"method":"alipay"})"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.result(), "30.00");
  // Stays null if no line creates a window, which the is_object() check catches before the fields
  // are read.
  Json window;
  for (const auto& l : run.lines)
    if (l.contains("shell") && l["shell"]["op"] == "create_window") window = l["shell"];
  ASSERT_TRUE(window.is_object());
  EXPECT_EQ(window["window"], "pay");
  EXPECT_EQ(window["title"], "Brastonvik 充值");
  EXPECT_EQ(window["width"], 520);
  EXPECT_EQ(window["height"], 740);
  std::string page = window["page"].get<std::string>();
  // The order number after "T" is not known beforehand, so the address is checked from its start
  // up to there, and the method and amount separately.
  EXPECT_EQ(page.rfind(service.pay_origin() + "/pay?out_trade_no=T", 0), 0u) << page;
  EXPECT_NE(page.find("&type=alipay&money=30.00"), std::string::npos) << page;

  // 5 is below the fake's minimum of 10, and the message names that minimum.
  auto small = cli({"topup", R"({"amount":5,"method":"alipay"})"});
  EXPECT_EQ(small.error(), "金额太小了，最少充 ¥10");
  auto stripe = cli({"topup", R"({"amount":30,"method":"qqpay"})"});
  EXPECT_EQ(stripe.error(), "这种付款方式暂时用不了，换一种试试");
  EXPECT_EQ(cli({"redeem", R"({"code":"   "})"}).error(), "先填兑换码");
}

}  // namespace
}  // namespace dure
