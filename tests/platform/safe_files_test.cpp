#include "platform/safe_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(WritePrivateFile, CreatesOwnerOnlyFilesInOwnerOnlyFolders) {
  test::TempDir dir;
  const fs::path file = dir.path() / "data" / "app" / "official.json";
  ASSERT_TRUE(write_private_file(file, "{\"keys\":{}}"));
  EXPECT_EQ(read_file(file), "{\"keys\":{}}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "data" / "app"), 0700u);

  // An existing file with wider bits ends up 0600; a folder that existed keeps its bits.
  fs::permissions(file, fs::perms(0644));
  fs::permissions(dir.path() / "data", fs::perms(0755));
  ASSERT_TRUE(write_private_file(file, "two"));
  EXPECT_EQ(read_file(file), "two");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "data"), 0755u);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"official.json"});
}

TEST(WritePrivateFile, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  test::TempDir dir;
  write_file(dir.path() / "victim", "keep me");
  fs::create_symlink(dir.path() / "victim", dir.path() / "session");
  ASSERT_TRUE(write_private_file(dir.path() / "session", "token"));
  EXPECT_EQ(read_file(dir.path() / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "session"));
  EXPECT_EQ(read_file(dir.path() / "session"), "token");
}

TEST(WritePrivateFile, FailsWhenAFolderInThePathIsAFile) {
  test::TempDir dir;
  write_file(dir.path() / "plain", "x");
  Status st = write_private_file(dir.path() / "plain" / "f", "y");
  EXPECT_FALSE(st);
  EXPECT_EQ(st.error(), "Not a directory");
}

TEST(PlaceFileAtomically, KeepExistingNeverReplaces) {
  test::TempDir dir;
  const fs::path target = dir.path() / "backup";
  auto first = place_file_atomically(target, "first", 0640, Placement::keep_existing);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  auto second = place_file_atomically(target, "second", 0640, Placement::keep_existing);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RemoveTree, NeverFollowsSymbolicLinks) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "precious.txt", "x");
  const fs::path tree = dir.path() / "tree";
  write_file(tree / "a" / "b" / "file", "y");
  fs::create_symlink(outside, tree / "a" / "link-to-folder");
  fs::create_symlink(outside / "precious.txt", tree / "link-to-file");
  fs::create_symlink(dir.path() / "nowhere", tree / "dangling");

  ASSERT_TRUE(remove_tree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "precious.txt"), "x");

  // A link given as the tree itself: only the link goes.
  fs::create_symlink(outside, dir.path() / "top-link");
  ASSERT_TRUE(remove_tree(dir.path() / "top-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "top-link")));
  EXPECT_EQ(read_file(outside / "precious.txt"), "x");

  EXPECT_TRUE(remove_tree(dir.path() / "missing"));
}

}  // namespace
}  // namespace dure
