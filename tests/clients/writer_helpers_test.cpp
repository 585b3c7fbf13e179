/*
 * Checks the helpers that find other programs' config files under a home folder and those that
 * take strings out of JSON. The path helpers look at the disk on each call, so the tests build a
 * temporary home step by step and ask again after a change. A folder bearing the name of a config
 * file is passed over by both searches.
 */
#include "clients/writer_helpers.h"

#include <gtest/gtest.h>

#include "clients/writers/dsh.h"
#include "clients/writers/opencode.h"
#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(ListDshProfiles, SortedPatchFilesOfProfilesThatHaveOne) {
  test::TempDir home;
  EXPECT_TRUE(list_dsh_profiles(home.path()).empty());
  const fs::path profiles = home.path() / ".dsh" / "profiles";
  // b is made before a, so an answer in order of creation would fail.
  write_file(profiles / "b" / "cordis.patch.yml", "[]\n");
  write_file(profiles / "a" / "cordis.patch.yml", "[]\n");
  fs::create_directories(profiles / "c");                       // no patch file
  fs::create_directories(profiles / "d" / "cordis.patch.yml");  // a folder, not a file
  write_file(home.path() / "elsewhere.yml", "[]\n");
  fs::create_directories(profiles / "e");
  // The link leads to a regular file, so e counts, and the answer holds the link's path, not its
  // target's.
  fs::create_symlink(home.path() / "elsewhere.yml", profiles / "e" / "cordis.patch.yml");
  fs::create_symlink(home.path() / "gone.yml", profiles / "c" / "cordis.patch.yml");  // dangling
  EXPECT_EQ(list_dsh_profiles(home.path()),
            (std::vector<fs::path>{profiles / "a/cordis.patch.yml", profiles / "b/cordis.patch.yml",
                                   profiles / "e/cordis.patch.yml"}));
}

TEST(OpencodeConfigPath, FirstRegularFileOfTheThreeNames) {
  test::TempDir home;
  const fs::path folder = home.path() / ".config" / "opencode";
  // With nothing on disk one helper still names a default path, while the other answers nullopt.
  EXPECT_EQ(opencode_config_path(home.path()), folder / "opencode.json");
  EXPECT_EQ(existing_opencode_config(home.path()), std::nullopt);

  fs::create_directories(folder / "opencode.jsonc");  // a folder of that name is passed over
  write_file(folder / "config.json", "{}");
  EXPECT_EQ(opencode_config_path(home.path()), folder / "config.json");
  // Each file added from here outranks the one before: config.json, then opencode.json, then
  // opencode.jsonc.
  write_file(folder / "opencode.json", "{}");
  EXPECT_EQ(opencode_config_path(home.path()), folder / "opencode.json");
  fs::remove(folder / "opencode.jsonc");
  write_file(folder / "opencode.jsonc", "{}");
  EXPECT_EQ(opencode_config_path(home.path()), folder / "opencode.jsonc");
  EXPECT_EQ(existing_opencode_config(home.path()), folder / "opencode.jsonc");
}

TEST(CollectJsonStrings, KeepsOnlyStringsInOrder) {
  EXPECT_EQ(collect_json_strings(Json::parse(R"(["a", 1, null, "b", ["c"], {"d": "e"}, true])")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_json_strings(Json::array()).empty());
  EXPECT_TRUE(collect_json_strings(Json::parse("[1, false]")).empty());
  EXPECT_TRUE(collect_json_strings(Json("a")).empty());
  EXPECT_EQ(copy_json_string(Json("x")), "x");
  EXPECT_EQ(copy_json_string(Json(1)), std::nullopt);
}

}  // namespace
}  // namespace dure
