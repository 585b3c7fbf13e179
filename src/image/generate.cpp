/*
 * Turns the arguments of one image call into a request to the service, then into files on disk and
 * a text that names them. run_generate_image drives it: it settles prompt, model, size, reference
 * pictures and key in turn, sends JSON when there are no reference pictures and a multipart form
 * when there are, and passes the answer's "data" to save_pictures. A wanted size is matched by its
 * shape, through next_size_part, parse_ratio and choose_size. The request body is made of views,
 * so the strings and pictures behind it have to outlive the transfer.
 */
#include "image/generate.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "account/api.h"
#include "account/image_key.h"
#include "image/decode.h"
#include "image/thumbnail.h"
#include "image/tool_config.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/text.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// Some of these take several bytes in UTF-8 ("×" two, "：" three), so a split skips the separator's
// own length, not one byte. No two can start at the same place, so their order does not matter.
constexpr std::string_view kSeparators[] = {"x", "X", "×", "*", ":", "：", "/"};
// The pictures one call asks for ("n"; an edit asks for the service's default, one). Once that
// many are saved the rest of the answer is not looked at: a few hundred items would be as many
// files on disk. An item that could not be saved does not count, so the next one stands in.
constexpr int kPicturesPerCall = 1;

// A missing key or a value that is no object gives a shared null, so lookups can be nested without
// checks between them. The result refers into obj, which therefore has to live as long as it is
// used.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// A member that is a text, or none.
std::optional<std::string> text_member(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Full Unicode lower case, by the C.UTF-8 tables whatever the process's locale is.
std::string lower_case(const std::string& text) {
  // Made once and kept. If the system lacks this locale the handle is null, and only A to Z are
  // lowered.
  static locale_t c_utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    auto cp = next_code_point(text, pos);
    // Bytes that do not decode become U+FFFD, so the output is valid UTF-8 even when the input is
    // not.
    char32_t c = cp.value_or(0xFFFD);
    if (c < 0x80)
      c = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    else if (c_utf8)
      c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), c_utf8));
    append_utf8(out, c);
  }
  return out;
}

// Accepts one finite number above zero that fills the whole part: "+1.5" gives 1.5, while "16px",
// "0", "-3" and "inf" give none. from_chars takes no leading plus, hence the step that removes it.
// choose_size takes logarithms of ratios made from these numbers, which is why zero and negatives
// are kept out.
std::optional<double> read_number(std::string_view part) {
  part = trim_unicode_space(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  return v;
}

std::string system_text(int err) { return std::strerror(err); }

// Prefers the text at error.message; a body that is not JSON, or has no such text, is quoted
// itself, shortened.
std::string error_message(const Json& answer, std::string_view body) {
  const Json& message = member(member(answer, "error"), "message");
  if (message.is_string()) return message.get<std::string>();
  return cut_error_text(body);
}

// The status alone does not tell: a 403 counts as a balance matter only when its message has one
// of these two words, and otherwise is_key_refusal takes it as a refused key.
bool is_balance_refusal(long status, const std::string& message) {
  return (status == 402 || status == 403) &&
         (message.find("额度") != std::string::npos || message.find("余额") != std::string::npos);
}

// The order matters: 401 has a fixed text whatever the answer says, then balance refusals, then
// the general form with the status number in it.
std::string map_answer_error(long status, const Json& answer, std::string_view body) {
  if (status == 401)
    return "生图令牌用不了了（可能被删或禁用了），去 Brastonvik 网站看看「令牌」页";
  std::string message = error_message(answer, body);
  if (is_balance_refusal(status, message)) return "余额不够了：" + message;
  return "出图失败（" + std::to_string(status) + "）：" + message;
}

// Whether the service refused the key itself (deleted or disabled on the website), not the
// account's balance.
bool is_key_refusal(long status, const Json& answer, std::string_view body) {
  return status == 401 ||
         (status == 403 && !is_balance_refusal(status, error_message(answer, body)));
}

// Writes a new file; an existing name (or a link planted there) is never written through.
Status write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Status::fail(write_image_error_text(path.string(), system_text(errno)));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it; otherwise the loop could spin
    // without progress. The error is kept before close, which may overwrite errno.
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return Status::fail(write_image_error_text(path.string(), system_text(err)));
    }
    // A write may take fewer bytes than offered; the loop goes on with the remainder.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so the picture counts as saved only
  // after this succeeds.
  if (::close(fd) != 0)
    return Status::fail(write_image_error_text(path.string(), system_text(errno)));
  return {};
}

// Looks at what follows the last dot, in any letter case: "a.b.PNG" gives image/png. A name
// without a dot is taken whole as the extension, so "png" gives the same.
std::string part_content_type(const std::string& file_name) {
  size_t dot = file_name.rfind('.');
  std::string ext = dot == std::string::npos ? file_name : file_name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "png") return "image/png";
  return "";  // decided by the bytes
}

// The name goes into a quoted header value of the form; a quote would end that value early, and a
// line break would start a new header line.
std::string clean_file_name(const std::string& name) {
  std::string out;
  for (char c : name)
    if (c != '\n' && c != '\r' && c != '"') out += c;
  return out;
}

// Only paths has an entry for each saved picture. sizes and thumbnails skip a picture whose header
// or thumbnail could not be made out, so their indexes need not line up with paths.
struct SavedPictures {
  std::vector<std::string> paths;
  std::vector<std::string> sizes;
  std::vector<std::string> thumbnails;
  // One line per picture of the answer that could not be saved. The call was paid for whole, so
  // one bad item never hides the pictures that were saved: an agent told only of the failure
  // would ask (and pay) again.
  std::vector<std::string> failures;
};

// The bytes of one item of the answer's "data", or none for an item that carries no picture.
Result<std::optional<std::string>> picture_bytes(const Settings& settings, const Json& item,
                                                 const ImageLimits& limits) {
  using R = Result<std::optional<std::string>>;
  // Inline data wins over an address when an item has both, and damaged inline data is a failure
  // rather than a reason to try the address.
  if (auto b64 = text_member(item, "b64_json")) {
    auto decoded = decode_base64_standard(*b64);
    if (!decoded) return R::fail("返回的图片数据坏了");
    return std::optional<std::string>(std::move(*decoded));
  }
  if (auto url = text_member(item, "url")) {
    auto got = download_image(settings, *url, DownloadFor::Service, limits);
    if (!got) return R::fail(got.error());
    return std::optional<std::string>(std::move(*got));
  }
  return std::optional<std::string>();
}

Result<SavedPictures> save_pictures(const Settings& settings, const Json& data,
                                    const fs::path& folder, const ImageLimits& limits) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Result<SavedPictures>::fail(save_dir_error_text(folder.string(), ec.message()));
  // One stamp serves the whole call and the position tells its items apart, so names from one
  // process do not collide. Against a file already there, write_new_file refuses to overwrite.
  int64_t millis = next_picture_millis();
  SavedPictures saved;
  std::optional<std::string> first_failure;
  size_t position = 0;
  for (const auto& item : data) {
    if (saved.paths.size() >= static_cast<size_t>(kPicturesPerCall)) break;
    ++position;
    auto bytes = picture_bytes(settings, item, limits);
    Status written;
    fs::path path;
    // The outer test asks whether reading the item failed, the inner one whether it held a
    // picture. For an item without one, written keeps its default, success, and the loop passes it
    // over further down.
    if (bytes && *bytes) {
      path = folder / ("bv-" + std::to_string(millis) + "-" + std::to_string(position) + "." +
                       sniff_image_ext(**bytes));
      written = write_new_file(path, **bytes);
    }
    if (!bytes || !written) {
      const std::string& why = bytes ? written.error() : bytes.error();
      if (!first_failure) first_failure = why;
      saved.failures.push_back("第 " + std::to_string(position) + " 张没存下：" + why);
      continue;
    }
    // An item without a picture is neither saved nor listed as a failure, but it has used up its
    // position: for an empty item followed by a good one, the file name ends in "-2".
    if (!*bytes) continue;
    // The file is on disk by now, so an unreadable header or a missing thumbnail only leaves out
    // that detail.
    if (auto info = read_picture_info(**bytes))
      saved.sizes.push_back(std::to_string(info->width) + "x" + std::to_string(info->height));
    saved.paths.push_back(path.string());
    if (auto thumb = make_thumbnail(**bytes)) saved.thumbnails.push_back(std::move(*thumb));
  }
  // Only a call that saved nothing fails as a whole, with the first reason met, or a general text
  // when no item carried a picture.
  if (saved.paths.empty())
    return Result<SavedPictures>::fail(first_failure.value_or("Brastonvik 回了结果但里面没有图"));
  return saved;
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

// Cuts off the part before the earliest separator and leaves the remainder in rest. "16:9" gives
// "16", then "9", then none. An empty rest differs from none: "16:" gives "16" and then an empty
// part, which read_number later turns down.
std::optional<std::string_view> next_size_part(std::optional<std::string_view>& rest) {
  if (!rest) return std::nullopt;
  std::string_view text = *rest;
  size_t best = std::string_view::npos, sep_len = 0;
  for (auto sep : kSeparators) {
    size_t at = text.find(sep);
    // npos is the largest value, so a separator that is not found never passes this test.
    if (at < best) {
      best = at;
      sep_len = sep.size();
    }
  }
  if (best == std::string_view::npos) {
    rest.reset();
    return text;
  }
  rest = text.substr(best + sep_len);
  return text.substr(0, best);
}

// Needs exactly two parts: "1920x1080" gives about 1.78, while "16" has no second part and
// "16:9:1" still has "1" left in rest, so both give none.
std::optional<double> parse_ratio(std::string_view text) {
  std::optional<std::string_view> rest = text;
  auto first = next_size_part(rest);
  auto second = next_size_part(rest);
  if (!first || !second || rest) return std::nullopt;
  auto w = read_number(*first);
  auto h = read_number(*second);
  if (!w || !h) return std::nullopt;
  return *w / *h;
}

// Replaces the wanted size by the configured one whose key is closest in shape. The size is
// returned as given when it is no ratio ("large"), when the model has no sizes object, or when
// none of its entries can be used.
std::string choose_size(const Json& config, const std::string& model, const std::string& size) {
  auto wanted = parse_ratio(size);
  if (!wanted) return size;
  const Json& sizes = member(member(member(config, "models"), model.c_str()), "sizes");
  if (!sizes.is_object()) return size;
  std::optional<std::string> best;
  double best_distance = 0;
  for (auto it = sizes.begin(); it != sizes.end(); ++it) {
    auto ratio = parse_ratio(it.key());
    if (!ratio || !it.value().is_string()) continue;
    // Logarithms make the distance the same both ways: 2:1 and 1:2 each lie 0.69 from 1:1, where
    // plain differences would be 1 and 0.5. On a tie the entry met first stays.
    double d = std::fabs(std::log(*ratio) - std::log(*wanted));
    if (!best || d < best_distance) {
      best = it.value().get<std::string>();
      best_distance = d;
    }
  }
  return best.value_or(size);
}

// Returns the multipart body as views in sending order, so picture bytes are not copied. The views
// point into heads and pictures; the caller keeps both unchanged until the body has been sent.
std::vector<std::string_view> edit_request_pieces(const std::string& boundary,
                                                  const std::string& model,
                                                  const std::string& prompt,
                                                  const std::optional<std::string>& size,
                                                  const std::vector<ReferenceImage>& pictures,
                                                  std::vector<std::string>& heads) {
  heads.clear();
  // Room for the most that can be added: three fields, two strings per picture and the closing
  // boundary.
  heads.reserve(4 + pictures.size() * 2);
  auto field = [&](const char* name, const std::string& value) {
    heads.push_back("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"\r\n\r\n" + value + "\r\n");
  };
  field("model", model);
  field("prompt", prompt);
  if (size) field("size", *size);
  const char* part_name = pictures.size() == 1 ? "image" : "image[]";
  for (const auto& p : pictures) {
    std::string name = clean_file_name(p.file_name);
    std::string type = part_content_type(name);
    if (type.empty()) {
      // Named by the address or path with no usable extension: the bytes say what they are.
      std::string sniffed = sniff_image_ext(p.bytes);
      type = sniffed == "jpg" ? "image/jpeg" : "image/" + sniffed;
    }
    heads.push_back("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part_name +
                    "\"; filename=\"" + name + "\"\r\nContent-Type: " + type + "\r\n\r\n");
    // The line break that ends a picture's part is a string of its own, because the picture's
    // bytes are sent from where they lie.
    heads.push_back("\r\n");
  }
  heads.push_back("--" + boundary + "--\r\n");
  // The head strings are all in place now, so views into them stay valid.
  std::vector<std::string_view> pieces;
  size_t h = 0;
  // Has to equal the number of field calls above, or the pictures would be paired with the wrong
  // heads. With a size and one picture, heads 0 to 2 are fields, 3 and 4 enclose the bytes, and 5
  // closes the form: seven pieces.
  size_t fields = size ? 3 : 2;
  for (; h < fields; ++h) pieces.push_back(heads[h]);
  for (const auto& p : pictures) {
    pieces.push_back(heads[h++]);
    pieces.push_back(p.bytes);
    pieces.push_back(heads[h++]);
  }
  pieces.push_back(heads[h]);
  return pieces;
}

std::string save_dir_error_text(const std::string& folder, const std::string& why) {
  return "建不了文件夹 " + folder + "：" + why;
}

std::string write_image_error_text(const std::string& path, const std::string& why) {
  return "存不了 " + path + "：" + why;
}

std::string cut_error_text(std::string_view body) { return cut_chars(to_valid_utf8(body), 200); }

// Gives strictly rising values across threads, even when the clock stands still or steps back:
// after 1000, a clock at 1000 or at 900 gives 1001. When another thread gets in first, the
// exchange reloads prev and the value is worked out again.
int64_t next_picture_millis() {
  static std::atomic<int64_t> last{0};
  int64_t prev = last.load();
  while (true) {
    int64_t now = std::max<int64_t>(0, clock().unix_millis());
    int64_t value = std::max(now, prev + 1);
    if (last.compare_exchange_weak(prev, value)) return value;
  }
}

// Arguments are checked, and reference pictures loaded, before the key is obtained and the request
// sent, so a bad argument or an unreadable picture ends the call before the service is asked to
// draw.
Result<GeneratedImages> run_generate_image(const Settings& settings, const Json& arguments,
                                           const std::string& login, const ImageLimits& limits) {
  using R = Result<GeneratedImages>;
  auto prompt_arg = text_member(arguments, "prompt");
  std::string prompt = prompt_arg ? trim_unicode_space(*prompt_arg) : "";
  if (prompt.empty()) return R::fail("prompt 不能是空的");

  std::string model;
  std::optional<std::string> size;
  {
    Json config = image_tool_config(settings);
    // The model is the first of these that yields a text: the "model" argument, the configured
    // model for "resolution", the configured default, the built-in default. An unknown resolution
    // raises no error; it falls through to the defaults.
    if (auto m = text_member(arguments, "model")) model = trim_unicode_space(*m);
    if (model.empty()) {
      if (auto r = text_member(arguments, "resolution")) {
        std::string res = lower_case(trim_unicode_space(*r));
        if (!res.empty()) {
          if (auto mapped = text_member(member(config, "resolutions"), res.c_str()))
            model = *mapped;
        }
      }
    }
    if (model.empty()) model = text_member(config, "default").value_or(kDefaultImageModel);
    if (auto s = text_member(arguments, "size")) {
      std::string trimmed = trim_unicode_space(*s);
      // Comes after the model is settled, because the sizes on offer depend on it. An empty size
      // or "auto" leaves size unset, and the request then carries no size field.
      if (!trimmed.empty() && trimmed != "auto") size = choose_size(config, model, trimmed);
    }
  }

  std::vector<std::string> entries;
  const Json& images = member(arguments, "images");
  // Entries that are not texts are dropped before the limit is applied, and an "images" that is no
  // array counts as no pictures.
  if (images.is_array())
    for (const auto& e : images)
      if (e.is_string()) entries.push_back(e.get<std::string>());
  if (entries.size() > static_cast<size_t>(kMaxReferenceImages))
    return R::fail("参考图最多 " + std::to_string(kMaxReferenceImages) + " 张");

  fs::path folder;
  auto save_dir = text_member(arguments, "save_dir");
  if (save_dir && !save_dir->empty()) {
    // A NUL would end the path early at the system call: the folder would not be the one named.
    if (save_dir->find('\0') != std::string::npos)
      return R::fail(save_dir_error_text(*save_dir, system_text(EINVAL)));
    folder = expand_tilde(*save_dir, settings.home);
  } else {
    if (settings.home.empty()) return R::fail("找不到用户目录");
    folder = settings.home / "Brastonvik" / "图片";
  }

  auto pictures = load_reference_images(settings, entries, limits);
  if (!pictures) return R::fail(pictures.error());

  auto key = image_key(settings, login);
  if (!key) return R::fail(key.error());
  // Started after the reference pictures and the key are ready, so the reported seconds cover the
  // request and the saving, not the preparation.
  auto started = clock().steady_now();

  TransferRequest request;
  request.method = "POST";
  request.headers.emplace_back("Authorization", "Bearer " + *key);
  // Declared outside the branches because request.body only views them; inside, they would be gone
  // before the transfer.
  std::string json_body;
  std::vector<std::string> heads;
  if (pictures->empty()) {
    Json body = Json::object();
    body["model"] = model;
    body["prompt"] = prompt;
    body["n"] = kPicturesPerCall;
    if (size) body["size"] = *size;
    json_body = to_json_text(body);
    request.url = settings.api_base.openai() + "/images/generations";
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = std::vector<std::string_view>{json_body};
  } else {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::string boundary = "bvimg" + std::to_string(std::max<int64_t>(0, ns));
    request.url = settings.api_base.openai() + "/images/edits";
    request.headers.emplace_back("content-type", "multipart/form-data; boundary=" + boundary);
    request.body = edit_request_pieces(boundary, model, prompt, size, *pictures, heads);
  }
  TransferOutcome out = transfer_once(request, image_transfer_options(limits));
  // Frees the reference pictures once they are sent. From here on the views in request.body that
  // point to them are dead, so this request cannot be sent a second time.
  pictures->clear();
  // Status 0 is tested first since an error text may accompany it too; with a status present, an
  // error text means the answer broke off while being read.
  if (out.status == 0) return R::fail(describe_connect_error(out.error));
  if (!out.error.empty()) return R::fail(read_failure_text(out.error));

  // A body that is not JSON becomes null, so data is null as well and the error branch quotes the
  // raw body.
  Json answer = read_outside_json(out.body).value_or(Json());
  const Json& data = member(answer, "data");
  // A 200 without pictures in "data" is a failure too, and its text then shows 200 as the status.
  if (out.status != 200 || !data.is_array() || data.empty()) {
    // The next call finds or makes another key, as the text tells the user to expect.
    if (is_key_refusal(out.status, answer, out.body)) forget_image_key(*key);
    return R::fail(map_answer_error(out.status, answer, out.body));
  }
  auto saved = save_pictures(settings, data, folder, limits);
  if (!saved) return R::fail(saved.error());

  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().steady_now() - started);
  std::string size_note =
      saved->sizes.empty() ? "" : "，实际 " + join(saved->sizes, "、") + " 像素";
  GeneratedImages result;
  // Failed items are listed after the saved paths, so a partly failed answer still reports the
  // pictures it produced.
  std::string failed = saved->failures.empty() ? "" : "\n" + join(saved->failures, "\n");
  result.text = "出好了，存在：\n" + join(saved->paths, "\n") + failed + "\n（模型 " + model +
                size_note + "，用时 " + std::to_string(seconds.count()) +
                " 秒）后面附了缩略图，先看看画得对不对。要在这张基础上接着改，把路径放进 images "
                "再调用一次。";
  result.thumbnails = std::move(saved->thumbnails);
  return result;
}

}  // namespace dure
