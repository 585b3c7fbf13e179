// image_thumb: the thumbnail of one picture file, as the image tool makes it, written as a JPEG
// file; prints the time the thumbnail took. With --make, writes the benchmark's source pictures.
//
//   image_thumb <picture> <out.jpg>
//   image_thumb --make <folder>    (picture.ppm: 2048 x 2048 RGB; webp.webp; jpeg.jpg)
#include <webp/encode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/thumbnail.h"
#include "platform/crypto.h"

namespace {

constexpr int kSide = 2048;

// A photo-like picture: smooth colour fields with fine noise, so that every codec has work.
std::vector<unsigned char> source_pixels() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int noise = static_cast<int>(seed >> 28) - 8;
      double fx = x / static_cast<double>(kSide), fy = y / static_cast<double>(kSide);
      int v[3] = {static_cast<int>(128 + 100 * std::sin(fx * 9 + fy * 3)),
                  static_cast<int>(128 + 100 * std::cos(fy * 7 - fx * 2)),
                  static_cast<int>(255 * fx * fy)};
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * kSide + x) * 3 + c] =
            static_cast<unsigned char>(std::min(255, std::max(0, v[c] + noise)));
    }
  return rgb;
}

bool write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int make(const std::string& folder) {
  auto rgb = source_pixels();
  std::string ppm = "P6\n" + std::to_string(kSide) + " " + std::to_string(kSide) + "\n255\n";
  ppm.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
  uint8_t* webp = nullptr;
  size_t webp_size = WebPEncodeRGB(rgb.data(), kSide, kSide, kSide * 3, 80, &webp);
  std::string webp_bytes(reinterpret_cast<char*>(webp), webp_size);
  WebPFree(webp);
  auto jpeg = dure::encode_jpeg(rgb, kSide, kSide, 90);
  bool ok = jpeg && webp_size > 0 && write(folder + "/picture.ppm", ppm) &&
            write(folder + "/webp.webp", webp_bytes) && write(folder + "/jpeg.jpg", *jpeg);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--make") return make(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: image_thumb <picture> <out.jpg> | --make <folder>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto start = std::chrono::steady_clock::now();
  auto thumb = dure::make_thumbnail(bytes);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!thumb) return 1;
  write(argv[2], *dure::decode_base64_standard(*thumb));
  std::printf("%.2f\n", ms);
  return 0;
}
