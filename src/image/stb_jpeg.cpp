// stb_image compiled here, once, with JPEG only: no other format's parser of it is in the
// program, so a picture from outside can reach only this one (PNG goes to libpng).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wshadow=local"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <climits>

#include "image/decode.h"

namespace dure {

namespace {

// stb_image takes its length as an int, so a larger buffer is turned away before the casts below
// could narrow its size to a wrong or negative number.
bool fits(std::string_view bytes) { return bytes.size() <= static_cast<size_t>(INT_MAX); }

const stbi_uc* start(std::string_view bytes) {
  return reinterpret_cast<const stbi_uc*>(bytes.data());
}

}  // namespace

// Reads the header without decoding pixels. The format is set without a test because the JPEG
// parser is the only one compiled in.
std::optional<PictureInfo> stb_picture_info(std::string_view bytes) {
  if (!fits(bytes)) return std::nullopt;
  PictureInfo info;
  int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(start(bytes), len, &info.width, &info.height, &info.channels))
    return std::nullopt;
  info.format = PictureFormat::Jpeg;
  return info;
}

std::optional<Pixels> stb_decode(std::string_view bytes, const PictureInfo& info) {
  if (!fits(bytes)) return std::nullopt;
  int w = 0, h = 0, n = 0;
  int len = static_cast<int>(bytes.size());
  // The final 0 asks for the picture's own channel count, so the buffer holds w * h * n samples of
  // one byte.
  stbi_uc* data = stbi_load_from_memory(start(bytes), len, &w, &h, &n, 0);
  if (!data) return std::nullopt;
  Pixels p;
  // The caller's info supplies the remaining fields; size and channels are overwritten with what
  // the decoder produced, so they match the buffer.
  p.info = info;
  p.info.width = w;
  p.info.height = h;
  p.info.channels = n;
  // The buffer travels with stbi_image_free, the release that matches stb's allocation.
  p.data = {data, stbi_image_free};
  return p;
}

}  // namespace dure
