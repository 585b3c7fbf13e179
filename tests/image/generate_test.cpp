// Generation against the fake service: what is sent for which arguments, where the picture goes,
// and the text of every way it can fail.
#include <sys/stat.h>

#include <functional>
#include <future>

#include "account/tokens.h"
#include "image_fixture.h"
#include "platform/clock.h"
#include "platform/crypto.h"

namespace dure::test {
namespace {

namespace fs = std::filesystem;

// Checks `choose_size` row by row. A size that reads as two positive finite numbers with one
// separator is turned into a ratio and matched to the nearest ratio the model lists; a text that
// does not read so, or a model the config does not list, gives the text back unchanged, spelling
// included.
TEST(SizeRule, NearestListedRatioOrTheTextAsItIs) {
  TempDir home;
  Settings s = settings_for(home.path());
  forget_image_tool_state();
  Json config = image_tool_config(s);
  struct Case {
    const char* model;
    const char* size;
    // What `choose_size` must return. For "2:1" the logs are 0.693 against 0.575 for 16:9 and
    // 0.847 for 21:9, so the distances are 0.118 and 0.154 and 16:9 wins. "1.5e1:1e1" is 15:10,
    // which lands on the 3:2 size 2048x1365.
    const char* sent;
  } cases[] = {
      {"gpt-image-2.5-1k", "2:1", "16:9"},  // nearer than 21:9 by log distance
      {"gpt-image-2.5-1k", "2.2:1", "21:9"},
      {"gpt-image-2.5-2k", "2.2:1", "2048x1152"},  // this model lists no 21:9
      {"gpt-image-2.5-1k", "5:4", "4:3"},
      {"gpt-image-2.5-4k", "1024x1536", "2560x3840"},
      {"gpt-image-2.5-2k", "1920x1080", "2048x1152"},
      {"gpt-image-2.5-2k", "16x9", "2048x1152"},
      {"gpt-image-2.5-2k", "16X9", "2048x1152"},
      {"gpt-image-2.5-2k", "16×9", "2048x1152"},
      {"gpt-image-2.5-2k", "16*9", "2048x1152"},
      {"gpt-image-2.5-2k", "16/9", "2048x1152"},
      {"gpt-image-2.5-2k", "16：9", "2048x1152"},
      {"gpt-image-2.5-2k", "16 : 9", "2048x1152"},
      {"gpt-image-2.5-2k", "1.5e1:1e1", "2048x1365"},
      {"gpt-image-2.5-1k", "16:9:1", "16:9:1"},
      {"gpt-image-2.5-1k", "16:9:", "16:9:"},
      {"gpt-image-2.5-1k", "0:1", "0:1"},
      {"gpt-image-2.5-1k", "-4:3", "-4:3"},
      {"gpt-image-2.5-1k", "inf:1", "inf:1"},
      {"gpt-image-2.5-1k", "nan:1", "nan:1"},
      {"gpt-image-2.5-1k", "1e999:1", "1e999:1"},
      {"gpt-image-2.5-1k", "16", "16"},
      {"gpt-image-2.5-1k", "a:b", "a:b"},
      {"gpt-image-2.5-1k", "AUTO", "AUTO"},
      {"some-other-model", "16:9", "16:9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_size(config, c.model, c.size), c.sent) << c.model << " " << c.size;

  // Equal distances: the member listed first.
  Json first = Json::parse(R"({"models":{"m":{"sizes":{"16:9":"a","32:18":"b","x":"c"}}}})");
  // 16:9 and 32:18 are the same ratio, so both distances are zero and the order in the JSON text
  // decides. This needs a `Json` that keeps its members in insertion order; sorted keys would
  // answer "a" here too.
  Json second = Json::parse(R"({"models":{"m":{"sizes":{"32:18":"b","16:9":"a"}}}})");
  EXPECT_EQ(choose_size(first, "m", "16:9"), "a");
  EXPECT_EQ(choose_size(second, "m", "16:9"), "b");
  // `sizes` given as an array holds no ratios to compare, so the asked text comes back instead of
  // an error.
  EXPECT_EQ(choose_size(Json::parse(R"({"models":{"m":{"sizes":[1]}}})"), "m", "16:9"), "16:9");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Generate : public ImageTest {};

// The prompt and the resolution are trimmed, and "4K" matches whatever its case. With no model
// given, the resolution picks the 4k model, and 16:9 then becomes that model's own pixel size,
// 3840x2160.
TEST_F(Generate, SendsTheChosenModelAndSizeAndSavesThePicture) {
  auto made = generate({{"prompt", "  猫  "}, {"size", "16:9"}, {"resolution", " 4K "}});
  ASSERT_TRUE(made) << made.error();
  auto sent = service.requests_to("/v1/images/generations");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so the order of the members and the absence of spaces count as
  // well as the values.
  EXPECT_EQ(sent[0].body, R"({"model":"gpt-image-2.5-4k","prompt":"猫","n":1,"size":"3840x2160"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + image_key_text);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json; charset=utf-8");

  // Where pictures go when the call names no `save_dir`: a folder under the test's home.
  fs::path folder = home.path() / "Brastonvik" / "图片";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  // The length is checked first because `substr` throws when its start lies past the end; && stops
  // before it on a name that is too short.
  EXPECT_TRUE(name.rfind("bv-", 0) == 0 && name.size() > 10 &&
              name.substr(name.size() - 6) == "-1.png")
      << name;
  EXPECT_EQ(read_file(files[0]), service.picture());
  // The whole answer is fixed, elapsed time included: the seconds are cut to whole ones, so the
  // call has to end in under a second to show 0.
  EXPECT_EQ(made->text,
            "出好了，存在：\n" + files[0].string() +
                "\n（模型 gpt-image-2.5-4k，实际 64x64 像素，用时 0 秒）后面附了缩略图，"
                "先看看画得对不对。要在这张基础上接着改，把路径放进 images 再调用一次。");
  ASSERT_EQ(made->thumbnails.size(), 1u);
  // FF D8 opens a JPEG: the thumbnail is encoded anew, while the saved file keeps the service's
  // bytes.
  EXPECT_EQ(decode_base64_standard(made->thumbnails[0])->substr(0, 2), "\xFF\xD8");
}

// Shows which arguments reach the request. Lowercase "auto" leaves `size` out, but "AUTO" is
// trimmed and sent as text. An unknown resolution falls back to the 1k model, a blank model counts
// as not given, and an unlisted model is sent with its size untouched. Values of the wrong JSON
// type are ignored, even `images` given as a plain string.
TEST_F(Generate, ArgumentsToRequestBody) {
  struct Case {
    Json args;
    const char* body;
  } cases[] = {
      {{{"prompt", "a"}}, R"({"model":"gpt-image-2.5-1k","prompt":"a","n":1})"},
      {{{"prompt", "a"}, {"size", "auto"}}, R"({"model":"gpt-image-2.5-1k","prompt":"a","n":1})"},
      {{{"prompt", "a"}, {"size", " AUTO "}},
       R"({"model":"gpt-image-2.5-1k","prompt":"a","n":1,"size":"AUTO"})"},
      {{{"prompt", "a"}, {"resolution", "8k"}},
       R"({"model":"gpt-image-2.5-1k","prompt":"a","n":1})"},
      {{{"prompt", "a"}, {"model", " "}, {"resolution", "2k"}, {"size", "2.2:1"}},
       R"({"model":"gpt-image-2.5-2k","prompt":"a","n":1,"size":"2048x1152"})"},
      {{{"prompt", "a"}, {"model", "my-model"}, {"size", "16:9"}},
       R"({"model":"my-model","prompt":"a","n":1,"size":"16:9"})"},
      {{{"prompt", "a"}, {"model", 5}, {"size", 7}, {"images", "x.png"}},
       R"({"model":"gpt-image-2.5-1k","prompt":"a","n":1})"},
  };
  for (const auto& c : cases) {
    // Emptied per row, so that the count of one below covers this call alone.
    service.clear_log();
    auto made = generate(c.args);
    ASSERT_TRUE(made) << made.error();
    auto sent = service.requests_to("/v1/images/generations");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, c.body) << c.args.dump();
  }
}

// Maps the service's answers to the text the user reads. A 401 gives the key text whatever its
// message says. A 403 is split by its message: one about a used-up quota reads as a missing
// balance, "forbidden" as a plain failure with its status. A 200 with an empty `data` is a failure
// too.
TEST_F(Generate, AnswersThatCarryNoPicture) {
  const std::string key_text =
      "生图令牌用不了了（可能被删或禁用了），去 Brastonvik 网站看看「令牌」页";
  // The two long texts are treated differently: the service's own error message is passed on
  // whole, while a body that is not JSON is cut to 200 characters.
  std::string long_message = "额度不足：" + std::string(300, 'q');
  std::string raw(1000, 'z');
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {401, R"({"error":{"message":"bad"}})", key_text},
      {403, Json{{"error", {{"message", long_message}}}}.dump(), "余额不够了：" + long_message},
      {402, R"({"error":{"message":"账户余额不足"}})", "余额不够了：账户余额不足"},
      {403, R"({"error":{"message":"forbidden"}})", "出图失败（403）：forbidden"},
      {500, raw, "出图失败（500）：" + raw.substr(0, 200)},
      {500, std::string("\xff\xfe") + "ab", "出图失败（500）：\uFFFD\uFFFDab"},
      {200, R"({"data":[]})", R"(出图失败（200）：{"data":[]})"},
      {302, R"({"x":1})", R"(出图失败（302）：{"x":1})"},
  };
  for (const auto& c : cases) {
    service.clear_scripts();
    service.script("/v1/images/generations", fake::Scripted::html(c.status, c.body));
    auto made = generate({{"prompt", "猫"}});
    ASSERT_FALSE(made) << c.status;
    EXPECT_EQ(made.error(), c.text) << c.status;
  }
  EXPECT_FALSE(fs::exists(home.path() / "Brastonvik"));  // no picture, no folder
}

// Covers the items inside a successful answer: broken data, items without a picture, more pictures
// than asked for, and a format that gets no thumbnail.
TEST_F(Generate, PictureItems) {
  std::string png = fake::solid_png(3, 2, 1, 2, 3);
  service.script("/v1/images/generations",
                 fake::Scripted::json(200, {{"data", {{{"b64_json", "a$b"}}}}}, 1));
  // "$" is outside the base64 alphabet, so decoding fails, and with no other item to save the
  // whole call fails.
  auto bad = generate({{"prompt", "猫"}});
  EXPECT_EQ(bad.error(), "返回的图片数据坏了");

  service.script("/v1/images/generations",
                 fake::Scripted::json(200, {{"data", {Json::object(), {{"x", 1}}}}}, 1));
  auto empty = generate({{"prompt", "猫"}, {"save_dir", (home.path() / "out").string()}});
  EXPECT_EQ(empty.error(), "Brastonvik 回了结果但里面没有图");
  // A folder named by the caller is there even though the call failed and saved nothing.
  EXPECT_TRUE(fs::is_directory(home.path() / "out"));

  // Sorted because a directory is listed in no particular order.
  auto names_in = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // A skipped item keeps its number; no more pictures are saved than the one asked for.
  std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  // The file number is the place in `data`: the empty first item is skipped, the PNG is saved as
  // "-2.png", and the GIF after it is left alone because one picture was asked for.
  Json data = {
      Json::object(), {{"b64_json", base64_standard(png)}}, {{"b64_json", base64_standard(gif)}}};
  service.script("/v1/images/generations", fake::Scripted::json(200, {{"data", data}}, 1));
  auto made = generate({{"prompt", "猫"}, {"save_dir", "~/pics"}});
  ASSERT_TRUE(made) << made.error();
  std::vector<std::string> names = names_in(home.path() / "pics");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].substr(names[0].size() - 6), "-2.png");
  EXPECT_NE(made->text.find("，实际 3x2 像素，"), std::string::npos) << made->text;
  EXPECT_EQ(made->thumbnails.size(), 1u);

  Json many = Json::array();
  for (int i = 0; i < 200; ++i) many.push_back({{"b64_json", base64_standard(png)}});
  service.script("/v1/images/generations", fake::Scripted::json(200, {{"data", many}}, 1));
  made = generate({{"prompt", "猫"}, {"save_dir", "~/many"}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(names_in(home.path() / "many").size(), 1u);

  // A GIF is saved and listed without size or thumbnail.
  service.script("/v1/images/generations",
                 fake::Scripted::json(200, {{"data", {{{"b64_json", base64_standard(gif)}}}}}, 1));
  made = generate({{"prompt", "猫"}, {"save_dir", "~/gif"}});
  ASSERT_TRUE(made) << made.error();
  names = names_in(home.path() / "gif");
  ASSERT_EQ(names.size(), 1u);
  // The item carries no type, so the ending comes from the picture's bytes.
  EXPECT_EQ(names[0].substr(names[0].size() - 6), "-1.gif");
  EXPECT_EQ(made->text.find("实际"), std::string::npos) << made->text;
  EXPECT_TRUE(made->thumbnails.empty());
}

TEST_F(Generate, AKeyTakenAwayOnTheWebsiteIsLookedUpAgain) {
  const std::string refused =
      "生图令牌用不了了（可能被删或禁用了），去 Brastonvik 网站看看「令牌」页";
  struct Case {
    const char* how;
    std::function<Status(int64_t)> take_away;
  };
  const std::vector<Case> cases = {
      {"deleted", [&](int64_t id) { return delete_token(settings, login, id); }},
      {"disabled", [&](int64_t id) { return set_token_status(settings, login, id, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(generate({{"prompt", "猫"}}));  // the key is cached now
    int64_t id = 0;
    // Finds the enabled key of the picture group that the call above used; the row then takes this
    // one away.
    for (const auto& t : service.tokens("alice"))
      if (t.group == "生图" && t.status == 1) id = t.id;
    // The key goes away on the service while the tool still has it cached, so the next call sends
    // a key that is no longer valid.
    ASSERT_TRUE(c.take_away(id));
    auto once = generate({{"prompt", "猫"}});
    // The refused call reports the failure and does not try again by itself; what it changes is
    // that the following call looks the key up anew.
    EXPECT_EQ(once ? "made" : once.error(), refused);
    // The next call finds the key gone, makes a new one and uses it.
    service.clear_log();
    auto again = generate({{"prompt", "猫"}});
    EXPECT_TRUE(again) << again.error();
    // One POST means one new key was made. It stays in place for the next row's first call.
    EXPECT_EQ(service.requests_to("/api/token/", "POST").size(), 1u);
  }
}

// Bad arguments must be caught before anything is sent, the key lookup included. Nine missing
// files give the text about the limit of 8, so the number of images is checked before the files
// are read.
TEST_F(Generate, FailuresBeforeAnyRequest) {
  fs::path blocker = home.path() / "file";
  write_file(blocker, "x");
  std::vector<std::string> nine(9, "/nonexistent.png");
  struct Case {
    Json args;
    // Rows with a NUL byte give the length by hand, since a plain literal would end at the NUL.
    // For the folder row that is 19 bytes of text and space, 8 of path, 3 for the colon and 16 for
    // the reason: 46.
    std::string text;
  } cases[] = {
      {{{"prompt", "   "}}, "prompt 不能是空的"},
      {{{"prompt", 5}}, "prompt 不能是空的"},
      {Json(nullptr), "prompt 不能是空的"},
      {{{"prompt", "a"}, {"images", nine}}, "参考图最多 8 张"},
      {{{"prompt", "a"}, {"save_dir", std::string("/tmp/a\0b", 8)}},
       std::string("建不了文件夹 /tmp/a\0b：Invalid argument", 46)},
      {{{"prompt", "a"}, {"images", {std::string("/tmp/a\0.png", 11)}}},
       std::string("读不了参考图 /tmp/a\0.png：Invalid argument", 49)},
  };
  for (const auto& c : cases) {
    service.clear_log();
    auto made = generate(c.args);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.text);
    EXPECT_TRUE(service.requests().empty()) << c.text;
  }
  // A folder cannot be made beneath a regular file. Just the start is compared, as the system's
  // reason follows it.
  auto blocked = generate({{"prompt", "a"}, {"save_dir", (blocker / "sub").string()}});
  EXPECT_EQ(blocked.error().rfind("建不了文件夹 " + (blocker / "sub").string() + "：", 0), 0u)
      << blocked.error();
}

TEST_F(Generate, TransportFailures) {
  // A closed port: the refusal text.
  Settings closed = settings;
  closed.api_base = "http://127.0.0.1:9/v1";
  auto refused = run_generate_image(closed, {{"prompt", "a"}}, login);
  EXPECT_EQ(refused.error(),
            "连不上 Brastonvik：连接被本机拒绝了，多半是代理软件或安全软件拦着。打开或关掉代理软件"
            "试试，再不行把 DUre 加到安全软件的信任里");

  // An answer one byte over the cap is not read.
  ASSERT_TRUE(generate({{"prompt", "a"}}));
  // Rebuilds the fake service's answer to learn its exact length. Members and values must match
  // what the service sends: if its answer were shorter or longer than this, one of the two checks
  // below would fail.
  size_t answer_size =
      Json{{"created", 1700000000}, {"data", {{{"b64_json", base64_standard(service.picture())}}}}}
          .dump()
          .size();
  ImageLimits tight;
  tight.max_body = answer_size - 1;
  auto capped = generate({{"prompt", "a"}}, tight);
  EXPECT_EQ(capped.error().rfind("读结果失败：", 0), 0u) << capped.error();
  // The cap is inclusive: an answer of exactly `max_body` bytes is still read.
  tight.max_body = answer_size;
  EXPECT_TRUE(generate({{"prompt", "a"}}, tight));

  // A proxy that does not answer is not used.
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  auto direct = generate({{"prompt", "a"}});
  // The variables belong to the whole process, so they are cleared before the result is checked
  // and do not reach later tests.
  clear_image_proxy_env();
  EXPECT_TRUE(direct) << direct.error();
}

// Time that stands still: every call of one millisecond.
class StillClock : public Clock {
 public:
  int64_t unix_millis() override { return 1700000000000; }
  std::chrono::steady_clock::time_point steady_now() override {
    // `steady_ms` counts calls, not milliseconds: the readings are 0, 59900, 119800 and so on, so
    // two readings in a row lie 59.9 s apart. It is atomic because calls on several threads read
    // the clock.
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms++ * 59900));
  }
  void sleep_for(std::chrono::milliseconds) override {}
  std::atomic<int64_t> steady_ms{0};
};

// With the wall clock fixed, the time alone cannot tell the pictures apart, so
// `next_picture_millis` has to hand out a new number each time, also to calls running at once.
TEST_F(Generate, CallsInOneMillisecondWriteTheirOwnFiles) {
  StillClock still;
  set_clock(&still);
  fs::path folder = home.path() / "same";
  // `launch::async` puts each call on its own thread; the default policy could run them one after
  // the other inside `get`.
  auto one = std::async(std::launch::async, [&] {
    return generate({{"prompt", "a"}, {"save_dir", folder.string()}});
  });
  auto two = std::async(std::launch::async, [&] {
    return generate({{"prompt", "b"}, {"save_dir", folder.string()}});
  });
  auto a = one.get(), b = two.get();
  auto three = generate({{"prompt", "c"}, {"save_dir", folder.string()}});
  // A name that is taken (here by a planted link) is never written through.
  fs::path planted = folder / ("bv-" + std::to_string(next_picture_millis() + 1) + "-1.png");
  // Asking for a number uses it up, so the next call gets that number plus one; the link waits at
  // that name. Its target does not exist, so a write that followed the link would create it, which
  // the last check on `target` would show.
  fs::create_symlink(home.path() / "target", planted);
  auto taken = generate({{"prompt", "d"}, {"save_dir", folder.string()}});
  // Unset before the ASSERT, which leaves the test when it fails: `still` dies with the test and
  // must not stay installed.
  set_clock(nullptr);
  ASSERT_TRUE(a && b && three);
  // Three pictures and the planted link, which is counted as an entry itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
  EXPECT_EQ(taken ? "made" : taken.error(), "存不了 " + planted.string() + "：File exists");
  EXPECT_FALSE(fs::exists(home.path() / "target"));
  // 59.9 s of steady time between the key and the end shows as 59.
  EXPECT_NE(three->text.find("，用时 59 秒）"), std::string::npos) << three->text;
}

// One failed item must not lose a picture that was saved. Items are tried in order until one is
// saved; the failures before it are listed by their number in the answer, and the call fails if
// none is saved.
TEST_F(Generate, PicturesSavedBeforeAFailedItemAreStillAnswered) {
  StillClock still;
  set_clock(&still);
  const std::string png = base64_standard(fake::solid_png(3, 2, 1, 2, 3));
  const std::string refused_url = "下载图片失败：只下载 http 和 https 的图片";
  struct Case {
    Json data;
    int plant_at;             // a link planted at this picture's name (0: none): its write fails
    std::string saved_as;     // the saved file's ending
    std::string failed_line;  // empty: the call fails with `error`, or none when also empty
    std::string error;
  };
  // In the third row the link blocks picture 1, so the second item is saved and the first
  // reported; its expected line stops at "存不了 " because the path follows. In the last row both
  // items fail, and the error is that of the first.
  const std::vector<Case> cases = {
      // The one picture asked for is saved: what follows it is not looked at.
      {{{{"b64_json", png}}, {{"b64_json", "a$b"}}}, 0, "-1.png", ""},
      {{{{"url", "ftp://127.0.0.1/a.png"}}, {{"b64_json", png}}},
       0,
       "-2.png",
       "第 1 张没存下：" + refused_url},
      {{{{"b64_json", png}}, {{"b64_json", png}}}, 1, "-2.png", "第 1 张没存下：存不了 "},
      {{{{"url", "ftp://127.0.0.1/a.png"}}, {{"b64_json", "a$b"}}, {{"b64_json", png}}},
       0,
       "-3.png",
       "第 1 张没存下：" + refused_url + "\n第 2 张没存下：返回的图片数据坏了"},
      {{{{"b64_json", "a$b"}}, {{"url", "ftp://127.0.0.1/a.png"}}},
       0,
       "",
       "",
       "返回的图片数据坏了"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump().substr(0, 60));
    // A folder per row, so the count of saved files below is not mixed with earlier rows.
    fs::path folder = home.path() / ("out" + std::to_string(++n));
    fs::create_directories(folder);
    if (c.plant_at)
      fs::create_symlink(home.path() / "target",
                         folder / ("bv-" + std::to_string(next_picture_millis() + 1) + "-" +
                                   std::to_string(c.plant_at) + ".png"));
    service.script("/v1/images/generations", fake::Scripted::json(200, {{"data", c.data}}, 1));
    auto made = generate({{"prompt", "猫"}, {"save_dir", folder.string()}});
    // Rows in which nothing is saved end here; the first row has both texts empty and goes on as a
    // success.
    if (c.failed_line.empty() && !c.error.empty()) {
      EXPECT_EQ(made ? "made" : made.error(), c.error);
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    std::vector<fs::path> files;
    // The planted link is left out, so just pictures really written are counted.
    for (const auto& e : fs::directory_iterator(folder))
      if (!fs::is_symlink(e.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].string().ends_with(c.saved_as)) << files[0];
    // The failed lines stand right after the path and before the line with the model. The
    // comparison ends with `failed_line`, so a row may give just its beginning.
    const std::string head = "出好了，存在：\n" + files[0].string() + "\n" + c.failed_line;
    EXPECT_EQ(made->text.substr(0, head.size()), head) << made->text;
    if (c.failed_line.empty()) {
      EXPECT_EQ(made->text.find("没存下"), std::string::npos) << made->text;
    }
    EXPECT_NE(made->text.find("\n（模型 gpt-image-2.5-1k，实际 3x2 像素，"), std::string::npos)
        << made->text;
    EXPECT_EQ(made->thumbnails.size(), 1u);
  }
  set_clock(nullptr);
  EXPECT_FALSE(fs::exists(home.path() / "target"));
}

}  // namespace
}  // namespace dure::test
