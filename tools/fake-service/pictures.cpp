/*
 * Builds PNG files as byte strings in memory. Both writers start from the signature and IHDR chunk
 * that make_png emits, then frame their pixel data with chunk, which adds length and checksum.
 * make_png asks a callback for each sample and wraps the rows in uncompressed blocks.
 * repeated_row_png instead compresses one block of equal rows and copies the result, so its cost
 * follows the size of the output rather than of the inflated data.
 */
#include "fake-service/pictures.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace dure::fake {

namespace {

// Starts at `from` so that chunk can checksum the tail of a string it is still building. The table
// is filled on the first call and kept.
uint32_t crc32(const std::string& bytes, size_t from) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i)
    c = table[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, as PNG integers and the zlib checksum need: 258 becomes 00 00 01
// 02.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  // Marked after the length, because the CRC covers the type and data but not the length field.
  size_t start = out.size();
  out += type;
  out += data;
  put32(out, crc32(out, start));
}

// zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string out = "\x78\x01";
  size_t pos = 0;
  // The body runs once even for empty input, since the stream needs a block flagged as last. 70000
  // bytes give a block of 65535, then a last one of 4465.
  do {
    size_t n = std::min<size_t>(65535, raw.size() - pos);
    bool last = pos + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    // Length, low byte first, then its complement: 4465 (0x1171) is written 71 11 8E EE.
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the uncompressed bytes: for the bytes 1, 2, a ends at 4 and b at 6, giving
  // 0x00060004.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(out, (b << 16) | a);
  return out;
}

int channels_of(PngColour colour) {
  switch (colour) {
    case PngColour::Grey:
      return 1;
    case PngColour::Rgb:
      return 3;
    case PngColour::GreyAlpha:
      return 2;
    case PngColour::Rgba:
      return 4;
  }
  return 1;
}

// Deflate output of pieces of data, each ended by a full flush: the compressor forgets what came
// before, so a piece given again compresses to the same bytes and is compressed only once.
class FlushedDeflate {
 public:
  FlushedDeflate() {
    deflateInit(&z_, 9);
    // Written now so that it lies before the first mark in add and is never copied along with a
    // piece.
    run(nullptr, 0, Z_NO_FLUSH);  // the zlib header alone
  }
  ~FlushedDeflate() { deflateEnd(&z_); }
  // zlib's internal state points back to its z_stream, and a copy would also end the same state
  // twice.
  FlushedDeflate(const FlushedDeflate&) = delete;
  FlushedDeflate& operator=(const FlushedDeflate&) = delete;

  // `piece` given `times` times over.
  void add(const std::string& piece, uint64_t times) {
    // `piece` must be short enough for its size to fit zlib's uInt.
    if (times == 0 || piece.empty()) return;
    size_t mark = out_.size();
    run(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), Z_FULL_FLUSH);
    std::string once = out_.substr(mark);
    // The compressor sees a repeated piece once, so its own running checksum would be wrong for
    // the whole. The sum of one piece is taken alone and joined on per copy, with the piece's
    // length.
    uLong piece_adler =
        adler32(1, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    adler_ = adler32_combine(adler_, piece_adler, static_cast<z_off_t>(piece.size()));
    for (uint64_t i = 1; i < times; ++i) {
      out_ += once;
      adler_ = adler32_combine(adler_, piece_adler, static_cast<z_off_t>(piece.size()));
    }
  }

  // The whole zlib stream: a final empty stored block and the checksum of everything given.
  std::string finish() {
    // The full flush leaves the output on a byte boundary, so this block can be appended by hand.
    // The explicit length keeps the zero bytes in the string.
    std::string out = out_ + std::string("\x01\x00\x00\xff\xff", 5);
    put32(out, static_cast<uint32_t>(adler_));
    return out;
  }

 private:
  void run(const unsigned char* in, size_t size, int flush) {
    z_.next_in = const_cast<unsigned char*>(in);
    z_.avail_in = static_cast<uInt>(size);
    unsigned char buf[65536];
    // A full buffer may mean more output is waiting, so deflate is called again until it leaves
    // room.
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      deflate(&z_, flush);
      out_.append(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0);
  }

  z_stream z_{};
  std::string out_;
  uLong adler_ = 1;
};

}  // namespace

std::string repeated_row_png(uint32_t width, uint32_t height, PngColour colour,
                             const std::string& row, uint64_t extra_zeros) {
  // No sample function is needed, as make_png returns before using it when only the header is
  // wanted.
  std::string out = make_png(width, height, colour, 8, nullptr, true);
  const std::string line = '\0' + row;  // filter: none
  // As many whole lines as fit in 1 MiB, at least one. For 100 RGB pixels a line is 301 bytes, so
  // a piece holds 3483 lines; a height of 10000 takes 2 pieces and 3034 lines more.
  const uint64_t per_piece = std::max<uint64_t>(1, (1u << 20) / line.size());
  std::string piece;
  for (uint64_t i = 0; i < per_piece; ++i) piece += line;
  FlushedDeflate data;
  data.add(piece, height / per_piece);
  data.add(piece.substr(0, (height % per_piece) * line.size()), 1);
  const std::string zeros(1u << 20, '\0');
  data.add(zeros, extra_zeros / zeros.size());
  data.add(zeros.substr(0, extra_zeros % zeros.size()), 1);
  chunk(out, "IDAT", data.finish());
  chunk(out, "IEND", "");
  return out;
}

std::string make_png(uint32_t width, uint32_t height, PngColour colour, int depth,
                     const std::function<uint32_t(uint32_t, uint32_t, int)>& sample,
                     bool header_only) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += static_cast<char>(depth);
  ihdr += static_cast<char>(colour);
  ihdr += std::string(3, '\0');  // deflate, adaptive filters, no interlace
  chunk(out, "IHDR", ihdr);
  if (header_only) return out;
  int channels = channels_of(colour);
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + width * channels * depth / 8));
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        uint32_t v = sample(x, y, c);
        // 16-bit samples go high byte first.
        if (depth == 16) raw += static_cast<char>((v >> 8) & 0xFF);
        raw += static_cast<char>(v & 0xFF);
      }
  }
  chunk(out, "IDAT", zlib_stored(raw));
  chunk(out, "IEND", "");
  return out;
}

std::string solid_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  // Capturing by reference is enough, because make_png has finished with the function when it
  // returns.
  return make_png(width, height, PngColour::Rgb, 8, [&](uint32_t, uint32_t, int c) -> uint32_t {
    return c == 0 ? r : c == 1 ? g : b;
  });
}

}  // namespace dure::fake
