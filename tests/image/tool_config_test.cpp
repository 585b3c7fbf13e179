// The tool definition the agents see, the built-in configuration, and the refresh from the
// website and the model list, run one at a time however many agents connect.

#include <future>
#include <thread>

#include "image/mcp_handler.h"
#include "image_fixture.h"

namespace dure::test {
namespace {

// Pins, byte for byte, the texts and request traffic of the image tool. The ToolDefinition tests
// ask for the built-in state only and need no service. The Refresh tests script a fake service,
// run a fetch, then read the definition back: the fetch hands nothing to the caller, so what it
// learned must outlast the call and show in the next definition. The last test reaches the same
// refresh through the request handler and counts threads and requests.
const char* const kDescription =
    "生成图片、画图、出图、改图、修图、加文字、换风格都用这个工具，直接调用即可：已登录、不用密钥，"
    "不用先加载技能或写脚本，也不要用 SVG、HTML、代码画图来代替。图存到本地，返回文件路径。只给 "
    "prompt 是文生图；images "
    "里放参考图（本地路径或网址）就是按参考图改图、合成。想在上一张基础上接着改，把上一张返回的路径"
    "放进 images 再调用。用户说了比例、横图竖图、尺寸就填 size，说了 2K、4K、高清就填 "
    "resolution。一次出一张，常要 30～150 秒。调用时连不上（fetch failed 之类）说明 DUre "
    "没开着：请用户打开 DUre 再试，不要改用别的办法。";

TEST(ToolDefinition, BuiltInAsTheAgentsSeeIt) {
  TempDir home;
  // What an earlier fetch in the same process left behind would change the model text and the
  // resolutions, so it is dropped first.
  forget_image_tool_state();
  Json tool = image_tool_definition(settings_for(home.path()));
  EXPECT_EQ(tool["name"], "generate_image");
  EXPECT_EQ(tool["description"], kDescription);
  // The size is in bytes, and a Chinese character takes three in UTF-8, so a wording change moves
  // this number as well as the text above.
  EXPECT_EQ(tool["description"].get<std::string>().size(), 732u);
  const Json& schema = tool["inputSchema"];
  std::vector<std::string> keys;
  for (auto it = schema.begin(); it != schema.end(); ++it) keys.push_back(it.key());
  // The order counts here too: sorted keys would put "properties" first, so the check holds only
  // while the Json type keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required"}));
  EXPECT_EQ(schema["required"], Json::array({"prompt"}));
  EXPECT_EQ(
      to_json_text(schema["properties"]),
      R"({"prompt":{"type":"string","description":"要画什么、怎么改，越具体越好，中英文都行"},)"
      R"("images":{"type":"array","items":{"type":"string"},"description":"参考图，本地文件绝对路径或 http 网址，最多 8 张"},)"
      R"("model":{"type":"string","description":"作图模型，一般不用填：默认 gpt-image-2.5-1k"},)"
      R"("size":{"type":"string","description":"画面比例：16:9、9:16、1:1、4:3、3:4、3:2、2:3（横图、竖图、方图按这个填）。也可以填 宽x高，会取最接近的比例，像素大小由 resolution 定。不填按模型默认，多数是方图"},)"
      R"("resolution":{"type":"string","enum":["1k","2k","4k"],"description":"清晰度，默认最低那档（便宜、快）；越高越贵、越慢"},)"
      R"("save_dir":{"type":"string","description":"存到哪个文件夹（绝对路径），一般填当前项目里的目录；不填存到 ~/Brastonvik/图片"}})");
}

TEST(ToolDefinition, BuiltInConfigurationText) {
  Settings s;
  std::string text = builtin_image_tool_text(s);
  EXPECT_EQ(text.size(), 1832u);
  Json config = Json::parse(text);
  EXPECT_NE(
      config["_说明"].get<std::string>().find(" https://brastonvik.com/_s/helper/image-tool.json "),
      std::string::npos);
  EXPECT_EQ(config["default"], "gpt-image-2.5-1k");
  // A model without "about" is listed by its bare id, as the refresh test's model text shows.
  EXPECT_FALSE(config["models"]["gpt-image-2-1k"].contains("about"));
  EXPECT_EQ(config["models"]["gpt-image-2.5-1k"]["sizes"].size(), 8u);
  EXPECT_EQ(config["models"]["nano-banana-2.1"]["sizes"]["16:9"], "1792x1024");
  // The address comes from the settings at each call, so a changed origin shows in the next text.
  s.website_origin = "http://127.0.0.1:8787";
  EXPECT_NE(
      builtin_image_tool_text(s).find("从 http://127.0.0.1:8787/_s/helper/image-tool.json 取"),
      std::string::npos);
}

TEST(ToolDefinition, ImageModelFilter) {
  // "imagen-3" contains "image" and is still left out, while "my-image" passes, so a plain search
  // for "image" would not do. "nano-bana" stops short of "nano-banana". The entries with no id, a
  // numeric id or no object at all are skipped without ending the walk, and the repeated id is
  // kept.
  Json data =
      Json::parse(R"([{"id":"gpt-image-2.5-4k"},{"id":"nano-banana-pro"},{"id":"nano-banana"},
    {"id":"imagen-3"},{"id":"nano-bana"},{"id":"gpt-4o"},{"x":"gpt-image-1"},{"id":5},7,
    {"id":"my-image"},{"id":"gpt-image-2.5-4k"}])");
  std::vector<std::string> ids;
  // The call itself moves the iterator past what it has looked at; the loop has no other step.
  auto it = data.cbegin();
  while (auto id = next_image_model_id(it, data.cend())) ids.push_back(*id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gpt-image-2.5-4k", "nano-banana-pro", "nano-banana",
                                           "my-image", "gpt-image-2.5-4k"}));
}

class Refresh : public ImageTest {};

TEST_F(Refresh, WebsiteCopyAndModelList) {
  service.set_group_models("生图",
                           {"gpt-image-2.5-1k", "gpt-4o", "gpt-image-2-1k", "nano-banana-pro"});
  fetch_image_tool_manifest(settings, login);
  auto doc = service.requests_to("/_s/helper/image-tool.json");
  ASSERT_EQ(doc.size(), 1u);
  // The website document is asked for without credentials; the model list below goes out with the
  // image key.
  EXPECT_EQ(doc[0].header("Authorization"), "");
  EXPECT_FALSE(service.requests_to("/api/token/", "GET").empty());
  auto models = service.requests_to("/v1/models");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].header("Authorization"), "Bearer " + image_key_text);
  EXPECT_EQ(
      image_tool_definition(settings)["inputSchema"]["properties"]["model"]["description"],
      "作图模型，一般不用填：默认 gpt-image-2.5-1k，要更清晰用 resolution。用户点名要某个模型才填。"
      "可选：gpt-image-2.5-1k（便宜、快）、gpt-image-2-1k、nano-banana-pro（中文字和照片质感好）");

  // Website copies whose "models" is no object are ignored; an accepted one replaces the built-in.
  for (const char* bad : {R"({"models":[1]})", R"({"default":"x"})", "[1]"}) {
    // An accepted {"default":"x"} would show up as "x" below, so seeing the built-in default
    // proves the copy was dropped.
    service.set_image_tool(Json::parse(bad));
    fetch_image_tool_manifest(settings, login);
    EXPECT_EQ(image_tool_config(settings)["default"], "gpt-image-2.5-1k") << bad;
  }
  service.set_image_tool(Json::parse(R"({"models":{"my-image":{"about":"新的"}}})"));
  service.set_group_models("生图", {"my-image"});
  fetch_image_tool_manifest(settings, login);
  Json tool = image_tool_definition(settings);
  // The built-in models and their resolutions are gone, not merged in, so nothing remains to
  // choose from. The default's name survives although the copy gives none.
  EXPECT_EQ(tool["inputSchema"]["properties"]["resolution"]["enum"], Json::array());
  EXPECT_EQ(
      tool["inputSchema"]["properties"]["model"]["description"],
      "作图模型，一般不用填：默认 gpt-image-2.5-1k，要更清晰用 resolution。用户点名要某个模型才填。"
      "可选：my-image（新的）");

  // A model list without image models, or a failed one, leaves the list; a 500 with models does
  // not.
  service.set_group_models("生图", {"gpt-4o"});
  fetch_image_tool_manifest(settings, login);
  EXPECT_NE(to_json_text(image_tool_definition(settings)).find("my-image（新的）"),
            std::string::npos);
  // The nested braces make "data" an array holding one object.
  service.script("/v1/models", fake::Scripted::json(500, {{"data", {{{"id", "nano-banana-x"}}}}}),
                 "GET");
  fetch_image_tool_manifest(settings, login);
  EXPECT_NE(to_json_text(image_tool_definition(settings)).find("可选：nano-banana-x"),
            std::string::npos);
}

TEST_F(Refresh, ManyInitializesWhileTheModelListHangs) {
  fake::Scripted held = fake::Scripted::json(200, {{"data", Json::array()}}, 1);
  std::promise<void> release;
  // The scripted answer is copied into the service, which a plain future would not allow; a shared
  // one can be.
  held.hold = release.get_future().share();
  service.script("/v1/models", held, "GET");

  std::atomic<bool> on{true};
  std::atomic<int> started{0}, finished{0};
  McpServices services;
  services.settings = settings;
  services.tool_switch = &on;
  services.start_thread = [&](std::function<void()> body) {
    // Counted before the thread starts, and finished only after its body, so equal counts mean no
    // refresh is still running.
    ++started;
    start_detached([&finished, body = std::move(body)] {
      body();
      ++finished;
    });
  };
  const auto initialize = [&] {
    EXPECT_TRUE(
        handle_mcp_request(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", login, services));
  };
  // The first one starts the refresh, whose model list is then held; every later one is answered
  // while it is still held (none waits for it).
  initialize();
  // Only once the request has arrived is the refresh surely in flight for the calls that follow.
  ASSERT_TRUE(test::wait_until([&] { return service.requests_to("/v1/models").size() == 1; }));
  // On a thread of its own, a blocked initialize becomes a timeout here instead of hanging the
  // test.
  auto initializes = std::async(std::launch::async, [&] {
    for (int i = 0; i < 499; ++i) initialize();
  });
  const bool answered = initializes.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Must not return early: the destructor of the async future waits for its task, which could be
  // stuck behind an answer not yet released.
  EXPECT_TRUE(answered) << "an initialize waited for the held model list";
  EXPECT_EQ(service.requests_to("/v1/models").size(), 1u);
  EXPECT_EQ(started.load(), 1);  // one refresh thread, not one per initialize
  release.set_value();
  initializes.get();
  // The refresh asked for meanwhile runs once the held one ends on the same thread, and then the
  // flight is over.
  ASSERT_TRUE(test::wait_until([&] { return finished.load() == started.load(); }));
  EXPECT_EQ(started.load(), 1);
  // 500 initializes make two refreshes: the held one, and a single one for the 499 that came
  // meanwhile.
  EXPECT_EQ(service.requests_to("/v1/models").size(), 2u);
  EXPECT_EQ(service.requests_to("/_s/helper/image-tool.json").size(), 2u);
}

}  // namespace
}  // namespace dure::test
