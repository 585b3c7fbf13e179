/*
 * Keeps the image tool's configuration and the list of usable image models, and builds the tool
 * definition from both. A refresh request starts one background thread or leaves a note for the
 * one running; that thread runs fetch_image_tool_manifest, which replaces the stored copies when
 * an answer is usable. Readers take copies under short locks and never wait for the network,
 * falling back to the built-in document until a website copy is stored.
 */
#include "image/tool_config.h"

#include <mutex>
#include <thread>
#include <vector>

#include "account/api.h"
#include "account/image_key.h"

namespace dure {

namespace {

// Everything after the note, as the built-in document is laid out.
constexpr const char* kBuiltinTail = R"(
  "default": "gpt-image-2.5-1k",
  "resolutions": {
    "1k": "gpt-image-2.5-1k",
    "2k": "gpt-image-2.5-2k",
    "4k": "gpt-image-2.5-4k"
  },
  "models": {
    "gpt-image-2.5-1k": {
      "about": "便宜、快",
      "sizes": { "1:1": "1:1", "16:9": "16:9", "9:16": "9:16", "4:3": "4:3", "3:4": "3:4", "3:2": "1536x1024", "2:3": "1024x1536", "21:9": "21:9" }
    },
    "gpt-image-2.5-2k": {
      "about": "2K 清晰度",
      "sizes": { "1:1": "2048x2048", "16:9": "2048x1152", "9:16": "1152x2048", "4:3": "2048x1536", "3:4": "1536x2048", "3:2": "2048x1365", "2:3": "1365x2048" }
    },
    "gpt-image-2.5-4k": {
      "about": "4K 清晰度，要等久一点",
      "sizes": { "1:1": "2880x2880", "16:9": "3840x2160", "9:16": "2160x3840", "4:3": "3840x2880", "3:4": "2880x3840", "3:2": "3840x2560", "2:3": "2560x3840" }
    },
    "gpt-image-2-1k": {
      "sizes": { "1:1": "1:1", "16:9": "16:9", "9:16": "9:16", "4:3": "4:3", "3:4": "3:4", "3:2": "1536x1024", "2:3": "1024x1536" }
    },
    "nano-banana-2.1": {
      "about": "中文字和照片质感好，出的图很大",
      "sizes": { "1:1": "1024x1024", "16:9": "1792x1024", "9:16": "1024x1792", "4:3": "1024x768", "3:4": "768x1024", "3:2": "1536x1024", "2:3": "1024x1536" }
    },
    "nano-banana-pro": {
      "about": "中文字和照片质感好",
      "sizes": { "1:1": "1:1", "16:9": "16:9", "9:16": "9:16", "4:3": "4:3", "3:4": "3:4", "3:2": "1536x1024", "2:3": "1024x1536" }
    }
  }
})";

constexpr const char* kToolDescription =
    "生成图片、画图、出图、改图、修图、加文字、换风格都用这个工具，直接调用即可：已登录、不用密钥，"
    "不用先加载技能或写脚本，也不要用 SVG、HTML、代码画图来代替。图存到本地，返回文件路径。只给 "
    "prompt 是文生图；images 里放参考图（本地路径或网址）就是按参考图改图、合成。想在上一张基础上"
    "接着改，把上一张返回的路径放进 images 再调用。用户说了比例、横图竖图、尺寸就填 size，说了 "
    "2K、4K、高清就填 resolution。一次出一张，常要 30～150 秒。调用时连不上（fetch failed 之类）"
    "说明 DUre 没开着：请用户打开 DUre 再试，不要改用别的办法。";

// Two independent halves, each with its own mutex; no function here holds both locks at once, so
// there is no lock order to keep.
struct ToolState {
  std::mutex config_mu;
  std::optional<Json> website_copy;
  std::mutex models_mu;
  std::vector<std::string> models;
};

// Never freed, because a detached refresh thread may still use it while the process exits.
ToolState& state() {
  static auto* s = new ToolState;
  return *s;
}

// running stays true from the accepted request until refresh_loop finds no further run asked for;
// mu guards both fields.
struct RefreshFlight {
  std::mutex mu;
  bool running = false;
  std::optional<std::string> again;  // the login of the one run asked for meanwhile
};

RefreshFlight& flight() {
  static auto* f = new RefreshFlight;
  return *f;
}

// Runs refreshes until no further run was asked for.
void refresh_loop(Settings settings, std::string login) {
  while (true) {
    try {
      fetch_image_tool_manifest(settings, login);
    } catch (...) {
      // out of memory and the like: this run is lost, the flight still ends below
    }
    // Looking for another request and clearing running happen under one lock. A request therefore
    // either leaves its login in time to be picked up here, or finds running false and starts a
    // new thread; none falls in between.
    RefreshFlight& f = flight();
    std::lock_guard<std::mutex> l(f.mu);
    if (!f.again) {
      f.running = false;
      return;
    }
    login = std::move(*f.again);
    f.again.reset();
  }
}

// A missing key or a non-object gives a shared null, so lookups can be chained without checks. The
// reference otherwise points into obj, which must outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

Json property(const char* type, const std::string& description) {
  Json p = Json::object();
  p["type"] = type;
  p["description"] = description;
  return p;
}

}  // namespace

std::string builtin_image_tool_text(const Settings& settings) {
  std::string note =
      "生图工具的参数表。助手连上时从 " + website_origin(settings) +
      "/_s/helper/image-tool.json 取这份（取不到用打包时带的）。换生图货源、上新模型只改"
      "线上那份，不用发版。sizes 是「用户要的比例 → 发给上游的 size」，2026-11-12 "
      "逐个实测过；没列的模型原样把用户填的发过去。";
  // to_json_text quotes and escapes the note, whose origin comes from the settings; the tail
  // supplies the remaining members and the closing brace.
  return "{\n  \"_说明\": " + to_json_text(Json(note)) + "," + kBuiltinTail;
}

Json image_tool_config(const Settings& settings) {
  ToolState& s = state();
  std::lock_guard<std::mutex> l(s.config_mu);
  if (s.website_copy) return *s.website_copy;
  // The false turns parse exceptions off; a failure yields a discarded value, replaced here by an
  // ordinary null that member can look into.
  Json parsed = Json::parse(builtin_image_tool_text(settings), nullptr, false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

std::optional<std::string> next_image_model_id(Json::const_iterator& it, Json::const_iterator end) {
  for (; it != end; ++it) {
    const Json& id = member(*it, "id");
    if (!id.is_string()) continue;
    const std::string& text = id.get_ref<const std::string&>();
    // rfind at position 0 is a prefix test: "nano-banana-pro" passes by its beginning,
    // "gpt-image-2.5-1k" by containing "-image".
    if (text.find("-image") != std::string::npos || text.rfind("nano-banana", 0) == 0) {
      // Steps past the match so the next call resumes after it; text refers to the array's
      // element, not to the iterator, and stays valid.
      ++it;
      return text;
    }
  }
  return std::nullopt;
}

// The two halves are independent: a failed document request does not stop the model list from
// being fetched. Requests are sent with no state lock held.
void fetch_image_tool_manifest(const Settings& settings, const std::string& login) {
  HttpRequest doc;
  doc.url = website_origin(settings) + "/_s/helper/image-tool.json";
  auto answer = read_api_json(shared_agent().send(doc));
  // The "models" object is the test of a usable document; a 200 answer with other JSON leaves the
  // earlier copy in place.
  if (answer && answer->status == 200 && member(answer->value, "models").is_object()) {
    ToolState& s = state();
    std::lock_guard<std::mutex> l(s.config_mu);
    s.website_copy = std::move(answer->value);
  }

  auto key = image_key(settings, login);
  if (!key) return;
  HttpRequest list;
  list.url = settings.api_base.openai() + "/models";
  list.headers.emplace_back("Authorization", "Bearer " + *key);
  auto models = read_api_json(shared_agent().send(list));
  if (!models) return;
  // The service refused this key, so it is reported by value; the answer's body still has to pass
  // the array check below.
  if (models->status == 401 || models->status == 403) forget_image_key(*key);
  const Json& data = member(models->value, "data");
  if (!data.is_array()) return;
  std::vector<std::string> ids;
  auto it = data.begin();
  while (auto id = next_image_model_id(it, data.end())) ids.push_back(std::move(*id));
  // A list without image models does not wipe out the one already held.
  if (ids.empty()) return;
  ToolState& s = state();
  std::lock_guard<std::mutex> l(s.models_mu);
  s.models = std::move(ids);
}

// Nothing joins the thread, and an exception leaving body would end the process, so body has to
// catch its own.
void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void request_image_tool_refresh(const Settings& settings, const std::string& login,
                                const ThreadStarter& start) {
  RefreshFlight& f = flight();
  {
    std::lock_guard<std::mutex> l(f.mu);
    if (f.running) {
      // Only the newest login is kept: if B and then C ask while A runs, the runs are A and C.
      f.again = login;
      return;
    }
    // Set before the thread exists, so a second caller arriving during the start doesn't start
    // another. The lock is released before start is called because refresh_loop takes the same
    // mutex, even if a starter runs it on this thread.
    f.running = true;
  }
  try {
    start([settings, login] { refresh_loop(settings, login); });
  } catch (...) {
    // Without this reset, running would stay true with no thread behind it and later requests
    // would only be noted. A login left meanwhile is dropped too.
    std::lock_guard<std::mutex> l(f.mu);
    f.running = false;
    f.again.reset();
  }
}

Json image_tool_definition(const Settings& settings) {
  Json config = image_tool_config(settings);
  const Json& def = member(config, "default");
  std::string default_model = def.is_string() ? def.get<std::string>() : kDefaultImageModel;
  std::vector<std::string> listed;
  {
    // Copied so that the text below is built without holding the lock a refresh needs.
    ToolState& s = state();
    std::lock_guard<std::mutex> l(s.models_mu);
    listed = s.models;
  }
  std::string model_text = "作图模型，一般不用填：默认 " + default_model;
  // Until a model list has been fetched, the description names only the default model.
  if (!listed.empty()) {
    std::string joined;
    const Json& models = member(config, "models");
    for (const auto& id : listed) {
      if (!joined.empty()) joined += "、";
      // A listed id that the configuration lacks, or has without "about", appears bare. With the
      // built-in document, "gpt-image-2.5-1k" is followed by its note in brackets, while
      // "gpt-image-2-1k" stands alone.
      const Json& about = member(member(models, id.c_str()), "about");
      joined += about.is_string() ? id + "（" + about.get<std::string>() + "）" : id;
    }
    model_text += "，要更清晰用 resolution。用户点名要某个模型才填。可选：" + joined;
  }
  // Only the keys, such as "1k", are offered to the agent; the model names behind them stay in the
  // configuration.
  Json resolutions = Json::array();
  const Json& res = member(config, "resolutions");
  if (res.is_object())
    for (auto it = res.begin(); it != res.end(); ++it) resolutions.push_back(it.key());

  Json props = Json::object();
  props["prompt"] = property("string", "要画什么、怎么改，越具体越好，中英文都行");
  Json images = Json::object();
  images["type"] = "array";
  images["items"] = Json{{"type", "string"}};
  images["description"] =
      "参考图，本地文件绝对路径或 http 网址，最多 " + std::to_string(kMaxReferenceImages) + " 张";
  props["images"] = std::move(images);
  props["model"] = property("string", model_text);
  props["size"] = property(
      "string",
      "画面比例：16:9、9:16、1:1、4:3、3:4、3:2、2:3（横图、竖图、方图按这个填）。也可以填 宽x高，"
      "会取最接近的比例，像素大小由 resolution 定。不填按模型默认，多数是方图");
  Json resolution = Json::object();
  resolution["type"] = "string";
  resolution["enum"] = std::move(resolutions);
  resolution["description"] = "清晰度，默认最低那档（便宜、快）；越高越贵、越慢";
  props["resolution"] = std::move(resolution);
  props["save_dir"] = property(
      "string", "存到哪个文件夹（绝对路径），一般填当前项目里的目录；不填存到 ~/Brastonvik/图片");

  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  schema["required"] = Json::array({"prompt"});
  Json tool = Json::object();
  tool["name"] = "generate_image";
  tool["description"] = kToolDescription;
  tool["inputSchema"] = std::move(schema);
  return tool;
}

// The halves are cleared one after the other, so a reader in between can find the website copy
// gone and the model list still there.
void forget_image_tool_state() {
  ToolState& s = state();
  {
    std::lock_guard<std::mutex> l(s.config_mu);
    s.website_copy.reset();
  }
  std::lock_guard<std::mutex> l(s.models_mu);
  s.models.clear();
}

}  // namespace dure
