/*
 * Packs small archives in memory, unpacks them into a fresh temporary folder and checks the
 * returned status, then the files on disk where those matter. The tests go through unpack(), which
 * saves the bytes, creates the target folder and calls unpack_tar_gz on the pair. Entries give
 * name, tar type character, content, link target and mode, and trailing fields may be left out.
 */
#include "platform/tar_gz.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_kit.h"
#include "support/test_env.h"

namespace dure {
namespace {

using test::TarEntry;
namespace fs = std::filesystem;

struct Unpacked {
  test::TempDir dir;
  fs::path into;
  Status status;
};

// Returned by pointer, so the TempDir is neither copied nor moved and the checks can still look
// into the tree.
std::unique_ptr<Unpacked> unpack(const std::string& archive_bytes) {
  auto u = std::make_unique<Unpacked>();
  fs::path archive = u->dir.path() / "a.tar.gz";
  test::write_file(archive, archive_bytes);
  // Two levels down, so that every escape the tests try still lands inside the test's own folder.
  u->into = u->dir.path() / "up" / "stage";
  fs::create_directories(u->into);
  u->status = unpack_tar_gz(archive, u->into);
  return u;
}

TEST(UnpackTarGz, MakesFilesFoldersAndInTreeLinksWithSafeModes) {
  auto u = unpack(test::tar_gz({
      {"./", '5', "", "", 0755},
      {"./Contents/", '5', "", "", 0755},
      {"./Contents/MacOS/bv-helper", '0', "#!/bin/sh\n", "", 04777},
      {"./Contents/Resources/a.txt", '0', "a", "", 0644},
      {"./Contents/Current", '2', "", "Resources", 0777},
      {"./Contents/Resources/up", '2', "", "../MacOS/bv-helper", 0777},
  }));
  ASSERT_TRUE(u->status) << u->status.error();
  struct stat st;
  ASSERT_EQ(::lstat((u->into / "Contents/MacOS/bv-helper").c_str(), &st), 0);
  // The mask keeps the set-id bits in the comparison: 04777 has to come out as 0755, and 04755
  // would fail.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id, no group/world write
  EXPECT_EQ(test::read_file(u->into / "Contents/Resources/a.txt"), "a");
  EXPECT_EQ(fs::read_symlink(u->into / "Contents/Current"), "Resources");
  // A ".." in a link target is accepted while it stays in the tree: from Contents/Resources this
  // one leads to Contents/MacOS/bv-helper.
  EXPECT_EQ(fs::read_symlink(u->into / "Contents/Resources/up"), "../MacOS/bv-helper");
}

TEST(UnpackTarGz, RefusesEntriesThatReachOutside) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  // "d/../.." needs links resolved, not just text: by its text, Contents/d/../.. is the target
  // folder itself, but d points to Contents, so the two steps up end in the folder above it.
  const Case cases[] = {
      {"absolute name", {{"OUTSIDE/x", '0', "x"}}},
      {"dot-dot part", {{"../x", '0', "x"}}},
      {"dot-dot inside", {{"Contents/../../x", '0', "x"}}},
      {"absolute link", {{"l", '2', "", "/etc"}}},
      {"link climbing out", {{"Contents/l", '2', "", "../../x"}}},
      {"link climbing after descending", {{"Contents/d", '2', "", "."}, {"Contents/l", '2', "", "d/../.."}}},
      {"path through a link", {{"l", '2', "", "Contents"}, {"Contents/", '5'}, {"l/x", '0', "x"}}},
      {"hard link", {{"a", '0', "a"}, {"b", '1', "", "a"}}},
      {"character device", {{"dev", '3'}}},
      {"block device", {{"blk", '4'}}},
      {"fifo", {{"fifo", '6'}}},
      {"same file twice", {{"a", '0', "a"}, {"a", '0', "b"}}},
  };
  for (const auto& c : cases) {
    test::TempDir outside;
    std::vector<TarEntry> entries = c.entries;
    // An absolute name is known only once the temporary folder exists, so the marker is replaced
    // in a copy of the constant entries.
    for (TarEntry& e : entries)
      if (e.name.starts_with("OUTSIDE/")) e.name = (outside.path() / "x").string();
    auto u = unpack(test::tar_gz(entries));
    EXPECT_FALSE(u->status) << c.what;
    EXPECT_FALSE(fs::exists(u->dir.path() / "x")) << c.what;
    // From up/stage, both "../x" and "Contents/../../x" would land here.
    EXPECT_FALSE(fs::exists(u->dir.path() / "up" / "x")) << c.what;
    EXPECT_FALSE(fs::exists(outside.path() / "x")) << c.what;
  }
}

TEST(UnpackTarGz, RefusesDamagedAndUncompressedInput) {
  std::string good = test::tar_gz({{"a", '0', "a"}});
  std::string cut = good.substr(0, good.size() / 2);
  std::string plain = test::tar_bytes({{"a", '0', "a"}});
  std::string bad_sum = test::tar_bytes({{"a", '0', "a"}});
  // The changed byte is in the entry's name. The gzip layer around it is intact, so the refusal
  // has to come from reading the tar header.
  bad_sum[0] = 'b';  // the header no longer matches its checksum
  for (const auto& bytes : {cut, plain, test::gzip_bytes(bad_sum), std::string("junk")})
    EXPECT_FALSE(unpack(bytes)->status);
}

}  // namespace
}  // namespace dure
