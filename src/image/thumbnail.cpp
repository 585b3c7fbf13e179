/*
 * Turns an encoded picture into a small Base64 JPEG. make_thumbnail takes a decoding slot,
 * decodes, works out the fitted size and resamples to RGB, then gives the slot back before
 * encoding. Resampling treats the axes separately: axis_taps works out the weights, source rows
 * are scaled across on demand, and the results are blended downwards. The slots are one
 * process-wide count under a mutex, and libjpeg errors come back to encode_jpeg by longjmp.
 */
#include "image/thumbnail.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <tuple>

#include "image/decode.h"
#include "platform/crypto.h"

namespace dure {

namespace {

// Which source samples make one output sample along an axis, and with what weight.
struct Tap {
  // weights[k] belongs to source sample first + k; the weights add up to about 1.
  int first = 0;
  std::vector<float> weights;
};

// Shrinking 5 samples to 2 gives scale 2.5: output 0 covers [0, 2.5) with weights 0.4, 0.4, 0.2 on
// samples 0 to 2, and output 1 takes samples 2 to 4 with 0.2, 0.4, 0.4. Growing 2 to 4, output 1
// has its centre at 0.25 and weighs 0.75 and 0.25. Both lengths must be at least 1.
std::vector<Tap> axis_taps(int in, int out) {
  std::vector<Tap> taps(static_cast<size_t>(out));
  double scale = static_cast<double>(in) / out;
  for (int o = 0; o < out; ++o) {
    Tap& t = taps[static_cast<size_t>(o)];
    if (scale >= 1.0) {
      // The output sample covers [lo, hi) of the source: the mean of what it covers.
      double lo = o * scale, hi = (o + 1) * scale;
      int first = static_cast<int>(std::floor(lo));
      // A sample that starts exactly at hi is left out; the min keeps rounding in hi from reaching
      // past the source.
      int last = std::min(in - 1, static_cast<int>(std::ceil(hi)) - 1);
      t.first = first;
      for (int i = first; i <= last; ++i) {
        double cover = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
        t.weights.push_back(static_cast<float>(cover / scale));
      }
    } else {
      // Growing: no source sample inside, so the two nearest are interpolated.
      double centre = (o + 0.5) * scale - 0.5;
      // Outputs near the borders have centres outside the source, so they repeat the edge sample.
      centre = std::clamp(centre, 0.0, static_cast<double>(in - 1));
      int first = static_cast<int>(std::floor(centre));
      double frac = centre - first;
      t.first = first;
      t.weights.push_back(static_cast<float>(1.0 - frac));
      if (first + 1 < in && frac > 0) t.weights.push_back(static_cast<float>(frac));
    }
  }
  return taps;
}

// Channels are interleaved and summed separately; the results keep the source's value range, which
// resample scales to 8 bits later.
template <class Sample>
void horizontal(const Sample* row, int channels, const std::vector<Tap>& taps, float* out) {
  for (size_t o = 0; o < taps.size(); ++o) {
    const Tap& t = taps[o];
    for (int c = 0; c < channels; ++c) {
      float sum = 0;
      for (size_t k = 0; k < t.weights.size(); ++k)
        sum +=
            t.weights[k] * static_cast<float>(row[(t.first + static_cast<int>(k)) * channels + c]);
      out[o * static_cast<size_t>(channels) + static_cast<size_t>(c)] = sum;
    }
  }
}

template <class Sample>
std::vector<unsigned char> resample(const Sample* src, int width, int height, int channels,
                                    float full_scale, int out_w, int out_h) {
  auto across = axis_taps(width, out_w);
  auto down = axis_taps(height, out_h);
  size_t row_len = static_cast<size_t>(out_w) * static_cast<size_t>(channels);
  // Source rows scaled across, kept while later output rows still use them.
  std::vector<float> cached[2];
  // -1 marks an empty slot; it is below any row number, so empty slots are filled before a cached
  // row is replaced.
  int cached_row[2] = {-1, -1};
  auto scaled_row = [&](int y) -> const std::vector<float>& {
    for (int i = 0; i < 2; ++i)
      if (cached_row[i] == y) return cached[i];
    // Output rows move down the source, so the lower-numbered row is the one to drop. If one
    // output row used source rows 0 to 2 and the next uses 2 to 4, row 2 is still here.
    int slot = cached_row[0] < cached_row[1] ? 0 : 1;
    cached[slot].resize(row_len);
    horizontal(src + static_cast<size_t>(y) * static_cast<size_t>(width) * channels, channels,
               across, cached[slot].data());
    cached_row[slot] = y;
    return cached[slot];
  };
  std::vector<float> acc(row_len);
  std::vector<unsigned char> rgb(static_cast<size_t>(out_w) * static_cast<size_t>(out_h) * 3);
  for (int oy = 0; oy < out_h; ++oy) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Tap& t = down[static_cast<size_t>(oy)];
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const auto& row = scaled_row(t.first + static_cast<int>(k));
      for (size_t i = 0; i < row_len; ++i) acc[i] += t.weights[k] * row[i];
    }
    unsigned char* out = rgb.data() + static_cast<size_t>(oy) * static_cast<size_t>(out_w) * 3;
    for (int x = 0; x < out_w; ++x) {
      const float* px = acc.data() + static_cast<size_t>(x) * static_cast<size_t>(channels);
      // A 16-bit 32768 becomes 32768 * 255 / 65535, about 127.5, and rounds to 128. The clamp
      // catches float sums slightly out of range.
      auto to8 = [full_scale](float v) {
        return static_cast<unsigned char>(
            std::clamp(std::lround(v * 255.0f / full_scale), 0L, 255L));
      };
      if (channels <= 2) {
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = to8(px[0]);
      } else {
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = to8(px[c]);
      }
    }
  }
  return rgb;
}

// Both counts are read and changed only under mu.
struct DecodeSlots {
  std::mutex mu;
  std::condition_variable freed;
  int taken = 0;
  int waiting = 0;
};

DecodeSlots& decode_slots() {
  // Never freed, so threads still decoding at process exit don't meet a destroyed mutex.
  static auto* slots = new DecodeSlots();
  return *slots;
}

// mgr must stay the first member: jpeg_fail casts libjpeg's pointer to it back to the whole
// struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process; this jumps to the
// setjmp in encode_jpeg instead.
void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

DecodeSlot::DecodeSlot() {
  DecodeSlots& s = decode_slots();
  std::unique_lock<std::mutex> l(s.mu);
  ++s.waiting;
  // The wait releases the mutex while blocked, so decode_slots_waited_for can see the raised
  // count; the predicate is checked again after every wake-up.
  s.freed.wait(l, [&] { return s.taken < kPicturesDecodedAtOnce; });
  --s.waiting;
  ++s.taken;
}

DecodeSlot::~DecodeSlot() {
  DecodeSlots& s = decode_slots();
  {
    std::lock_guard<std::mutex> l(s.mu);
    --s.taken;
  }
  s.freed.notify_one();
}

int decode_slots_waited_for() {
  DecodeSlots& s = decode_slots();
  std::lock_guard<std::mutex> l(s.mu);
  return s.waiting;
}

// 1920 x 1080 has scale min(0.4, 0.711) = 0.4 and gives 768 x 432. For 4000 x 2 the height rounds
// to 0 and is raised to 1. Both sides must be positive.
std::pair<int, int> thumbnail_size(int width, int height) {
  double scale = std::min(static_cast<double>(kThumbnailSide) / width,
                          static_cast<double>(kThumbnailSide) / height);
  auto side = [scale](int v) { return std::max(1L, std::lround(v * scale)); };
  return {static_cast<int>(side(width)), static_cast<int>(side(height))};
}

std::vector<unsigned char> resample_to_rgb(const void* samples, int width, int height, int channels,
                                           int depth, int out_w, int out_h) {
  // Any depth other than 16 is read as one byte per sample.
  if (depth == 16)
    return resample(static_cast<const uint16_t*>(samples), width, height, channels, 65535.0f, out_w,
                    out_h);
  return resample(static_cast<const unsigned char*>(samples), width, height, channels, 255.0f,
                  out_w, out_h);
}

std::optional<std::string> encode_jpeg(const std::vector<unsigned char>& rgb, int width, int height,
                                       int quality) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  // Set before the first libjpeg call that can fail. A jump skips destructors, so no C++ object
  // that owns memory may be created between here and jpeg_finish_compress.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return std::nullopt;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates and grows this buffer itself; the pointer and size are final only after
  // jpeg_finish_compress, and the buffer is released with free.
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<size_t>(cinfo.next_scanline) *
                                                         static_cast<size_t>(width) * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string jpeg(reinterpret_cast<char*>(out), out_size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return jpeg;
}

std::optional<std::string> make_thumbnail(std::string_view bytes) {
  try {
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    {
      // Only the decoded picture is large; the thumbnail is encoded outside the slot.
      DecodeSlot slot;
      // Declared after the slot and so destroyed before it: the large buffer is gone by the time
      // another caller may decode.
      auto pixels = decode_picture(bytes);
      if (!pixels) return std::nullopt;
      const PictureInfo& info = pixels->info;
      std::tie(w, h) = thumbnail_size(info.width, info.height);
      rgb = resample_to_rgb(pixels->data.get(), info.width, info.height, info.channels, info.depth,
                            w, h);
    }
    auto jpeg = encode_jpeg(rgb, w, h, 80);
    if (!jpeg) return std::nullopt;
    return base64_standard(*jpeg);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace dure
