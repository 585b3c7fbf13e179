#pragma once
// The small copy of a saved picture that travels in the tool's answer: fitted into 768 x 768
// (enlarged when smaller), 8-bit RGB, JPEG at quality 80, Base64.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dure {

inline constexpr int kThumbnailSide = 768;

// The thumbnail's size for a picture of width x height: the limiting side becomes 768, each side
// rounded half away from zero and at least 1.
std::pair<int, int> thumbnail_size(int width, int height);

// 8-bit RGB samples of a picture scaled to out_w x out_h: area averaging where it shrinks, linear
// interpolation where it grows; alpha is dropped without blending, grey fills all three channels.
// `samples` are width * height * channels values of 8 or 16 bits.
std::vector<unsigned char> resample_to_rgb(const void* samples, int width, int height, int channels,
                                           int depth, int out_w, int out_h);

// A JPEG of 8-bit RGB samples at the given quality (IJG scale); none when encoding fails.
std::optional<std::string> encode_jpeg(const std::vector<unsigned char>& rgb, int width, int height,
                                       int quality);

// The Base64 JPEG thumbnail of a PNG, JPEG or WebP picture; none for anything else, for a picture
// that does not decode or is too large to decode. At most kPicturesDecodedAtOnce pictures are
// decoded at a time in the process (a decoded picture may take 512 MiB); further calls wait.
std::optional<std::string> make_thumbnail(std::string_view bytes);

inline constexpr int kPicturesDecodedAtOnce = 2;

// One of the process's decoding slots, held while it lives (waits for a free one).
class DecodeSlot {
 public:
  DecodeSlot();
  ~DecodeSlot();
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;
};

// How many callers wait for a decoding slot right now.
int decode_slots_waited_for();

}  // namespace dure
