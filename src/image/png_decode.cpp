// PNG decoding with libpng's progressive reader: the compressed data is fed piece by piece and
// inflated one row at a time straight into the picture's own buffer, and feeding stops at the
// last row. So no more than the picture's size is ever inflated, whatever the file's data would
// inflate to (a 1 MB file can hold a gigabyte of zeros), and the size check sees the channels
// after every expansion before the buffer is made. Ancillary chunks other than transparency are
// skipped unread: compressed text and colour profiles are never inflated either.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "image/decode.h"

namespace dure {

namespace {

// The largest side libpng accepts; the decoded-size limit is the real bound.
constexpr png_uint_32 kMaxSide = 1000000;
// The most memory one ancillary chunk may take, and how many of them are kept.
constexpr png_alloc_size_t kMaxChunkBytes = 1u << 20;
constexpr png_uint_32 kMaxChunks = 64;
// How much of the file is handed to libpng at a time.
constexpr size_t kFeedBytes = 64 * 1024;

// Adam7: the first row and column of each pass.
constexpr png_uint_32 kPassRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr png_uint_32 kPassColumn[7] = {0, 4, 0, 2, 0, 1, 0};

struct PngRead {
  uint64_t max_decoded = 0;
  PictureInfo info;
  unsigned char* pixels = nullptr;  // malloc'ed: it becomes the Pixels' data
  size_t row_bytes = 0;
  int last_pass = 0;
  bool done = false;
};

[[noreturn]] void fail(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void ignore_warning(png_structp, png_const_charp) {}

void on_info(png_structp png, png_infop info) {
  auto* r = static_cast<PngRead*>(png_get_progressive_ptr(png));
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  // The same samples as before: palette to RGB, small grey to 8 bits, transparency to alpha,
  // 16 bits in the machine's order.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  r->info.format = PictureFormat::Png;
  r->info.width = static_cast<int>(width);
  r->info.height = static_cast<int>(height);
  r->info.channels = png_get_channels(png, info);
  r->info.depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  r->row_bytes = png_get_rowbytes(png, info);
  const uint64_t need =
      static_cast<uint64_t>(width) * height * r->info.channels * (r->info.depth == 16 ? 2 : 1);
  if (need == 0 || need > r->max_decoded || r->row_bytes * height != need)
    png_error(png, "too large");
  r->pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(need)));
  if (!r->pixels) png_error(png, "out of memory");
  r->last_pass = 0;
  if (interlace != PNG_INTERLACE_NONE)
    for (int pass = 6; pass > 0 && r->last_pass == 0; --pass)
      if (height > kPassRow[pass] && width > kPassColumn[pass]) r->last_pass = pass;
}

void on_row(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  auto* r = static_cast<PngRead*>(png_get_progressive_ptr(png));
  if (row) png_progressive_combine_row(png, r->pixels + number * r->row_bytes, row);
  // Every row is there: libpng inflates nothing more, and no more data is fed.
  if (pass == r->last_pass && number + 1 == static_cast<png_uint_32>(r->info.height))
    r->done = true;
}

void feed(png_structp png, png_infop info, const PngRead& r, const unsigned char* data,
          size_t size) {
  for (size_t at = 0; at < size && !r.done; at += kFeedBytes) {
    size_t n = size - at < kFeedBytes ? size - at : kFeedBytes;
    png_process_data(png, info, const_cast<unsigned char*>(data + at), n);
  }
}

// Kept apart from C++ objects with destructors: the error path leaves by longjmp.
bool run(png_structp png, png_infop info, PngRead& r, const unsigned char* data, size_t size) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxChunks);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Checksums are not what keeps a decode safe, and pictures that decoded before still do.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_progressive_read_fn(png, &r, on_info, on_row, nullptr);
  feed(png, info, r, data, size);
  return r.done;
}

}  // namespace

std::optional<PictureInfo> png_picture_info(std::string_view bytes) {
  // The signature, then IHDR, which must come first: length 13, the name, width, height, depth
  // and colour type.
  if (bytes.size() < 33 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) ||
      bytes.substr(8, 8) != std::string_view("\0\0\0\x0dIHDR", 8))
    return std::nullopt;
  auto u32 = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  uint32_t width = u32(16), height = u32(20);
  int depth = static_cast<unsigned char>(bytes[24]);
  int colour = static_cast<unsigned char>(bytes[25]);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  PictureInfo info;
  info.format = PictureFormat::Png;
  info.width = static_cast<int>(width);
  info.height = static_cast<int>(height);
  switch (colour) {
    case 0:
      info.channels = 1;
      break;
    case 2:
    case 3:
      info.channels = 3;
      break;  // a palette gives RGB (RGBA with transparency)
    case 4:
      info.channels = 2;
      break;
    case 6:
      info.channels = 4;
      break;
    default:
      return std::nullopt;
  }
  info.depth = depth == 16 ? 16 : 8;
  return info;
}

std::optional<Pixels> png_decode(std::string_view bytes, uint64_t max_decoded) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, ignore_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  PngRead r;
  r.max_decoded = max_decoded;
  bool ok = run(png, info, r, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    std::free(r.pixels);
    return std::nullopt;
  }
  Pixels p;
  p.info = r.info;
  p.data = {r.pixels, std::free};
  return p;
}

}  // namespace dure
