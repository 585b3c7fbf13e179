// picture_bombs <picture> [N]: the thumbnail of a picture file made N times at once (on N
// threads, as N image calls of the endpoint would), printing how many came out and the time in ms.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/thumbnail.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: picture_bombs <picture> [N]\n");
    return 2;
  }
  int at_once = argc == 3 ? std::atoi(argv[2]) : 1;
  if (at_once < 1 || at_once > 64) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto start = std::chrono::steady_clock::now();
  std::vector<int> made(static_cast<size_t>(at_once), 0);
  std::vector<std::thread> calls;
  for (int i = 0; i < at_once; ++i)
    calls.emplace_back(
        [&, i] { made[static_cast<size_t>(i)] = dure::make_thumbnail(bytes) ? 1 : 0; });
  for (auto& t : calls) t.join();
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int count = 0;
  for (int m : made) count += m;
  std::printf("%d %.1f\n", count, ms);
  return 0;
}
