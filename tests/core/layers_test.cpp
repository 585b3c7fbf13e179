// The layers of src/ include one another downwards only, in the order the README draws:
//   platform <- core <- clients <- account <- activity <- image <- pet <- main
// A feature may use the features below it; one that needs a result from above gets it through core
// or as an argument. The build links the layers the same way (one library each); this test names
// the file and line that break it, and holds the README's drawing to the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int>& layer_rank() {
  static const std::map<std::string, int> ranks{
      {"platform", 0}, {"core", 1},  {"clients", 2}, {"account", 3},
      {"activity", 4}, {"image", 5}, {"pet", 6},     {"main", 7},
  };
  return ranks;
}

// The layer a path under src/ belongs to: its first folder.
std::string layer_of(const std::string& relative) { return relative.substr(0, relative.find('/')); }

// The highest layer a file may include.
int ceiling_of(const std::string& relative) { return layer_rank().at(layer_of(relative)); }

// The one include of platform that points up: the GTK shell gives WebKit the app's version.
bool allowed_upwards(const std::string& file, const std::string& target) {
  return file.rfind("platform/gtk/", 0) == 0 && target == "core/version.h";
}

TEST(Layers, TheReadmeDrawsTheSameOrder) {
  std::ifstream in(fs::path(DURE_SOURCE_DIR) / "README.md");
  std::string line, drawn;
  while (std::getline(in, line))
    if (line.find("platform <- core <- ") != std::string::npos) drawn = line;
  ASSERT_FALSE(drawn.empty()) << "the README draws no layers";
  std::string order;
  std::vector<std::pair<int, std::string>> by_rank;
  for (const auto& [name, rank] : layer_rank()) by_rank.emplace_back(rank, name);
  std::sort(by_rank.begin(), by_rank.end());
  for (const auto& [rank, name] : by_rank) order += (order.empty() ? "" : " <- ") + name;
  EXPECT_EQ(drawn.substr(drawn.find_first_not_of(' ')), order);
}

TEST(Layers, EveryIncludeOfSrcPointsDownwards) {
  const fs::path src = fs::path(DURE_SOURCE_DIR) / "src";
  std::vector<std::string> wrong;
  size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
    std::string file = fs::relative(entry.path(), src).generic_string();
    if (!layer_rank().count(layer_of(file))) {
      wrong.push_back(file + ": its folder has no place in the layer order");
      continue;
    }
    int ceiling = ceiling_of(file);
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string head = "#include \"";
      if (line.rfind(head, 0) != 0) continue;
      std::string target = line.substr(head.size(), line.find('"', head.size()) - head.size());
      auto rank = layer_rank().find(layer_of(target));
      if (target.find('/') == std::string::npos || rank == layer_rank().end()) continue;
      ++checked;
      if (rank->second > ceiling && !allowed_upwards(file, target))
        wrong.push_back(file + ":" + std::to_string(number) + " includes " + target);
    }
  }
  EXPECT_GT(checked, 100u);  // the walk found the sources
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

}  // namespace
