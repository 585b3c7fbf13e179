// Thumbnails: the size rule, quality 80, what happens to alpha, grey and 16-bit samples, and the
// pictures that get none (other formats, broken bytes, headers that claim too much).
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cstdlib>

#include "fake-service/pictures.h"
#include "image/decode.h"
#include "image/thumbnail.h"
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
    table[static_cast<size_t>(kZigzag[i])] = static_cast<unsigned char>(jpeg[at + 5 + static_cast<size_t>(i)]);
  return table;
}

TEST(Thumbnail, EncodedAtQuality80) {
  auto text = make_thumbnail(fake::solid_png(50, 50, 200, 10, 10));
  ASSERT_TRUE(text);
  const std::vector<int> expected = {
      6,  4,  4,  6,  10, 16, 20, 24, 5,  5,  6,  8,  10, 23, 24, 22,
      6,  5,  6,  10, 16, 23, 28, 22, 6,  7,  9,  12, 20, 35, 32, 25,
      7,  9,  15, 22, 27, 44, 41, 31, 10, 14, 22, 26, 32, 42, 45, 37,
      20, 26, 31, 35, 41, 48, 48, 40, 29, 37, 38, 39, 45, 40, 41, 40};
  EXPECT_EQ(luminance_table(*decode_base64_standard(*text)), expected);
}

TEST(Thumbnail, AlphaGreyAndSixteenBitSamples) {
  // Fully transparent red keeps its colour: nothing is blended onto white.
  auto red = thumbnail_pixels(make_png(40, 40, PngColour::Rgba, 8, [](uint32_t, uint32_t, int c) {
    return c == 0 ? 255u : 0u;
  }));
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

  auto grey_alpha = thumbnail_pixels(make_png(10, 10, PngColour::GreyAlpha, 8,
                                              [](uint32_t, uint32_t, int c) { return c ? 0u : 60u; }));
  ASSERT_TRUE(grey_alpha);
  EXPECT_NEAR(grey_alpha->data.get()[0], 60, 3);
}

TEST(Thumbnail, ShrinkingAveragesTheArea) {
  // Black and white columns one pixel wide average to grey.
  auto stripes = thumbnail_pixels(make_png(1536, 1536, PngColour::Grey, 8,
                                           [](uint32_t x, uint32_t, int) { return x % 2 ? 255u : 0u; }));
  ASSERT_TRUE(stripes);
  const unsigned char* s = stripes->data.get() + (100 * 768 + 100) * 3;
  EXPECT_NEAR(s[0], 128, 4);
}

TEST(Thumbnail, NoThumbnailForOtherContent) {
  std::string gif = "GIF89a\x02\x00\x02\x00\x80\x00\x00";
  std::string random;
  for (int i = 0; i < 4096; ++i) random += static_cast<char>((i * 7919 + 13) % 251);
  // An uncompressed true-colour TGA of 2 x 2 pixels.
  std::string tga = std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x02\x00\x18\x00", 18) +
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

// Run once more by CTest under a small address-space limit: a picture that claims 30000 x 30000
// must be refused from its header, not by a failed allocation.
TEST(ThumbnailUnderLimit, HugeHeaderAllocatesNothing) {
  std::string huge = make_png(30000, 30000, PngColour::Rgba, 8, nullptr, true);
  huge += std::string("\x00\x00\x00\x0cIDAT\x78\x01\x01\x00\x00\xff\xff", 15);
  EXPECT_FALSE(make_thumbnail(huge));
}

}  // namespace
}  // namespace dure::test
