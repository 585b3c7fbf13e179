#pragma once
// Decoding untrusted pictures: PNG with libpng (row by row, never inflating more than the
// picture), JPEG with stb_image (built with that format only), WebP with libwebp. The format comes
// from the first bytes, never from a name, and the decoded size is checked against a limit from
// the header before anything is decoded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace dure {

inline constexpr uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

enum class PictureFormat { Png, Jpeg, Webp };

struct PictureInfo {
  PictureFormat format = PictureFormat::Png;
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int depth = 8;     // bits per sample: 8, or 16 for 16-bit PNG files
};

struct Pixels {
  PictureInfo info;
  // width * height * channels samples, row after row; uint16_t samples at depth 16.
  std::unique_ptr<unsigned char, void (*)(void*)> data{nullptr, nullptr};
};

// The format by signature: PNG, JPEG or WebP; none for anything else (GIF included).
std::optional<PictureFormat> sniff_picture_format(std::string_view bytes);

// Size, channels and depth from the header alone.
std::optional<PictureInfo> read_picture_info(std::string_view bytes);

// The decoded samples; none when the format is not one of the three, the header does not read,
// the samples would need more than max_decoded bytes, or decoding fails.
std::optional<Pixels> decode_picture(std::string_view bytes,
                                     uint64_t max_decoded = kMaxDecodedBytes);

// The PNG decoder alone: the header's size, channels and depth (a palette counts as RGB), and the
// samples, none when they would need more than max_decoded bytes.
std::optional<PictureInfo> png_picture_info(std::string_view bytes);
std::optional<Pixels> png_decode(std::string_view bytes, uint64_t max_decoded);

// The JPEG decoder alone (stb_image with only that format compiled in).
std::optional<PictureInfo> stb_picture_info(std::string_view bytes);
std::optional<Pixels> stb_decode(std::string_view bytes, const PictureInfo& info);

}  // namespace dure
