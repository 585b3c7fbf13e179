// Thumbnails: the size rule, quality 80, what happens to alpha, grey and 16-bit samples, and the
// pictures that get none (other formats, broken bytes, headers that claim too much).
#include "image/thumbnail.h"

#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fake-service/pictures.h"
#include "image/decode.h"
#include "platform/crypto.h"

namespace dure::test {
namespace {

using fake::make_png;
using fake::PngColour;

// The decoded thumbnail of a picture, or none.
std::optional<Pixels> thumbnail_pixels(const std::string& picture) {
  auto text = make_thumbnail(picture);
  if (!text) return std::nullopt;
  auto jpeg = decode_base64_standard(*text);
  if (!jpeg || jpeg->substr(0, 2) != "\xFF\xD8") return std::nullopt;
  static std::string keep;
  keep = *jpeg;
  return decode_picture(keep);
}

TEST(Thumbnail, SizeRule) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {
      {1536, 1024, 768, 512}, {1024, 1536, 512, 768}, {1792, 1024, 768, 439},
      {3840, 2160, 768, 432}, {1536, 1001, 768, 501}, {768, 768, 768, 768},
      {500, 300, 768, 461},   {100, 100, 768, 768},   {1, 5000, 1, 768},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
}

TEST(Thumbnail, EachFormatDecodesToTheFittedSize) {
  std::vector<unsigned char> rgb(300 * 200 * 3, 120);
  auto jpeg = encode_jpeg(rgb, 300, 200, 90);
  ASSERT_TRUE(jpeg);
  uint8_t* webp = nullptr;
  size_t webp_size = WebPEncodeRGB(rgb.data(), 500, 120, 500 * 3, 80, &webp);
  ASSERT_GT(webp_size, 0u);
  std::string webp_bytes(reinterpret_cast<char*>(webp), webp_size);
  WebPFree(webp);
  struct Case {
    const char* what;
    std::string bytes;
    int w, h;
  } cases[] = {
      {"png", fake::solid_png(1536, 1024, 1, 2, 3), 768, 512},
      {"jpeg", *jpeg, 768, 512},
      {"webp", webp_bytes, 768, 184},
  };
  for (const auto& c : cases) {
    auto px = thumbnail_pixels(c.bytes);
    ASSERT_TRUE(px) << c.what;
    EXPECT_EQ(px->info.width, c.w) << c.what;
    EXPECT_EQ(px->info.height, c.h) << c.what;
    EXPECT_EQ(px->info.channels, 3) << c.what;
  }
}

// The luminance quantisation table of a JPEG, in natural (row) order.
std::vector<int> luminance_table(const std::string& jpeg) {
  static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  size_t at = jpeg.find("\xFF\xDB");
  if (at == std::string::npos || static_cast<unsigned char>(jpeg[at + 4]) != 0) return {};
  std::vector<int> table(64);
  for (int i = 0; i < 64; ++i)
    table[static_cast<size_t>(kZigzag[i])] =
        static_cast<unsigned char>(jpeg[at + 5 + static_cast<size_t>(i)]);
  return table;
}

TEST(Thumbnail, EncodedAtQuality80) {
  auto text = make_thumbnail(fake::solid_png(50, 50, 200, 10, 10));
  ASSERT_TRUE(text);
  const std::vector<int> expected = {
      6,  4,  4,  6,  10, 16, 20, 24, 5,  5,  6,  8,  10, 23, 24, 22, 6,  5,  6,  10, 16, 23,
      28, 22, 6,  7,  9,  12, 20, 35, 32, 25, 7,  9,  15, 22, 27, 44, 41, 31, 10, 14, 22, 26,
      32, 42, 45, 37, 20, 26, 31, 35, 41, 48, 48, 40, 29, 37, 38, 39, 45, 40, 41, 40};
  EXPECT_EQ(luminance_table(*decode_base64_standard(*text)), expected);
}

TEST(Thumbnail, AlphaGreyAndSixteenBitSamples) {
  // Fully transparent red keeps its colour: nothing is blended onto white.
  auto red = thumbnail_pixels(make_png(
      40, 40, PngColour::Rgba, 8, [](uint32_t, uint32_t, int c) { return c == 0 ? 255u : 0u; }));
  ASSERT_TRUE(red);
  const unsigned char* p = red->data.get() + (384 * 768 + 384) * 3;
  EXPECT_GT(p[0], 240);
  EXPECT_LT(p[1], 15);
  EXPECT_LT(p[2], 15);

  auto grey16 = thumbnail_pixels(
      make_png(30, 20, PngColour::Grey, 16, [](uint32_t, uint32_t, int) { return 0x8080u; }));
  ASSERT_TRUE(grey16);
  EXPECT_EQ(grey16->info.width, 768);
  EXPECT_EQ(grey16->info.height, 512);
  const unsigned char* g = grey16->data.get() + (256 * 768 + 384) * 3;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], 128, 3);

  auto grey_alpha = thumbnail_pixels(make_png(
      10, 10, PngColour::GreyAlpha, 8, [](uint32_t, uint32_t, int c) { return c ? 0u : 60u; }));
  ASSERT_TRUE(grey_alpha);
  EXPECT_NEAR(grey_alpha->data.get()[0], 60, 3);
}

TEST(Thumbnail, ShrinkingAveragesTheArea) {
  // Black and white columns one pixel wide average to grey.
  auto stripes = thumbnail_pixels(make_png(
      1536, 1536, PngColour::Grey, 8, [](uint32_t x, uint32_t, int) { return x % 2 ? 255u : 0u; }));
  ASSERT_TRUE(stripes);
  const unsigned char* s = stripes->data.get() + (100 * 768 + 100) * 3;
  EXPECT_NEAR(s[0], 128, 4);
}

TEST(Thumbnail, NoThumbnailForOtherContent) {
  std::string gif = "GIF89a\x02\x00\x02\x00\x80\x00\x00";
  std::string random;
  for (int i = 0; i < 4096; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
  // An uncompressed true-colour TGA of 2 x 2 pixels.
  std::string tga =
      std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x02\x00\x18\x00", 18) +
      std::string(12, '\x7f');
  std::string huge = make_png(30000, 30000, PngColour::Rgb, 8, nullptr, true);
  std::string cut_png = fake::solid_png(64, 64, 1, 1, 1).substr(0, 60);
  for (const auto& bytes : {gif, random, tga, huge, cut_png, std::string()})
    EXPECT_FALSE(make_thumbnail(bytes));
  // The decoder itself knows nothing but PNG and JPEG.
  EXPECT_FALSE(stb_picture_info(tga));
  PictureInfo claimed;
  claimed.width = claimed.height = 2;
  claimed.channels = 3;
  EXPECT_FALSE(stb_decode(tga, claimed));
  // Within the decoder's own limit but above 512 MiB decoded: refused from the header.
  std::string large = make_png(16000, 16000, PngColour::Rgb, 8, nullptr, true);
  auto info = read_picture_info(large);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 16000);
  EXPECT_FALSE(decode_picture(large));
}

// A PNG written by libpng itself, in the forms the test's own writer does not make.
std::string libpng_file(uint32_t w, uint32_t h, int colour, int depth, bool interlaced,
                        const std::vector<unsigned char>& rows,
                        const std::vector<png_color>& palette = {},
                        const std::vector<png_byte>& transparent = {}) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, colour,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!transparent.empty())
    png_set_tRNS(png, info, transparent.data(), static_cast<int>(transparent.size()), nullptr);
  png_write_info(png, info);
  size_t stride = rows.size() / h;
  std::vector<png_bytep> pointers;
  for (uint32_t y = 0; y < h; ++y)
    pointers.push_back(const_cast<png_bytep>(rows.data() + y * stride));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PictureDecoding, EveryPngFormGivesItsSamples) {
  // Interlaced pictures of every shape whose last pass differs, a palette with transparency,
  // one-bit grey and big-endian 16-bit samples.
  std::vector<std::pair<uint32_t, uint32_t>> shapes = {{1, 1}, {1, 5}, {5, 1},
                                                       {2, 2}, {3, 9}, {9, 9}};
  for (auto [w, h] : shapes) {
    std::vector<unsigned char> rows;
    for (uint32_t i = 0; i < w * h * 3; ++i) rows.push_back(static_cast<unsigned char>(i * 7));
    auto px = decode_picture(libpng_file(w, h, PNG_COLOR_TYPE_RGB, 8, true, rows));
    ASSERT_TRUE(px) << w << "x" << h;
    EXPECT_EQ(px->info.channels, 3);
    EXPECT_EQ(std::vector<unsigned char>(px->data.get(), px->data.get() + rows.size()), rows)
        << w << "x" << h;
  }
  auto paletted = decode_picture(libpng_file(2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {1, 0},
                                             {{10, 20, 30}, {40, 50, 60}}, {128}));
  ASSERT_TRUE(paletted);
  EXPECT_EQ(paletted->info.channels, 4);
  EXPECT_EQ(std::vector<unsigned char>(paletted->data.get(), paletted->data.get() + 8),
            (std::vector<unsigned char>{40, 50, 60, 255, 10, 20, 30, 128}));
  auto bits = decode_picture(libpng_file(8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0xA0}));
  ASSERT_TRUE(bits);
  EXPECT_EQ(std::vector<unsigned char>(bits->data.get(), bits->data.get() + 8),
            (std::vector<unsigned char>{255, 0, 255, 0, 0, 0, 0, 0}));
  auto deep = decode_picture(libpng_file(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
                                         {0x12, 0x34, 0, 1, 0xff, 0xfe, 0x80, 0}));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->info.depth, 16);
  const auto* samples = reinterpret_cast<const uint16_t*>(deep->data.get());
  EXPECT_EQ(std::vector<uint16_t>(samples, samples + 4),
            (std::vector<uint16_t>{0x1234, 0x0001, 0xfffe, 0x8000}));
  // Cut off before its last row: nothing.
  std::vector<unsigned char> rows(64 * 64 * 3, 9);
  std::string whole = libpng_file(64, 64, PNG_COLOR_TYPE_RGB, 8, false, rows);
  EXPECT_FALSE(decode_picture(whole.substr(0, whole.size() - 40)));
}

TEST(PictureDecoding, AtMostTwoPicturesAreDecodedAtOnce) {
  std::optional<std::string> thumb;
  std::thread caller;
  {
    DecodeSlot first, second;
    caller = std::thread([&] { thumb = make_thumbnail(fake::solid_png(64, 64, 1, 2, 3)); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (decode_slots_waited_for() != 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(decode_slots_waited_for(), 1);
  }
  caller.join();
  EXPECT_TRUE(thumb);
  EXPECT_EQ(decode_slots_waited_for(), 0);
}

// Run once more by CTest under a small address-space limit: a picture that claims 30000 x 30000
// must be refused from its header, not by a failed allocation.
TEST(ThumbnailUnderLimit, HugeHeaderAllocatesNothing) {
  std::string huge = make_png(30000, 30000, PngColour::Rgba, 8, nullptr, true);
  static constexpr char kIdatStart[] = "\x00\x00\x00\x0cIDAT\x78\x01\x01\x00\x00\xff\xff";
  huge += std::string(kIdatStart, sizeof kIdatStart - 1);  // the literal's bytes, NULs included
  EXPECT_FALSE(make_thumbnail(huge));
}

// A 1 x 1 picture whose 2 MB of data inflate to 2 GiB: decoded from its one row, the rest never
// inflated (under the limit, inflating it whole cannot even be tried).
TEST(ThumbnailUnderLimit, APictureBombInflatesNoFurtherThanItsPicture) {
  std::string bomb = fake::repeated_row_png(1, 1, PngColour::Rgb, "\xf0\x10\x10", 2ull << 30);
  ASSERT_LT(bomb.size(), 4u << 20);
  auto px = thumbnail_pixels(bomb);
  ASSERT_TRUE(px);
  EXPECT_EQ(px->info.width, 768);
  EXPECT_GT(px->data.get()[0], 220);
  EXPECT_LT(px->data.get()[1], 40);
}

}  // namespace
}  // namespace dure::test
