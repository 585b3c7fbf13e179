/*
 * Answers the image routes of the fake service: the tool document, two image endpoints under
 * /v1/images, and GET paths under /p/ that serve the picture or act out a redirect, a bare status,
 * a large body or a slow answer. FakeService::handle calls serve_images without the main state's
 * lock; a false return sends the request on to the other routes. Setters and requests share
 * ImageState, which has a mutex of its own.
 */
#include "fake-service/fake_images.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "fake-service/pictures.h"
#include "platform/crypto.h"

namespace dure::fake {

namespace {

constexpr const char* kJson = "application/json";

Json api_error(const std::string& message) {
  return Json{{"error", {{"message", message}, {"type", "invalid_request_error"}}}};
}

// The picture answer of the images API.
Json picture_answer(const std::string& picture) {
  Json item = Json::object();
  item["b64_json"] = base64_standard(picture);
  Json answer = Json::object();
  answer["created"] = 1700000000;
  answer["data"] = Json::array({item});
  return answer;
}

// Looks at names only, so a part that was sent empty still counts as present.
bool has_part(const LoggedRequest& r, const std::string& name) {
  for (const auto& p : r.parts)
    if (p.name == name) return true;
  return false;
}

}  // namespace

void FakeService::set_image_tool(std::optional<Json> document) {
  std::lock_guard<std::mutex> l(images_->mu);
  images_->tool_document = std::move(document);
}

void FakeService::set_picture(std::string bytes) {
  std::lock_guard<std::mutex> l(images_->mu);
  images_->picture = std::move(bytes);
}

std::string FakeService::picture() const {
  std::lock_guard<std::mutex> l(images_->mu);
  // Filled on first use. Setting an empty picture therefore brings this 64 x 64 default back at
  // the next read.
  if (images_->picture.empty()) images_->picture = solid_png(64, 64, 0x33, 0x66, 0x99);
  return images_->picture;
}

// One duration for each POST to either image endpoint, refused requests included, in the order
// they finished.
std::vector<int64_t> FakeService::image_request_micros() const {
  std::lock_guard<std::mutex> l(images_->mu);
  return images_->micros;
}

bool FakeService::serve_images(const httplib::Request& req, httplib::Response& res,
                               const LoggedRequest& logged) {
  const std::string& path = req.path;
  const std::string& m = req.method;
  auto reply = [&](int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), kJson);
  };

  if (m == "GET" && path == "/_s/helper/image-tool.json") {
    std::lock_guard<std::mutex> l(images_->mu);
    if (!images_->tool_document) {
      reply(404, api_error("not found"));
    } else {
      reply(200, *images_->tool_document);
    }
    return true;
  }

  if (m == "POST" && (path == "/v1/images/generations" || path == "/v1/images/edits")) {
    auto started = std::chrono::steady_clock::now();
    // key_enabled locks the main state's mutex, so the caller must not hold it here.
    if (!key_enabled(req.get_header_value("Authorization"))) {
      reply(401, api_error("无效的令牌"));
    } else if (path == "/v1/images/generations") {
      Json body = logged.json();
      if (!body.is_object() || !body.value("prompt", Json()).is_string() ||
          !body.value("model", Json()).is_string())
        reply(400, api_error("prompt and model are required"));
      else
        reply(200, picture_answer(picture()));
    } else if (!has_part(logged, "prompt") || !has_part(logged, "model") ||
               !(has_part(logged, "image") || has_part(logged, "image[]"))) {
      reply(400, api_error("prompt, model and image are required"));
    } else {
      reply(200, picture_answer(picture()));
    }
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    // Locked only now because picture() above takes the same mutex, which is not recursive; an
    // earlier lock would deadlock.
    std::lock_guard<std::mutex> l(images_->mu);
    images_->micros.push_back(took.count());
    return true;
  }

  if (m != "GET" || path.rfind("/p/", 0) != 0) return false;
  if (path.rfind("/p/status/", 0) == 0) {
    // The prefix is 10 characters long, so /p/status/503 answers 503, with no body set.
    res.status = std::atoi(path.c_str() + 10);
    return true;
  }
  if (path == "/p/redirect") {
    res.status = 302;
    res.set_header("Location", req.get_param_value("to"));
    return true;
  }
  if (path == "/p/big") {
    size_t total = std::stoull(req.has_param("bytes") ? req.get_param_value("bytes") : "0");
    res.status = 200;
    res.set_content_provider(total, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               // httplib calls the provider again until the total is written. A
                               // total of 150000 goes out as 65536, 65536 and 18928 bytes.
                               static const std::string kChunk(65536, 'x');
                               (void)offset;
                               sink.write(kChunk.data(), std::min(length, kChunk.size()));
                               return true;
                             });
    return true;
  }
  if (path == "/p/slow") {
    int ms = req.has_param("ms") ? std::atoi(req.get_param_value("ms").c_str()) : 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  // The slow path ends here after its sleep, as does any other path under /p/ that was not matched
  // above.
  res.status = 200;
  res.set_content(picture(), "image/png");
  return true;
}

}  // namespace dure::fake
