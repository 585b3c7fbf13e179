#pragma once
// Small picture files made on the spot, for the fake service's answers and for tests: PNG in any
// colour type and depth (stored deflate, so no compressor is needed), and the first bytes of other
// formats.
#include <cstdint>
#include <functional>
#include <string>

namespace dure::fake {

// PNG colour types.
enum class PngColour : uint8_t { Grey = 0, Rgb = 2, GreyAlpha = 4, Rgba = 6 };

// A PNG of width x height; `sample(x, y, channel)` gives each sample (0..255 at depth 8,
// 0..65535 at depth 16). With `header_only` the file ends after IHDR (a picture that claims a size
// and holds no pixels).
std::string make_png(uint32_t width, uint32_t height, PngColour colour, int depth,
                     const std::function<uint32_t(uint32_t x, uint32_t y, int channel)>& sample,
                     bool header_only = false);

// A solid RGB PNG.
std::string solid_png(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b);

// A compressed PNG of width x height at 8 bits per sample whose every row holds `row` (width x
// channels bytes). `extra_zeros` more zero bytes follow the rows in its data, which no row needs:
// with a 1 x 1 picture, a picture bomb (2 MB that inflate to 2 GiB). Made in a moment whatever the
// size, since equal pieces of data are compressed once.
std::string repeated_row_png(uint32_t width, uint32_t height, PngColour colour,
                             const std::string& row, uint64_t extra_zeros = 0);

}  // namespace dure::fake
