// picture_bombs_make <folder> [bomb]: bomb.png, a 1 x 1 picture whose 1 MB of data inflate to
// 1 GiB, and (unless `bomb` says only that one) large.png, 11585 x 11585 RGBA, whose samples take
// just under 512 MiB (the largest decoded).
#include <cstdio>
#include <fstream>
#include <string>

#include "fake-service/pictures.h"

namespace {
bool write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
}  // namespace

int main(int argc, char** argv) {
  const bool bomb_only = argc == 3 && std::string(argv[2]) == "bomb";
  if (argc != 2 && !bomb_only) {
    std::fprintf(stderr, "usage: picture_bombs_make <folder> [bomb]\n");
    return 2;
  }
  using dure::fake::PngColour;
  const std::string folder = argv[1];
  if (!write(folder + "/bomb.png",
             dure::fake::repeated_row_png(1, 1, PngColour::Rgb, "\xf0\x10\x10", 1ull << 30)))
    return 1;
  if (bomb_only) return 0;
  std::string row;
  for (int x = 0; x < 11585; ++x) row += std::string{static_cast<char>(x % 251), 90, 40, '\xff'};
  return write(folder + "/large.png",
               dure::fake::repeated_row_png(11585, 11585, PngColour::Rgba, row))
             ? 0
             : 1;
}
