/*
 * Builds tar archives in memory, unpacks them into temporary folders and checks what unpack_tar_gz
 * leaves on disk or refuses. The helper unpack() writes the bytes to a file, makes the staging
 * folder, runs the unpacker and returns the status together with the folder, so a test can look at
 * both. The tables run each case in a fresh folder, so files left by a refused archive cannot
 * affect the next one.
 */
#include "platform/archive_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_kit.h"
#include "support/test_env.h"

namespace dure {
namespace {

using test::TarEntry;
namespace fs = std::filesystem;
using test::mode_of;

// Keeps the temporary folder together with the result, so the caller has to hold on to this object
// for as long as it reads files below into.
struct Unpacked {
  test::TempDir dir;
  fs::path into;
  Status status;
};

std::unique_ptr<Unpacked> unpack(const std::string& archive_bytes,
                                 const UnpackLimits& limits = {}) {
  auto u = std::make_unique<Unpacked>();
  fs::path archive = u->dir.path() / "a.tar.gz";
  test::write_file(archive, archive_bytes);
  // Two levels down, so that an entry climbing out lands in this test's own folder.
  u->into = u->dir.path() / "a" / "b" / "stage";
  fs::create_directories(u->into);
  u->status = unpack_tar_gz(archive, u->into, limits);
  return u;
}

TEST(UnpackTarGz, MakesFilesAndFoldersWithSafeModes) {
  // The middle folder name alone has 150 characters, more than the 100 bytes of a tar header's
  // name field, so the path has to travel in a pax record.
  const std::string deep = "Contents/" + std::string(150, 'r') + "/long-name.txt";
  // An entry gives its name, type flag, contents, link target and mode. Flag '0' is a file, '5' a
  // folder and 'x' a pax header, whose record applies to the entry after it: here it replaces the
  // name "placeholder" with the deep path.
  auto u = unpack(test::tar_gz({
      {"./", '5', "", "", 0755},
      {"./Contents/", '5', "", "", 0777},
      {"./Contents/MacOS/bv-helper", '0', "#!/bin/sh\n", "", 04777},
      {"./Contents/Resources/", '5', "", "", 0500},
      {"./Contents/Resources/a.txt", '0', "a", "", 0644},
      {"PaxHeader", 'x', test::pax_record("path", deep)},
      {"placeholder", '0', "long"},
  }));
  ASSERT_TRUE(u->status) << u->status.error();
  // No set-id bits, no group or world write.
  EXPECT_EQ(mode_of(u->into / "Contents/MacOS/bv-helper"), 0755u);
  // The archive asks for 0777; taking away write permission for group and others leaves 0755.
  EXPECT_EQ(mode_of(u->into / "Contents"), 0755u);
  // The archive asks for 0500 and the owner's write bit is added, giving 0700. Without it, an
  // ordinary user could not put a.txt, which comes later in the archive, into the folder.
  EXPECT_EQ(mode_of(u->into / "Contents/Resources"), 0700u);  // the owner keeps the folder open
  EXPECT_EQ(test::read_file(u->into / "Contents/MacOS/bv-helper"), "#!/bin/sh\n");
  EXPECT_EQ(test::read_file(u->into / "Contents/Resources/a.txt"), "a");
  EXPECT_EQ(test::read_file(u->into / deep), "long");
  EXPECT_FALSE(fs::exists(u->into / "placeholder"));

  // The staging folder reached through a link (a home folder that is one, say) is fine.
  test::TempDir dir;
  fs::create_directory(dir.path() / "real");
  // The link's target is relative and resolves from the link's own folder. Links are refused as
  // archive entries, not on the way to the staging folder.
  fs::create_directory_symlink("real", dir.path() / "via");
  test::write_file(dir.path() / "a.tar.gz", test::tar_gz({{"Contents/x", '0', "x"}}));
  Status through = unpack_tar_gz(dir.path() / "a.tar.gz", dir.path() / "via");
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(test::read_file(dir.path() / "real/Contents/x"), "x");
}

TEST(UnpackTarGz, RefusesAnythingButFilesAndFoldersInside) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
  };
  test::TempDir outside;
  // Points into a second temporary folder, so an absolute name that got through would show up
  // there and not somewhere in the system.
  const std::string absolute = (outside.path() / "x").string();
  const Case cases[] = {
      {"absolute name", {{absolute, '0', "x"}}},
      {"absolute pax path", {{"PaxHeader", 'x', test::pax_record("path", absolute)}, {"a", '0'}}},
      {"dot-dot part", {{"../x", '0', "x"}}},
      {"dot-dot inside", {{"Contents/../../x", '0', "x"}}},
      {"dot-dot in a pax path",
       {{"PaxHeader", 'x', test::pax_record("path", "a/../../x")}, {"a", '0', "x"}}},
      {"link inside the folder", {{"Contents/", '5'}, {"l", '2', "", "Contents"}}},
      {"link outside", {{"l", '2', "", "/etc"}}},
      {"hard link", {{"a", '0', "a"}, {"b", '1', "", "a"}}},
      {"character device", {{"dev", '3'}}},
      {"block device", {{"blk", '4'}}},
      {"fifo", {{"fifo", '6'}}},
      {"same file twice", {{"a", '0', "a"}, {"a", '0', "b"}}},
      {"a folder over a file", {{"a", '0', "a"}, {"a/", '5'}}},
      {"a file over a folder", {{"a/", '5'}, {"a", '0', "a"}}},
      {"a file inside a file", {{"a", '0', "a"}, {"a/b", '0', "b"}}},
      {"a file without a name", {{"./", '0', "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = unpack(test::tar_gz(c.entries));
    // Several cases begin with a valid entry, such as the file "a" before its duplicate. The test
    // asks for a failed status and for nothing outside the staging folder; it does not ask for
    // that folder to be empty.
    EXPECT_FALSE(u->status);
    // The staging folder is a/b/stage, so "../x" and "Contents/../../x" would both land at a/b/x.
    // The next check covers a climb of one more level.
    EXPECT_FALSE(fs::exists(u->dir.path() / "a" / "b" / "x"));
    EXPECT_FALSE(fs::exists(u->dir.path() / "a" / "x"));
    EXPECT_FALSE(fs::exists(absolute));
  }
}

// A declared size near 2^64 must not wrap the running total into something small: libarchive
// refuses what does not fit its signed sizes, the limit what does.
TEST(UnpackTarGz, SizesAndCountsAreCappedWithoutWrapping) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    // The first number caps the unpacked bytes in total, the second the number of entries. Empty
    // braces keep the defaults.
    UnpackLimits limits;
    const char* refusal;  // part of the error; none when the archive is fine
  };
  // The pax record claims the given size for "b", which really holds one byte, so a refusal has to
  // come from the declared size. The file "a" comes first so that the running total is already
  // above zero.
  auto with_size = [](const std::string& size) {
    return std::vector<TarEntry>{
        {"a", '0', "a"}, {"PaxHeader", 'x', test::pax_record("size", size)}, {"b", '0', "b"}};
  };
  // Both limits are inclusive. With 10 bytes allowed, 6 + 4 passes and 6 + 5 is refused. With two
  // entries allowed, the folder "a/" counts as one, so "a/b" still fits and "c" is too many.
  const Case cases[] = {
      {"pax size 2^64-4096", with_size("18446744073709547520"), {}, "overflow"},
      {"pax size 2^60", with_size("1152921504606846976"), {}, "unpacks too large"},
      {"sizes up to the limit", {{"a", '0', "123456"}, {"b", '0', "7890"}}, {10, 100}, nullptr},
      {"one byte over the limit",
       {{"a", '0', "123456"}, {"b", '0', "78901"}},
       {10, 100},
       "unpacks too large"},
      {"entries up to the limit", {{"a/", '5'}, {"a/b", '0', "b"}}, {100, 2}, nullptr},
      {"one entry too many",
       {{"a/", '5'}, {"a/b", '0', "b"}, {"c", '0', "c"}},
       {100, 2},
       "too many entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto u = unpack(test::tar_gz(c.entries), c.limits);
    if (!c.refusal) {
      EXPECT_TRUE(u->status) << u->status.error();
      continue;
    }
    ASSERT_FALSE(u->status);
    EXPECT_NE(u->status.error().find(c.refusal), std::string::npos) << u->status.error();
  }
}

TEST(UnpackTarGz, RefusesDamagedAndUncompressedInput) {
  std::string good = test::tar_gz({{"a", '0', std::string(4000, 'a')}, {"b", '0', "b"}});
  std::string cut = good.substr(0, good.size() / 2);
  std::string plain = test::tar_bytes({{"a", '0', "a"}});
  std::string bad_sum = test::tar_bytes({{"a", '0', "a"}});
  // The name is at the start of the header, so this changes a byte that the stored checksum
  // covers.
  bad_sum[0] = 'b';  // the header no longer matches its checksum
  std::string short_data = test::tar_bytes({{"a", '0', std::string(4000, 'a')}});
  // The header takes 512 of the 1024 bytes kept. The result is compressed after the cut, so the
  // gzip layer is whole and the loss shows only when the tar data is read.
  short_data.resize(1024);  // the header promises 4000 bytes, 512 follow
  const std::pair<const char*, std::string> cases[] = {
      {"truncated gzip", cut},
      {"plain tar", plain},
      {"gzip twice", test::gzip_bytes(good)},
      {"damaged header", test::gzip_bytes(bad_sum)},
      {"data cut short", test::gzip_bytes(short_data)},
      {"junk", "junk"},
  };
  // Shows that the undamaged archive unpacks, so the failures below come from the damage and not
  // from the way the archives are built.
  ASSERT_TRUE(unpack(good)->status);
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(unpack(bytes)->status) << what;
}

}  // namespace
}  // namespace dure
