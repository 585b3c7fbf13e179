#include "platform/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::write_file;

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

TEST(WritePrivateFile, LeavesAFileThatAlreadyHoldsTheTextAlone) {
  test::TempDir dir;
  auto inode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  };
  write_file(dir.path() / "elsewhere", "text");
  fs::permissions(dir.path() / "elsewhere", fs::perms(0600));
  struct Case {
    const char* name;
    const char* bytes;  // nothing: a link to a file holding the text
    unsigned mode;
    bool kept;
  };
  for (const Case& c : {Case{"same", "text", 0600, true}, Case{"wider", "text", 0644, false},
                        Case{"other", "texT", 0600, false}, Case{"longer", "text\n", 0600, false},
                        Case{"link", nullptr, 0600, false}}) {
    const fs::path file = dir.path() / c.name;
    if (c.bytes) {
      write_file(file, c.bytes);
      fs::permissions(file, fs::perms(c.mode));
    } else {
      fs::create_symlink(dir.path() / "elsewhere", file);
    }
    const ino_t before = inode_of(file);
    ASSERT_TRUE(write_private_file(file, "text")) << c.name;
    EXPECT_FALSE(fs::is_symlink(file)) << c.name;
    EXPECT_EQ(read_file(file), "text") << c.name;
    EXPECT_EQ(mode_of(file), 0600u) << c.name;
    EXPECT_EQ(inode_of(file) == before, c.kept) << c.name;
  }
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

TEST(ReadFileBytes, OnlyRegularFilesUpToTheCapAreRead) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir.path() / "link-to-zero");
  fs::create_directory(dir.path() / "folder");
  const fs::path big = dir.path() / "big";
  write_file(big, "");
  fs::resize_file(big, kMaxReadBytes + 1);  // sparse: no disk used
  const fs::path at_cap = dir.path() / "at-cap";
  write_file(at_cap, "");
  fs::resize_file(at_cap, kMaxReadBytes);
  write_file(dir.path() / "plain", "text");
  fs::create_symlink(dir.path() / "plain", dir.path() / "link-to-plain");

  struct Case {
    std::string name;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"fifo", kNotRegularFile},
      {"link-to-fifo", kNotRegularFile},
      {"link-to-zero", kNotRegularFile},
      {"folder", kNotRegularFile},
      {"big", kFileTooLarge},
      {"at-cap", ""},
      {"plain", ""},
      {"link-to-plain", ""},
  };
  for (const Case& c : cases) {
    // A refusal never waits for a writer or reads an endless device (reading a file at the cap
    // takes what the disk takes, so it is not held to the bound).
    std::optional<decltype(read_file_bytes(dir.path()))> read;
    if (c.error.empty())
      read.emplace(read_file_bytes(dir.path() / c.name));
    else
      test::must_return([&] { read.emplace(read_file_bytes(dir.path() / c.name)); }, c.name);
    auto& bytes = *read;
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
      EXPECT_TRUE(bytes->has_value()) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error(), c.error) << c.name;
    }
  }
  EXPECT_EQ(**read_file_bytes(dir.path() / "link-to-plain"), "text");
  EXPECT_EQ((**read_file_bytes(at_cap)).size(), kMaxReadBytes);
  EXPECT_FALSE(read_file_bytes(dir.path() / "missing")->has_value());
}

// A process id no process has now: a child that has exited and been waited for.
pid_t gone_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(PlaceFileAtomically, TemporariesOfProcessesThatAreGoneAreRemoved) {
  test::TempDir dir;
  const std::string gone = std::to_string(gone_pid());
  const std::string alive = std::to_string(::getppid());
  const std::vector<std::pair<std::string, bool>> entries = {
      // name, still there after a write in the folder
      {"config.toml.tmp-" + gone + "-0", false}, {"settings.json.tmp-" + gone + "-17", false},
      {"config.toml.tmp-" + alive + "-0", true},  // its process may still be writing it
      {"config.toml.tmp-" + gone, true},          // not a name the write path makes
      {"config.toml.tmp-" + gone + "-x", true},  {"notes.tmp-old", true},
  };
  for (const auto& [name, kept] : entries) write_file(dir.path() / name, "sk-left-behind");
  write_file(dir.path() / "victim", "keep");
  const std::string planted = "config.toml.tmp-" + gone + "-5";
  fs::create_symlink(dir.path() / "victim", dir.path() / planted);

  ASSERT_TRUE(place_file_atomically(dir.path() / "config.toml", "new", 0644));
  for (const auto& [name, kept] : entries) EXPECT_EQ(fs::exists(dir.path() / name), kept) << name;
  EXPECT_TRUE(fs::is_symlink(dir.path() / planted)) << "only regular files are removed";
  EXPECT_EQ(read_file(dir.path() / "victim"), "keep");
  EXPECT_EQ(read_file(dir.path() / "config.toml"), "new");
  EXPECT_EQ(mode_of(dir.path() / "config.toml"), 0644u);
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

// Makes a chain of `depth` folders below `top`, each holding a file; one folder halfway down
// also starts a side chain, so the removal climbs back up and goes down again.
void make_deep_tree(const fs::path& top, int depth) {
  fs::create_directory(top);
  // Makes the folder inside the open one and moves the descriptor down into it.
  auto descend = [](int& fd, const char* name) {
    ASSERT_EQ(::mkdirat(fd, name, 0700), 0);
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  };
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    if (level == depth / 2) {
      int side = ::dup(fd);
      for (int s = 0; s < 40; ++s) descend(side, "side");
      ::close(side);
    }
    descend(fd, "dddddddddd");
  }
  ::close(fd);
}

// An archive can nest a file hundreds of folders down; the tree must still come out with the
// process held to few descriptors, and also deeper than a whole path can be written (1,000 levels
// make 11,000 characters).
TEST(RemoveTree, RemovesTreesOfAnyDepthWithFewDescriptors) {
  test::TempDir dir;
  for (int depth : {300, 1000}) {
    SCOPED_TRACE(depth);
    const fs::path tree = dir.path() / ("tree-" + std::to_string(depth));
    make_deep_tree(tree, depth);
    const int status = test::in_child([&] {
      const rlimit few{32, 32};
      if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(2);
      ::_exit(remove_tree(tree) ? 0 : 1);
    });
    EXPECT_EQ(status, 0) << "1: not removed; 2: no descriptor limit";
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  }
}

}  // namespace
}  // namespace dure
