// picture_bombs_make <folder>: bomb.png, a 1 x 1 picture whose 1 MB of data inflate to 1 GiB, and
// large.png, 11585 x 11585 RGBA, whose samples take just under 512 MiB (the largest decoded).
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: picture_bombs_make <folder>\n");
    return 2;
  }
  using dure::fake::PngColour;
  const std::string folder = argv[1];
  std::string row;
  for (int x = 0; x < 11585; ++x) row += std::string{static_cast<char>(x % 251), 90, 40, '\xff'};
  bool ok = write(folder + "/bomb.png",
                  dure::fake::repeated_row_png(1, 1, PngColour::Rgb, "\xf0\x10\x10", 1ull << 30)) &&
            write(folder + "/large.png",
                  dure::fake::repeated_row_png(11585, 11585, PngColour::Rgba, row));
  return ok ? 0 : 1;
}
