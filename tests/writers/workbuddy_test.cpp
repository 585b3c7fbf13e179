// WorkBuddy: the switch link and when it is opened, the user's models our ids displace and their
// way back, the labels and the hint, the image tool's approval, and the files it refuses.
#include "clients/writers/workbuddy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "clients/official_providers.h"
#include "platform/headless/recording_desktop_apps.h"
#include "platform/open_thread.h"
#include "support/test_env.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string kApprovalKey =
    "c52cde96077c982b3f39fdda462d1f36f40111e5a400b9c9bd2a3679c68e92d9::brastonvik-image";

class WorkBuddy : public test::WriterTest {
 protected:
  fs::path file(const char* name) const { return home() / ".workbuddy" / name; }
  Json json(const char* name) const { return Json::parse(read_file(file(name))); }
  void put(const char* name, const Json& value) const { write_file(file(name), value.dump(2)); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Json& m : json("models.json")) out.push_back(m["id"]);
    return out;
  }
  std::vector<std::string> vendors() const {
    std::vector<std::string> out;
    for (const Json& m : json("models.json")) out.push_back(m["vendor"]);
    return out;
  }
};

// The links opened so far.
std::vector<std::string> links_opened(const RecordingDesktopApps& desktop) {
  std::vector<std::string> links;
  for (const Json& call : desktop.calls())
    if (call["op"] == "open_uri") links.push_back(call["uri"]);
  return links;
}

// The links opened, once there are at least `count` (or what there is when the wait gives up).
std::vector<std::string> wait_for_links(const RecordingDesktopApps& desktop, size_t count) {
  test::wait_until([&] { return links_opened(desktop).size() >= count; });
  return links_opened(desktop);
}

TEST_F(WorkBuddy, SwitchLinkOnlyWhenNewOrAnEarlierModelIsGone) {
  RecordingDesktopApps desktop;
  set_desktop_apps(&desktop);
  const std::string link = "workbuddy://switch-model?modelId=custom-local:gpt-6.1-sol";

  const auto start = std::chrono::steady_clock::now();
  Result<std::string> first = workbuddy_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_NE(first->find("，WorkBuddy 会打开并切到 gpt-6.1-sol；"), std::string::npos) << *first;
  EXPECT_EQ(wait_for_links(desktop, 1), std::vector<std::string>{link});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));

  // Every earlier model still there: no link, and the default stays the user's pick.
  Result<std::string> again = workbuddy_apply(ctx(), test::sample_setup());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->find("），默认模型还是你上次选的（2 套"), std::string::npos) << *again;

  // One earlier model dropped: the link again. A link of our own, asked for last, marks the end:
  // a link of the second apply would have been opened before it.
  dure::Setup fewer = test::sample_setup();
  fewer.keys[1].models = {"kimi-k3"};
  Result<std::string> third = workbuddy_apply(ctx(), fewer);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(third->find("WorkBuddy 会打开并切到 gpt-6.1-sol"), std::string::npos) << *third;
  open_thread("marker:end");
  std::vector<std::string> links = wait_for_links(desktop, 3);
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<std::string>{"marker:end", link, link}))
      << "the second apply opened nothing";
  set_desktop_apps(nullptr);
}

TEST(WorkBuddySwitchLink, ModelIdAsItIs) {
  EXPECT_EQ(workbuddy_switch_link("qwen3.8-max:beta"),
            "workbuddy://switch-model?modelId=custom-local:qwen3.8-max:beta");
}

// A model of the user's own with one of our ids makes way, is named, and comes back once we stop
// using the id: by a later apply or by restore, from the clean copy or, when the user added it
// after our first connection, from the newest backup that holds it.
TEST_F(WorkBuddy, DisplacedModelsComeBack) {
  test::TickingClock ticking;
  const Json kimi = {{"id", "kimi-k3"}, {"name", "Kimi 自己的"}, {"vendor", "Moonshot"}};
  const Json qwen = {{"id", "qwen-x"}, {"vendor", "阿里云"}};
  dure::Setup without = test::sample_setup();
  without.keys[1].models = {"glm-5.3"};
  without.keys[1].default_model = "glm-5.3";
  for (bool in_clean_copy : {true, false}) {
    for (bool by_restore : {false, true}) {
      SCOPED_TRACE(std::string(in_clean_copy ? "in the clean copy" : "added later") +
                   (by_restore ? ", restore" : ", apply"));
      test::TempDir dir;
      const fs::path models = dir.path() / ".workbuddy" / "models.json";
      if (in_clean_copy) {
        write_file(models, Json({qwen, kimi}).dump(2));
      } else {
        write_file(models, Json({qwen}).dump(2));
        ASSERT_TRUE(workbuddy_apply(test::writer_ctx(dir.path()), without).ok());
        Json list = Json::parse(read_file(models));
        list.push_back(kimi);
        write_file(models, list.dump(2));
      }
      Result<std::string> r = workbuddy_apply(test::writer_ctx(dir.path()), test::sample_setup());
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(
          r->ends_with("（2 套：国外、国模）；你自己加的同名模型 kimi-k3 先换成了 "
                       "Brastonvik 的，恢复原样会还回去；任务进度提示已打开；生图工具已装"
                       "上，WorkBuddy 开着的话退出重开一下才能用"))
          << *r;
      Json list = Json::parse(read_file(models));
      EXPECT_EQ(list[0], qwen);
      EXPECT_EQ(std::count_if(list.begin(), list.end(),
                              [](const Json& m) { return m["id"] == "kimi-k3"; }),
                1);

      if (by_restore) {
        ASSERT_TRUE(workbuddy_restore(test::writer_ctx(dir.path())).ok());
        EXPECT_EQ(Json::parse(read_file(models)), Json({qwen, kimi}));
      } else {
        Result<std::string> back = workbuddy_apply(test::writer_ctx(dir.path()), without);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->find("同名模型"), std::string::npos) << *back;
        list = Json::parse(read_file(models));
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list[0], qwen);
        EXPECT_EQ(list[1], kimi) << "given back before our models";
        ASSERT_TRUE(workbuddy_apply(test::writer_ctx(dir.path()), without).ok());
        EXPECT_EQ(Json::parse(read_file(models)), list) << "not given back twice";
      }
    }
  }
}

TEST_F(WorkBuddy, LabelsAndTheirHint) {
  const SetupKey intl =
      test::key_set(test::kKeyIntl, "国外", {"gpt-6.1-sol", "deepseek-v4-pro"}, "gpt-6.1-sol");
  const SetupKey cn =
      test::key_set(test::kKeyCn, "国模", {"deepseek-v4-pro", "glm-5.3"}, "deepseek-v4-pro");
  const SetupKey official = official_key(*find_official_provider("deepseek"), "ds-own-key");
  struct Case {
    std::vector<SetupKey> keys;
    size_t main;
    std::string hint;
    std::vector<std::pair<std::string, std::string>> names;  // model id, label
  };
  for (const Case& c : std::vector<Case>{
           {{intl}, 0, "BV:模型名", {{"gpt-6.1-sol", "BV"}, {"deepseek-v4-pro", "BV"}}},
           // A model of two sets once, labelled after the first set of the writer list.
           {{intl, cn},
            1,
            "BV分组名:模型名",
            {{"deepseek-v4-pro", "BV国模"}, {"glm-5.3", "BV国模"}, {"gpt-6.1-sol", "BV国外"}}},
           // One service set and an official one: the labels have no group, nor has the hint.
           {{intl, official},
            0,
            "BV:模型名",
            {{"gpt-6.1-sol", "BV"}, {"deepseek-v4-pro", "BV"}, {"deepseek-flash", "DeepSeek官方"}}},
           {{cn, official},
            1,
            "BV:模型名",
            {{"deepseek-flash", "DeepSeek官方"},
             {"deepseek-v4-pro", "DeepSeek官方"},
             {"glm-5.3", "BV"}}},
       }) {
    dure::Setup setup;
    setup.keys = c.keys;
    setup.main = c.main;
    test::TempDir dir;
    Result<std::string> r = workbuddy_apply(test::writer_ctx(dir.path()), setup);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->starts_with("已加 " + std::to_string(c.names.size()) + " 个模型（显示成 " +
                               c.hint + "），"))
        << *r;
    std::vector<std::pair<std::string, std::string>> names;
    for (const Json& m : Json::parse(read_file(dir.path() / ".workbuddy/models.json")))
      names.emplace_back(m["id"], m["name"]);
    EXPECT_EQ(names, c.names) << *r;
  }
}

TEST_F(WorkBuddy, ApprovalStampedInMillisecondsAndReplacedInPlace) {
  struct Stopped : Clock {
    int64_t millis = 1'712'345'678'901;
    int64_t unix_millis() override { return millis; }
    std::chrono::steady_clock::time_point steady_now() override {
      return std::chrono::steady_clock::now();
    }
    void sleep_for(std::chrono::milliseconds) override {}
  };
  static auto* stopped = new Stopped;  // a switch link's thread may read it after the test
  set_clock(stopped);
  write_file(file("mcp-approvals.json"), "{\"abc::notion\": 1}");
  ASSERT_TRUE(workbuddy_apply(ctx(), test::sample_setup()).ok());
  EXPECT_EQ(json("mcp-approvals.json"),
            Json({{"abc::notion", 1}, {kApprovalKey, 1'712'345'678'901}}));
  write_file(file("mcp-approvals.json"), Json({{kApprovalKey, 5}, {"abc::notion", 1}}).dump(2));
  stopped->millis = 1'712'345'999'002;
  ASSERT_TRUE(workbuddy_apply(ctx(), test::sample_setup()).ok());
  EXPECT_EQ(json("mcp-approvals.json"),
            Json({{kApprovalKey, 1'712'345'999'002}, {"abc::notion", 1}}));
  set_clock(nullptr);

  ASSERT_TRUE(workbuddy_restore(ctx()).ok());
  EXPECT_EQ(json("mcp-approvals.json"), Json({{"abc::notion", 1}}));
}

TEST_F(WorkBuddy, BrokenFiles) {
  // models.json stops the apply, and nothing at all is written.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"[{\"id\": ", "models.json 解析不了："}, {"{}", "格式不认识"}}) {
    test::TempDir dir;
    write_file(dir.path() / ".workbuddy/models.json", text);
    Result<std::string> r = workbuddy_apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_FALSE(r.ok());
    test::expect_error_text(r.error(), error);
    EXPECT_EQ(test::snapshot(dir.path()).size(), 1u);
    EXPECT_EQ(read_file(dir.path() / ".workbuddy/models.json"), text);
  }

  // The other files only cost their step, and stay as they are.
  struct Case {
    const char* name;
    std::string text;
    std::string note;
  };
  for (const Case& c : std::vector<Case>{
           {"settings.json", "{\"hooks\": ", "（任务进度提示没打开：settings.json 解析不了："},
           {"settings.json", "[]", "（任务进度提示没打开：格式不认识）"},
           {"mcp.json", "{\"mcpServers\"", "（生图工具没装上：mcp.json 解析不了："},
           {"mcp-approvals.json", "[]", "（生图工具没装上：mcp-approvals.json 格式不认识）"},
       }) {
    test::TempDir dir;
    write_file(dir.path() / ".workbuddy" / c.name, c.text);
    Result<std::string> r = workbuddy_apply(test::writer_ctx(dir.path()), test::sample_setup());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find(c.note), std::string::npos) << *r;
    EXPECT_EQ(read_file(dir.path() / ".workbuddy" / c.name), c.text);
  }

  // Restore stops at a models.json that no longer parses.
  write_file(file("models.json"), "[{\"url\": \"https://api.brastonvik.com/v1\"");
  Result<std::string> r = workbuddy_restore(ctx());
  ASSERT_FALSE(r.ok());
  test::expect_error_text(r.error(), "models.json 解析不了：");
}

TEST_F(WorkBuddy, RestoreTouchesOnlyWhatIsOurs) {
  put("settings.json", {{"hooks", {{"Stop", Json::array()}}}});
  put("mcp-approvals.json", {{"x::y", 1}});
  const auto before = test::snapshot(home());
  Result<std::string> r = workbuddy_restore(ctx());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "开着的话退出重开一下，在 WorkBuddy 里重新选一下模型");
  test::expect_same_files(test::snapshot(home()), before, "nothing of ours, nothing written");

  // A model whose vendor only happens to begin with "Brastonvik" counts as ours.
  put("models.json", Json::array({{{"id", "m"}, {"vendor", "Brastonvik Fan Club"}},
                                  {{"id", "n"}, {"vendor", "brastonvik"}}}));
  ASSERT_TRUE(workbuddy_restore(ctx()).ok());
  EXPECT_EQ(ids(), std::vector<std::string>{"n"});
  EXPECT_EQ(vendors(), std::vector<std::string>{"brastonvik"});
}

}  // namespace
}  // namespace dure
