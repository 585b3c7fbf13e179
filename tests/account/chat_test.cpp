// The help chat against the fake service: the key and models it picks, the request it sends,
// and every failure as the one text the page shows.
#include "account/chat.h"

#include "account_fixture.h"

namespace dure {
namespace {

using fake::FakeToken;
using fake::Scripted;

class ChatTest : public test::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    forget_chat_key();
    sign_in();
  }
  void TearDown() override {
    forget_chat_key();
    AccountTest::TearDown();
  }
  int64_t add_key(const std::string& group, int64_t status = 1) {
    FakeToken t;
    t.name = "k-" + group;
    t.group = group;
    t.status = status;
    return service.add_token("alice", t);
  }
  static Json msg(const std::string& role, const std::string& content,
                  std::vector<std::string> images = {}) {
    Json m{{"role", role}, {"content", content}};
    if (!images.empty()) m["images"] = images;
    return m;
  }
  Reply ask(const Json& messages, Json context = nullptr) {
    return call("chat", Json{{"messages", messages}, {"context", context}});
  }
  // The body of the last chat request.
  Json last_body() {
    auto sent = service.requests_to("/v1/chat/completions", "POST");
    return sent.empty() ? Json() : sent.back().json();
  }
  size_t token_lists() { return service.requests_to("/api/token/", "GET").size(); }
};

const std::string kPic = "data:image/png;base64,iVBORw0KGgo=";

TEST(ChatModels, PickersFollowThePreferenceList) {
  using V = std::vector<std::string>;
  struct Row {
    V ids;
    std::optional<std::string> chat, alt;
  };
  const Row rows[] = {
      {{"gpt-4o", "glm-5.3-flash", "deepseek-flash"}, "deepseek-flash", "deepseek-flash"},
      {{"deepseek-v4-pro", "glm-5.3"}, "deepseek-v4-pro", std::nullopt},
      {{"glm-5.3", "gpt-4o"}, "glm-5.3", "gpt-4o"},
      {{"qwen3.8-flash", "deepseek-v4.1-flash"}, "deepseek-v4.1-flash", "deepseek-v4.1-flash"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pick_chat_model(r.ids), r.chat);
    EXPECT_EQ(pick_alt_chat_model(r.ids), r.alt);
  }
}

TEST(ChatPrompt, CarriesEveryTopicInItsOrder) {
  Settings settings;
  settings.website_origin = "https://web.example";
  settings.api_base = "https://api.example/v1";
  const std::string prompt = chat_system_prompt(settings);
  // What the assistant must know, topic by topic, each found after the one before.
  const char* const topics[] = {
      // who it serves, and where
      "BV 小助理", "https://api.example/v1",
      // the common errors
      "401", "「修改」", "402", "403", "404 model_not_found", "413", "429", "500 到 504",
      "「平价」", "「满血」", "连不上",
      // the image tool: which clients, from which version, how to ask, what it needs and costs
      "生图工具", "Claude Code", "Codex", "OpenCode", "pi", "Hermes", "ZCode", "WorkBuddy",
      "DeepSeek Harness", "pi 要 0.99 以上", "帮我画一张", "参考图", "DUre 要开着", "「生图」",
      "按张计费", "「Brastonvik/图片」",
      "Trae、Qoder（新版 Qoder 或 Qoder CN，不是 Qoder IDE）和 Cursor", "接入指引", "ima.copilot",
      "Claude 桌面版", "权限", "插件", "首页",
      // line health, Qianwen, where to point the user
      "线路", "每分钟", "千问", "完全退出", "任务智能体", "更新以后", "充值", "切换模型",
      "https://web.example/keys", "https://web.example/wallet", "https://web.example/usage-logs",
      "https://web.example/guide/clients/", "官方交流群",
      // the rules, and what not to repeat from a screenshot
      "用中文回答", "最多五句话", "上游", "退款", "不复述任何令牌", "不编价格", "不透露", "看截图",
      "sk-", "邮箱", "余额"};
  size_t from = 0;
  for (const char* topic : topics) {
    size_t at = prompt.find(topic, from);
    ASSERT_NE(at, std::string::npos) << topic << " (after byte " << from << ")";
    from = at;
  }
}

TEST_F(ChatTest, RequestCarriesTheLastTwelveMessagesAndTheContext) {
  add_key("default");
  service.set_group_models("default", {"glm-5.3-flash", "deepseek-flash"});
  service.set_chat_reply("  先看看令牌页。 \n");
  Json twenty = Json::array();
  for (int i = 0; i < 20; ++i)
    twenty.push_back(msg(i % 2 ? "assistant" : "user", "m" + std::to_string(i)));
  twenty.push_back(msg("system", "dropped"));
  Reply r = ask(twenty, "  客户端：Codex；状态码：429 ");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "先看看令牌页。");

  Json body = last_body();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "max_tokens", "temperature",
                                            "stream", "reasoning_effort"}));
  EXPECT_EQ(body["model"], "deepseek-flash");
  EXPECT_EQ(body["max_tokens"], 800);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["reasoning_effort"], "none");
  const Json& m = body["messages"];
  ASSERT_EQ(m.size(), 14u);
  EXPECT_EQ(m[0]["role"], "system");
  EXPECT_NE(m[0]["content"].get<std::string>().find(service.api_base()), std::string::npos);
  EXPECT_EQ(m[1].dump(),
            Json({{"role", "system"},
                  {"content", "用户刚才的情况（DUre自动附上）：\n客户端：Codex；状态码：429"}})
                .dump());
  EXPECT_EQ(m[2].dump(), R"({"role":"user","content":"m8"})");
  EXPECT_EQ(m[13].dump(), R"({"role":"assistant","content":"m19"})");
  auto sent = service.requests_to("/v1/chat/completions", "POST");
  EXPECT_EQ(sent.back().header("Authorization").rfind("Bearer sk-", 0), 0u);

  // A model that is not DeepSeek's gets no reasoning setting; no or a blank context adds no
  // second system message.
  forget_chat_key();
  service.set_group_models("default", {"glm-5.3-flash"});
  for (const Json& context : {Json(nullptr), Json(""), Json(" \n\t ")}) {
    ASSERT_TRUE(ask(Json::array({msg("user", "hi")}), context).ok);
    body = last_body();
    EXPECT_EQ(body["model"], "glm-5.3-flash");
    EXPECT_FALSE(body.contains("reasoning_effort"));
    ASSERT_EQ(body["messages"].size(), 2u) << context.dump();
    EXPECT_EQ(body["messages"][1]["role"], "user");
  }
}

TEST_F(ChatTest, PicturesAreSpentFromTheNewestMessage) {
  add_key("default");
  service.set_group_models("default", {"deepseek-v4-pro", "gpt-4o", "glm-5.3-flash"});
  Json three = Json::array({msg("user", "第一个", {kPic, kPic}), msg("assistant", "嗯"),
                            msg("user", "", {kPic, kPic}), msg("user", " 第三个 ", {kPic, kPic})});
  ASSERT_TRUE(ask(three).ok);
  Json body = last_body();
  EXPECT_EQ(body["model"], "glm-5.3-flash");
  const Json& m = body["messages"];
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[1].dump(), R"({"role":"user","content":"第一个（这里还发过 2 张图，没再附上）"})");
  EXPECT_EQ(m[2].dump(), R"({"role":"assistant","content":"嗯"})");
  auto parts = [](const Json& message) {
    std::vector<std::string> out;
    for (const auto& p : message["content"])
      out.push_back(p["type"] == "text"
                        ? p["text"].get<std::string>()
                        : "[" + p["image_url"]["url"].get<std::string>().substr(0, 10) + "]");
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(parts(m[3]),
            (V{"帮我看看这几张图", "第 1 张图：", "[data:image]", "第 2 张图：", "[data:image]"}));
  EXPECT_EQ(parts(m[4]),
            (V{"第三个", "第 1 张图：", "[data:image]", "第 2 张图：", "[data:image]"}));

  // One picture without text; pictures that are not data URLs of images do not count, and an
  // assistant's pictures are never sent.
  ASSERT_TRUE(ask(Json::array({msg("assistant", "x", {kPic}),
                               msg("user", "", {"https://127.0.0.2/a.png", kPic})}))
                  .ok);
  body = last_body();
  EXPECT_EQ(body["messages"][1].dump(), R"({"role":"assistant","content":"x"})");
  EXPECT_EQ(parts(body["messages"][2]), (V{"帮我看看这张图", "[data:image]"}));

  // Only pictures: text as before, the chat model.
  ASSERT_TRUE(ask(Json::array({msg("user", "only text")})).ok);
  EXPECT_EQ(last_body()["model"], "glm-5.3-flash");
}

TEST_F(ChatTest, AKeyWhoseModelsCannotSeePictures) {
  add_key("default");
  service.set_group_models("default", {"deepseek-v4-pro"});
  EXPECT_EQ(ask(Json::array({msg("user", "看图", {kPic})})).error,
            "这个令牌里的模型都看不了图，用文字说吧");
  // Pictures earlier in the conversation are dropped, with the note.
  ASSERT_TRUE(ask(Json::array({msg("user", "看图", {kPic}), msg("user", "那文字呢")})).ok);
  Json body = last_body();
  EXPECT_EQ(body["model"], "deepseek-v4-pro");
  EXPECT_EQ(body["messages"][1]["content"], "看图（这里还发过 1 张图，没再附上）");
}

TEST_F(ChatTest, KeyChoiceAndArgumentShapes) {
  add_key("生图");
  add_key("default", 2);
  EXPECT_EQ(ask(Json::array({msg("user", "hi")})).error,
            "还没有能用的令牌：回首页点任一个软件下面的「接入」或「修改」，按提示新建一个");
  add_key("国模平价");
  service.set_group_models("国模平价", {});
  EXPECT_EQ(ask(Json::array({msg("user", "hi")})).error, "这个令牌没有能聊天的模型");
  service.set_group_models("国模平价", {"qwen3.8-flash"});

  // The array form of a message; a missing field or another shape fails in the dispatcher.
  Reply r = ask(Json::parse(R"([["user", "hi", []], ["assistant", "yo"]])"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(last_body()["messages"].size(), 3u);
  EXPECT_EQ(ask(Json::parse(R"([{"role": "user"}])")).error,
            "invalid args `messages` for command `chat`: missing field `content`");
  EXPECT_EQ(ask(Json::parse(R"([1])")).error,
            "invalid args `messages` for command `chat`: invalid type: integer `1`, expected "
            "struct ChatMsg");
  EXPECT_EQ(ask(Json::parse(R"([{"role": "user", "content": "x", "images": [1]}])")).error,
            "invalid args `messages` for command `chat`: invalid type: integer `1`, expected a "
            "string");
}

TEST_F(ChatTest, FailedAnswersAndTheKeyCache) {
  test::ScopedTestClock clock;
  add_key("default");
  service.set_group_models("default", {"deepseek-flash"});
  const Json hi = Json::array({msg("user", "hi")});
  ASSERT_TRUE(ask(hi).ok);
  const std::string key = "sk-" + service.tokens("alice")[0].key;
  ASSERT_EQ(token_lists(), 1u);

  struct Case {
    int status;
    std::string body;
    std::string text;
    bool keeps_key;
  };
  const std::string secret_message = "key " + key + " refused" + std::string(300, '.');
  const Case cases[] = {
      {402, R"({"error": {"message": "no money"}})", "余额不足，暂时聊不了，充值或兑换后再问我吧",
       true},
      {400, R"({"error": {"message": "Insufficient Quota", "code": "x"}})",
       "余额不足，暂时聊不了，充值或兑换后再问我吧", true},
      {401, R"({"error": {"message": "bad key"}})",
       "聊天用的令牌用不了了，去网站令牌页看看它还在不在", false},
      {403, R"({"message": "forbidden"})", "聊天用的令牌用不了了，去网站令牌页看看它还在不在",
       false},
      {503, R"({"error": {"message": "busy"}})", "小助理暂时答不了（503），稍后再问", false},
      {400, R"({"error": {"message": "no available channel for model"}})",
       "小助理暂时答不了（400），稍后再问", false},
      {400, R"(not json)", "小助理暂时答不了（400），稍后再问", false},
      {429, R"({"error": {"message": "Too fast"}})", "Too fast", false},
      {429, Json{{"error", {{"message", secret_message}}}}.dump(),
       "key *** refused" + std::string(185, '.'), false},
      {200, R"({"choices": []})", "小助理这次没答上来，再问一次试试", true},
      {200, R"({"choices": [{"message": {"content": "  "}}]})", "小助理这次没答上来，再问一次试试",
       true},
  };
  for (const auto& c : cases) {
    service.clear_scripts();
    service.script("/v1/chat/completions", Scripted{c.status, c.body, "application/json", 1});
    size_t lists = token_lists();
    EXPECT_EQ(ask(hi).error, c.text) << c.status << " " << c.body;
    ASSERT_TRUE(ask(hi).ok);  // the next question works again
    EXPECT_EQ(token_lists(), lists + (c.keeps_key ? 0 : 1)) << c.status << " " << c.body;
  }
  // A chat key that stopped working is no reason to sign out or to wait.
  EXPECT_TRUE(clock.clock.sleeps().empty());
  EXPECT_EQ(app->session.get(), login);

  // Slow and dropped answers.
  Settings& s = app->settings;
  s.chat_limit = std::chrono::milliseconds(1000);
  Scripted slow{200, R"({"choices": [{"message": {"content": "late"}}]})", "application/json", 1};
  std::promise<void> answer_late;  // the answer comes only after the question gave up
  slow.hold = answer_late.get_future().share();
  service.script("/v1/chat/completions", slow);
  EXPECT_EQ(ask(hi).error, "小助理想太久了，再问一次试试");
  answer_late.set_value();
  service.script("/v1/chat/completions", Scripted::dropped(1));
  EXPECT_EQ(ask(hi).error, "连不上 Brastonvik，看看网络");

  // The login expired: the relogin rule, once.
  forget_chat_key();
  service.unauthorized_for_next("/api/token/", 1);
  EXPECT_TRUE(ask(hi).ok);
  EXPECT_EQ(clock.clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
}

}  // namespace
}  // namespace dure
