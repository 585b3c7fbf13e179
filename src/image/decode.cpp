/*
 * Picks a decoder by the leading signature, reads the size from the header, and decodes only when
 * the samples fit the caller's limit. decode_picture goes through read_picture_info, which goes
 * through sniff_picture_format, so a buffer too short for a signature, or of another kind, ends as
 * none at the first step.
 */
#include "image/decode.h"

#include <webp/decode.h>

#include <climits>

namespace dure {

std::optional<PictureFormat> sniff_picture_format(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    return PictureFormat::Png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return PictureFormat::Jpeg;
  // Bytes 4 to 7 hold the RIFF length and are not looked at.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP")
    return PictureFormat::Webp;
  return std::nullopt;
}

std::optional<PictureInfo> read_picture_info(std::string_view bytes) {
  auto format = sniff_picture_format(bytes);
  if (!format) return std::nullopt;
  if (*format == PictureFormat::Png) return png_picture_info(bytes);
  if (*format == PictureFormat::Jpeg) return stb_picture_info(bytes);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) !=
      VP8_STATUS_OK)
    return std::nullopt;
  PictureInfo info;
  info.format = PictureFormat::Webp;
  info.width = features.width;
  info.height = features.height;
  info.channels = features.has_alpha ? 4 : 3;
  return info;
}

std::optional<Pixels> decode_picture(std::string_view bytes, uint64_t max_decoded) {
  auto info = read_picture_info(bytes);
  if (!info || info->width <= 0 || info->height <= 0) return std::nullopt;
  // Widened before multiplying, since int would overflow: 40000 x 20000 with 4 channels needs
  // 3,200,000,000 bytes, above the default limit of 536,870,912, and is refused.
  uint64_t need = static_cast<uint64_t>(info->width) * static_cast<uint64_t>(info->height) *
                  static_cast<uint64_t>(info->channels) * (info->depth == 16 ? 2 : 1);
  if (need > max_decoded) return std::nullopt;
  if (info->format == PictureFormat::Png) return png_decode(bytes, max_decoded);
  if (info->format == PictureFormat::Jpeg) return stb_decode(bytes, *info);
  int w = 0, h = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The call has to match info.channels, because readers of the buffer step through it by that
  // count.
  uint8_t* decoded = info->channels == 4 ? WebPDecodeRGBA(data, bytes.size(), &w, &h)
                                         : WebPDecodeRGB(data, bytes.size(), &w, &h);
  if (!decoded) return std::nullopt;
  Pixels p;
  p.info = *info;
  p.data = {decoded, WebPFree};
  return p;
}

}  // namespace dure
