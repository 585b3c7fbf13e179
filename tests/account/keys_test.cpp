/*
 * Drives the account commands against a fake service and checks the reply and, where it matters,
 * the requests that reached the service. A test typically signs in, seeds tokens or groups on the
 * fake, runs a command by name and compares its JSON with exact texts. Session and links live on
 * the app, so later steps build on what earlier ones left there. Scripted answers and the request
 * log live on the fake, so a test clears them before a step that needs real answers or a fresh
 * count.
 */
#include "account/public_docs.h"
#include "account/tokens.h"
#include "account_fixture.h"

namespace dure {
namespace {

using fake::FakeToken;
using fake::Scripted;
using test::AccountTest;

// Json keeps insertion order, so comparing this list pins the order of the keys as well as their
// set: a missing, extra or moved key fails.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Status 1 is the enabled state and 2 the switched-off one, as the token_status and token_save
// bodies below show. Fields not set here keep the defaults of FakeToken.
FakeToken make_token(const std::string& name, const std::string& group, int64_t status = 1) {
  FakeToken t;
  t.name = name;
  t.group = group;
  t.status = status;
  return t;
}

// One app goes through signed out, signed in, expired, signed out by the user and signed in again.
// The steps depend on the session the previous one left, so they cannot be reordered freely.
TEST_F(AccountTest, AccountSummaryShapeAndExpiry) {
  EXPECT_EQ(call("account", {{"since", 100}}).value, nullptr);  // signed out
  // The null comes from local state alone: without a session the command sends nothing.
  EXPECT_TRUE(service.requests().empty());

  sign_in();
  service.add_token("alice", make_token("a", "default"));
  service.add_token("alice", make_token("b", "default", 2));
  FakeToken odd = make_token("c", "auto");
  odd.key = "sk-already";
  int64_t odd_id = service.add_token("alice", odd);
  // Overrides the field in the JSON the service sends. 1.0 equals 1 as a number, so a reader that
  // compared values instead of checking the type would take this token for an enabled one.
  service.set_token_extra(odd_id, {{"status", 1.0}});
  Reply r = call("account", {{"since", 100}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"username", "name", "keys", "balance",
                                                        "low", "today", "aff"}));
  EXPECT_EQ(r.value["username"], "alice");
  EXPECT_EQ(r.value["name"], "Alice");
  EXPECT_EQ(r.value["balance"], "$6.00");
  EXPECT_EQ(r.value["low"], false);
  EXPECT_EQ(r.value["today"], "$1.00");
  EXPECT_EQ(r.value["aff"], "AFF1");
  ASSERT_EQ(r.value["keys"].size(), 3u);
  EXPECT_EQ(keys_of(r.value["keys"][0]),
            (std::vector<std::string>{"id", "name", "key", "group", "note"}));
  EXPECT_EQ(r.value["keys"][0]["note"], "");
  EXPECT_EQ(r.value["keys"][1]["note"], "已禁用");
  EXPECT_EQ(r.value["keys"][2]["note"], "不可用");  // status 1.0 is not an integer
  // rfind with position 0 matches only at the start, so a result of 0 means "begins with sk-".
  EXPECT_EQ(r.value["keys"][0]["key"].get<std::string>().rfind("sk-", 0), 0u);
  auto stat = service.requests_to("/api/log/self/stat");
  ASSERT_EQ(stat.size(), 1u);
  // `since` goes out unchanged as start_timestamp. The comparison stops before the end time, which
  // the call does not fix.
  EXPECT_EQ(stat[0].target.rfind("/api/log/self/stat?type=2&start_timestamp=100&end_timestamp=", 0),
            0u);

  // A failing today's use still answers, with today null; an empty display name gives the
  // username.
  service.script("/api/log/self/stat", Scripted::html(500, "oops"));
  service.script(
      "/api/user/self",
      Scripted::json(200, {{"success", true},
                           {"data", {{"username", "alice"}, {"display_name", ""}, {"quota", 1}}}}));
  r = call("account", {{"since", 0}});
  EXPECT_EQ(r.value["today"], nullptr);
  EXPECT_EQ(r.value["name"], "alice");
  // The scripted user has no field that could supply this, and a missing one reads as an empty
  // string, while the failed use above reads as null.
  EXPECT_EQ(r.value["aff"], "");

  // Expired: cleared at once, no pause, no log line, and the page is told why; later calls say
  // the same without any request, until the next sign-in.
  service.clear_scripts();
  service.unauthorized_for_next("/api/user/self", 1);
  r = call("account", {{"since", 0}});
  EXPECT_EQ(r.error, EXPIRED);
  EXPECT_EQ(app->session.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "logout.log"));
  // Emptied so that the check below counts the next call alone.
  service.clear_log();
  EXPECT_EQ(call("account", {{"since", 0}}).error, EXPIRED);
  EXPECT_TRUE(service.requests().empty());
  // A sign-out of the user's own is no expiry: null again.
  EXPECT_TRUE(call("logout").ok);
  EXPECT_EQ(call("account", {{"since", 0}}).value, nullptr);

  sign_in();
  // HTTP 200 with success false is still a failure, and the message of the service reaches the
  // page unchanged. The session is not given up for it.
  service.script("/api/user/self",
                 Scripted::json(200, {{"success", false}, {"message", "维护中"}}));
  EXPECT_EQ(call("account", {{"since", 0}}).error, "维护中");
}

// The row checks go by index and rely on the list keeping the order of adding: row 0 has a limit,
// rows 1 to 4 have statuses 2, 3, 4 and 7, and row 5 is the bare token.
TEST_F(AccountTest, TokenListRowsAndNotes) {
  sign_in();
  FakeToken limited = make_token("限额", "default");
  limited.unlimited_quota = false;
  limited.remain_quota = 2500000;
  limited.used_quota = 500000;
  service.add_token("alice", limited);
  // 2, 3 and 4 have notes of their own; 7 is a status without one and must fall back to the
  // general 不可用.
  for (int64_t status : {2, 3, 4, 7})
    service.add_token("alice", make_token("s", "default", status));
  int64_t bare = service.add_token("alice", make_token("bare", "default"));
  service.set_token_extra(bare, Json::object());
  Reply r = call("tokens");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(keys_of(r.value), (std::vector<std::string>{"sign", "list"}));
  EXPECT_EQ(r.value["sign"], "$");
  const Json& rows = r.value["list"];
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(keys_of(rows[0]),
            (std::vector<std::string>{"id", "name", "key", "group", "status", "note", "used",
                                      "left", "limit", "expires"}));
  // 500000 units make $1.00, so 500000 used is $1.00 and 2500000 remaining is $5.00. The limit is
  // not stored by the service but is the sum of both, 6.0, and stays a plain number while the
  // other two are formatted text.
  EXPECT_EQ(rows[0]["used"], "$1.00");
  EXPECT_EQ(rows[0]["left"], "$5.00");
  EXPECT_EQ(rows[0]["limit"], 6.0);
  EXPECT_EQ(rows[0]["expires"], -1);
  EXPECT_EQ(rows[0]["note"], "");
  // Status 2 reads 已停用 in this list but 已禁用 in the account summary, so changing the text of one
  // command leaves the other as it was.
  EXPECT_EQ(rows[1]["note"], "已停用");
  EXPECT_EQ(rows[2]["note"], "已过期");
  EXPECT_EQ(rows[3]["note"], "额度用完");
  EXPECT_EQ(rows[4]["note"], "不可用");
  // Null and not "$0.00": a token with no limit to show must not look like a spent one.
  EXPECT_EQ(rows[5]["left"], nullptr);
  EXPECT_EQ(rows[5]["limit"], nullptr);
  // requests_to matches on the path; the query string shows only in the target.
  EXPECT_EQ(service.requests_to("/api/token/")[0].target, "/api/token/?p=1&page_size=100");

  // The readers' defaults.
  EXPECT_EQ(with_key_prefix(""), "sk-");
  EXPECT_EQ(with_key_prefix("sk-x"), "sk-x");
  EXPECT_EQ(with_key_prefix("ab"), "sk-ab");
  // A fraction is not an integer and falls back to -1, the value for no expiry. The integer -7
  // passes as it is, since only the type is checked and not the sign.
  EXPECT_EQ(token_expires(Json{{"expired_time", 1.5}}), -1);
  EXPECT_EQ(token_expires(Json{{"expired_time", -7}}), -7);
  // This is 2^64 - 1, which does not fit int64_t. A plain conversion would wrap to -1, so the
  // reader answers 0 instead.
  EXPECT_EQ(token_id(Json{{"id", 18446744073709551615u}}), 0);
}

TEST_F(AccountTest, SavingATokenChecksThenSendsTheEditedObject) {
  sign_in();
  // Nothing is filled in for the caller: an edit without `id` makes a new token, one with it
  // changes that token. The whole reply comes back, so refusals can be checked by their text.
  auto save = [&](Json edit) { return call("token_save", {{"edit", edit}}); };
  // Argument errors come from the dispatcher, which names the record type, and the record check.
  EXPECT_EQ(save(5).error,
            "invalid args `edit` for command `token_save`: invalid type: integer `5`, expected "
            "struct TokenEdit");
  EXPECT_EQ(save({{"group", "g"}, {"expires", -1}}).error,
            "invalid args `edit` for command `token_save`: missing field `name`");
  // Input from the page is refused for a wrong type, whereas token_expires quietly turns the same
  // 1.5 from the service into -1.
  EXPECT_EQ(save({{"name", "n"}, {"group", "g"}, {"expires", 1.5}}).error,
            "invalid args `edit` for command `token_save`: invalid type: floating point `1.5`, "
            "expected i64");
  EXPECT_EQ(save({{"name", 5}, {"group", "g"}, {"expires", -1}}).error,
            "invalid args `edit` for command `token_save`: invalid type: integer `5`, expected a "
            "string");

  // The limit counts characters, not bytes: 字 takes three bytes in UTF-8, so fifty is 150 bytes
  // long and still has to be accepted further down.
  std::string fifty, fiftyone;
  for (int i = 0; i < 50; ++i) fifty += "字";
  fiftyone = fifty + "字";
  // The middle character is the ideographic space. Trimming has to know it, or this name would
  // pass as one of three characters.
  EXPECT_EQ(save({{"name", " \u3000 "}, {"group", "g"}, {"expires", -1}}).error,
            "名字要 1～50 个字");
  EXPECT_EQ(save({{"name", fiftyone}, {"group", "g"}, {"expires", -1}}).error, "名字要 1～50 个字");
  // Cleared so that counting starts here. The group is checked before anything is sent, while the
  // limit is checked only after the money settings have been asked for.
  service.clear_log();
  EXPECT_EQ(save({{"name", "n"}, {"group", ""}, {"expires", -1}}).error, "选一个分组");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(save({{"name", "n"}, {"group", "g"}, {"limit", 0}, {"expires", -1}}).error,
            "额度要大于 0，不想限就勾「不限」");
  EXPECT_EQ(save({{"name", "n"}, {"group", "g"}, {"limit", -1}, {"expires", -1}}).error,
            "额度要大于 0，不想限就勾「不限」");
  ASSERT_EQ(service.requests().size(), 2u);  // only the money settings
  EXPECT_EQ(service.requests()[0].path, "/api/status");

  // New token: trimmed name, body keys in order, the id found by name and group.
  Reply made = save(
      {{"name", "  " + fifty + " "}, {"group", "国模平价"}, {"limit", 2}, {"expires", 1900000000}});
  ASSERT_TRUE(made.ok) << made.error;
  auto posts = service.requests_to("/api/token/", "POST");
  ASSERT_EQ(posts.size(), 1u);
  // The raw text is compared, which pins key order and number form. A limit of 2 becomes 2 ×
  // 500000 = 1000000 units, written as an integer. The name was sent with three blanks around it,
  // 53 characters in all, so trimming has to come before the length check.
  EXPECT_EQ(posts[0].body,
            "{\"name\":\"" + fifty +
                "\",\"group\":\"国模平价\",\"unlimited_quota\":false,\"remain_quota\":"
                "1000000,\"expired_time\":1900000000}");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  // The returned id must lead to the token just made, stored under its trimmed name.
  EXPECT_EQ(service.token(made.value.get<int64_t>())->name, fifty);

  // Editing: used $3.00, a limit of 3 is refused, 3.01 leaves $0.01; an expired token is
  // enabled again after the update.
  FakeToken used = make_token("old", "default", 3);
  // 1500000 units are $3.00. With a limit of exactly 3 nothing would be left, so the limit must be
  // larger than the use and not merely equal to it.
  used.used_quota = 1500000;
  used.unlimited_quota = false;
  int64_t id = service.add_token("alice", used);
  // Fields the edit does not cover. The update sends the whole token object back, so model_limits
  // has to survive the round trip, while auto_groups is taken out even though the new group is
  // auto.
  service.set_token_extra(id, {{"auto_groups", {"x"}}, {"model_limits", "keep"}});
  EXPECT_EQ(save({{"id", id}, {"name", "old"}, {"group", "default"}, {"limit", 3}, {"expires", -1}})
                .error,
            "已经用了 $3.00，额度要比这个大");
  // Drops what the refused save sent, so the PUT requests below belong to the accepted one.
  service.clear_log();
  Reply edited =
      save({{"id", id}, {"name", "新名"}, {"group", "auto"}, {"limit", 3.01}, {"expires", 5}});
  ASSERT_TRUE(edited.ok) << edited.error;
  EXPECT_EQ(edited.value, id);
  auto puts = service.requests_to("/api/token/", "PUT");
  // Two updates in this order: first the edited object, then the status by itself.
  ASSERT_EQ(puts.size(), 2u);
  Json put = puts[0].json();
  EXPECT_FALSE(put.contains("auto_groups"));
  EXPECT_EQ(put["model_limits"], "keep");
  EXPECT_EQ(put["name"], "新名");
  EXPECT_EQ(put["group"], "auto");
  EXPECT_EQ(put["unlimited_quota"], false);
  // The service keeps what is left, the page edits the total: 3.01 × 500000 = 1505000, less the
  // 1500000 used, gives 5000.
  EXPECT_EQ(put["remain_quota"], 5000);
  EXPECT_EQ(put["expired_time"], 5);
  EXPECT_EQ(keys_of(put).front(), "id");
  EXPECT_EQ(puts[1].target, "/api/token/?status_only=true");
  EXPECT_EQ(puts[1].body, "{\"id\":" + std::to_string(id) + ",\"status\":1}");
  EXPECT_EQ(service.token(id)->status, 1);
}

TEST_F(AccountTest, StatusDeleteCreateAndGroups) {
  // Unlike `account`, which answers null when signed out, these commands report an expired login,
  // and they do so without a request.
  EXPECT_EQ(call("tokens").error, EXPIRED);
  EXPECT_EQ(call("create", {{"group", "auto"}}).error, EXPIRED);
  EXPECT_TRUE(service.requests().empty());
  sign_in();
  int64_t id = service.add_token("alice", make_token("a", "default"));
  ASSERT_TRUE(call("token_status", {{"id", id}, {"on", false}}).ok);
  // Switching off sends the id and status 2 alone, so no other field of the token can be changed
  // by it.
  EXPECT_EQ(service.requests_to("/api/token/", "PUT").back().body,
            "{\"id\":" + std::to_string(id) + ",\"status\":2}");
  EXPECT_EQ(service.token(id)->status, 2);
  Reply del = call("token_delete", {{"id", id}});
  EXPECT_TRUE(del.ok);
  EXPECT_EQ(del.value, nullptr);
  EXPECT_FALSE(service.token(id).has_value());
  EXPECT_EQ(call("token_delete", {{"id", id}}).error, "令牌不存在");

  // An older token with the very name and group that `create` uses. The lookup after creation then
  // finds two, and taking the wrong one would hand back the old id.
  service.add_token("alice", make_token("DUre-auto", "auto"));
  Reply made = call("create", {{"group", "auto"}});
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_EQ(
      service.requests_to("/api/token/", "POST").back().body,
      R"({"name":"DUre-auto","group":"auto","unlimited_quota":true,"remain_quota":0,"expired_time":-1})");
  EXPECT_EQ(made.value, service.tokens("alice").back().id);  // the largest id of that name
  // Only GET is scripted, so the POST still creates the token and just the lookup comes back
  // empty. The error therefore has to say that the token exists.
  service.script("/api/token/",
                 Scripted::json(200, {{"success", true}, {"data", {{"items", Json::array()}}}}),
                 "GET");
  EXPECT_EQ(call("create", {{"group", "auto"}}).error, "令牌建好了但没找到，回去刷新一下");

  // The descriptions cover three cases: a string, a number and none at all. The last two must both
  // come out as an empty string.
  service.set_groups(Json::parse(R"({"生图": {"desc": "生图：画"}, "国模特价": {"desc": 3},
    "国外企业满血": {}, "auto": {"desc": "自动：选"}, "国模平价": {"desc": "平价：便宜"},
    "平价特价": {}})"));
  Reply groups = call("groups");
  ASSERT_TRUE(groups.ok);
  std::vector<std::string> names;
  for (const auto& g : groups.value) names.push_back(g["name"]);
  // Names containing 平价 come first, then the rest. Within both parts the order is that of the
  // bytes: auto before the Chinese names, and 国外 before 国模 because 外 (U+5916) is below 模 (U+6A21).
  EXPECT_EQ(names, (std::vector<std::string>{"国模平价", "平价特价", "auto", "国外企业满血",
                                             "国模特价", "生图"}));
  EXPECT_EQ(keys_of(groups.value[0]), (std::vector<std::string>{"name", "desc", "note"}));
  EXPECT_EQ(groups.value[3]["desc"], "");
  EXPECT_EQ(groups.value[4]["desc"], "");
  EXPECT_EQ(groups.value[5]["note"], "不用选：接好的智能体里直接让它画，DUre自动用生图令牌");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(groups.value[i]["note"], "");
  // A name that is the beginning of another sorts before it, and the reverse is false, as a strict
  // ordering for sorting needs.
  EXPECT_TRUE(group_order("ab", "abc"));
  EXPECT_FALSE(group_order("abc", "ab"));
}

TEST_F(AccountTest, TokenCopyPutsTheFullKeyOnTheClipboard) {
  test::use_fakebin();
  test::TempDir logs;
  const std::string log = (logs.path() / "calls").string();
  ::setenv("DURE_FAKEBIN_LOG", log.c_str(), 1);
  EXPECT_EQ(call("token_copy", {{"id", 1}}).error, EXPIRED);
  sign_in();
  FakeToken t = make_token("a", "default");
  // Stored without the prefix; the text that reaches the clipboard must have it.
  t.key = "Fu11KeyOfSixteenPlus";
  int64_t id = service.add_token("alice", t);
  Reply r = call("token_copy", {{"id", id}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(test::read_file(log + ".pbcopy.stdin"), "sk-Fu11KeyOfSixteenPlus");
  // The full key is fetched by a POST for this one token.
  EXPECT_EQ(service.requests_to("/api/token/" + std::to_string(id) + "/key")[0].method, "POST");
  // A key that is not a string counts as no key, so "5" is never copied.
  service.script("/api/token/" + std::to_string(id) + "/key",
                 Scripted::json(200, {{"success", true}, {"data", {{"key", 5}}}}));
  EXPECT_EQ(call("token_copy", {{"id", id}}).error, "没拿到令牌");
  ::unsetenv("DURE_FAKEBIN_LOG");
}

TEST_F(AccountTest, ChooseBuildsSetupLinks) {
  // The count is checked before the login: none and six are refused while signed out, and one id
  // gets as far as the session check.
  EXPECT_EQ(call("choose", {{"ids", Json::array()}}).error, "选 1～5 个令牌");
  EXPECT_EQ(call("choose", {{"ids", {1, 2, 3, 4, 5, 6}}}).error, "选 1～5 个令牌");
  EXPECT_EQ(call("choose", {{"ids", {1}}}).error, EXPIRED);
  sign_in();
  FakeToken cheap = make_token("cheap", "国模平价");
  cheap.key = "abcdefghijklmnop";
  int64_t cheap_id = service.add_token("alice", cheap);
  // Only a-1 and b.2 may reach the link. The two image models are left out, and so is the name
  // with a slash.
  service.set_group_models("国模平价", {"a-1", "gpt-image-1", "b.2", "nano-banana-pro", "x/y"});
  // An earlier link, to show that a successful choice replaces the whole list and does not append
  // to it.
  app->link.set({"brastonvik://setup?from=deeplink"});
  ASSERT_TRUE(call("choose", {{"ids", {cheap_id}}}).ok);
  EXPECT_EQ(
      app->link.get(),
      (std::vector<std::string>{
          "brastonvik://setup?key=sk-abcdefghijklmnop&models=a-1%2Cb.2&group=%E5%9B%BD%E6%A8%A1%"
          "E5%B9%B3%E4%BB%B7"}));
  auto models = service.requests_to("/v1/models");
  ASSERT_EQ(models.size(), 1u);
  // The models are asked for with the key of the token and not with the login, so the answer is
  // what that key can use.
  EXPECT_EQ(models[0].header("Authorization"), "Bearer sk-abcdefghijklmnop");

  // At most 30 models; the same id twice gives the same link twice.
  std::vector<std::string> many;
  // m0 to m39. Keeping the first 30 makes m29 the last, which is why it must stand directly before
  // the group and m30 must be absent.
  for (int i = 0; i < 40; ++i) many.push_back("m" + std::to_string(i));
  FakeToken wide = make_token("wide", "wide");
  int64_t wide_id = service.add_token("alice", wide);
  service.set_group_models("wide", many);
  ASSERT_TRUE(call("choose", {{"ids", {wide_id, wide_id}}}).ok);
  auto links = app->link.get();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], links[1]);
  EXPECT_NE(links[0].find("m29&group=wide"), std::string::npos);
  EXPECT_EQ(links[0].find("m30"), std::string::npos);

  // Failures leave Link as it was.
  FakeToken images = make_token("img", "生图");
  int64_t images_id = service.add_token("alice", images);
  service.set_group_models("生图", {"gpt-image-1", "nano-banana"});
  // The first token would give a link, the second has image models only. One failure refuses the
  // whole choice, so no partial list is stored.
  EXPECT_EQ(call("choose", {{"ids", {cheap_id, images_id}}}).error, "这个令牌没有能用的模型");
  EXPECT_EQ(app->link.get(), links);
  service.script("/v1/models", Scripted::json(403, {{"error", "no"}}));
  EXPECT_EQ(call("choose", {{"ids", {cheap_id}}}).error, "模型列表拿不到（403）");
  service.clear_scripts();
  service.script("/v1/models", Scripted::json(401, {{"error", "no"}}));
  EXPECT_EQ(call("choose", {{"ids", {cheap_id}}}).error, "这个令牌用不了了，换一个");
  EXPECT_EQ(app->session.get(), login);  // a refused key is not a lost login
  EXPECT_EQ(app->link.get(), links);

  // A token outside the list still gets a link, with an empty group.
  service.clear_scripts();
  service.script("/api/token/",
                 Scripted::json(200, {{"success", true}, {"data", {{"items", Json::array()}}}}),
                 "GET");
  ASSERT_TRUE(call("choose", {{"ids", {cheap_id}}}).ok);
  // "&group=" is 7 characters long, so this also shows that nothing follows it.
  EXPECT_EQ(app->link.get()[0].substr(app->link.get()[0].size() - 7), "&group=");
}

TEST_F(AccountTest, HealthPassesTheDocumentThroughOrNull) {
  service.set_health(Json::parse(R"({"at": 1, "models": [], "zz": {"b": 1, "a": 2}})"));
  Reply r = call("health");
  // The text is compared, so unknown fields such as zz and the order of b before a must survive.
  EXPECT_EQ(r.value.dump(), R"({"at":1,"models":[],"zz":{"b":1,"a":2}})");
  EXPECT_TRUE(service.requests_to("/_s/helper/health.json")[0].header("Authorization").empty());
  // `models` has to be an array; an object in its place makes the whole document count as absent.
  service.set_health(Json::parse(R"({"at": 1, "models": {}})"));
  EXPECT_EQ(call("health").value, nullptr);
  service.set_health(std::nullopt);
  EXPECT_EQ(call("health").value, nullptr);  // 404 with JSON
  service.script("/_s/helper/health.json", Scripted::html(200, "<html>"));
  EXPECT_EQ(call("health").value, nullptr);
  service.clear_scripts();
  service.script("/_s/helper/health.json", Scripted::json(401, {{"models", Json::array()}}), "GET");
  // Signed in only now, so that there is a login which the 401 of this document could wrongly
  // clear.
  sign_in();
  EXPECT_EQ(call("health").value, nullptr);
  EXPECT_EQ(app->session.get(), login);
}

TEST_F(AccountTest, PricingFactsAreReadFromAnyJsonAnswer) {
  EXPECT_TRUE(fetch_pricing(app->settings).empty());
  service.set_pricing(Json::parse(R"([{"model_name": "a", "tags": "思考:low/high"},
    {"model_name": "b", "tags": "x"}, {"model_name": "a", "tags": "思考:max"}])"));
  auto facts = fetch_pricing(app->settings);
  // b has no 思考 tag and gets no entry. The second a replaces the levels of the first, so low and
  // high are gone and not merged with max.
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts["a"].levels, (std::vector<std::string>{"max"}));  // the later item wins
  EXPECT_TRUE(service.requests_to("/api/pricing")[0].header("Authorization").empty());
  // The status is not looked at: a JSON body with usable data counts even under a 500.
  service.script("/api/pricing",
                 Scripted::json(500, {{"data", {{{"model_name", "c"}, {"tags", "思考:low"}}}}}));
  EXPECT_EQ(fetch_pricing(app->settings).count("c"), 1u);
  // Not JSON, `data` that is no array, and an empty array under a 401 all give an empty map and no
  // error.
  for (auto answer : {Scripted::html(200, "<html>"), Scripted::json(200, {{"data", {{"a", 1}}}}),
                      Scripted::json(401, {{"data", Json::array()}})}) {
    service.clear_scripts();
    service.script("/api/pricing", answer);
    EXPECT_TRUE(fetch_pricing(app->settings).empty());
  }
}

}  // namespace
}  // namespace dure
