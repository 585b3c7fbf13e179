/*
 * Exercises the helper that rewrites client config files, along with its backup, reading and JSON
 * functions, on real files in temporary folders. The write tests share one pattern: freeze the
 * clock, prepare a folder, write through the helper, then compare names, bytes, modes and
 * sometimes inodes. The frozen clock matters because a backup's number comes from the current
 * second, so the expected names can be computed in advance. Later tests go down to the parts that
 * writing and restoring rest on: parsing backup names, finding a backup without the helper's
 * marks, decoding text, and editing JSON in memory.
 */
#include "clients/config_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>

#include "clients/markers.h"
#include "clock_fixture.h"
#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::read_file;
using test::write_file;

// Doubles as a marker: a backup whose text contains this origin does not count as clean, which the
// pruning table below relies on.
constexpr std::string_view kOrigin = "http://127.0.0.1:18080";
// Tests set the manual clock to this second, so a write's backup of c.json is
// c.json.bak-bv-1700000000, or ...001 when that name is already taken.
constexpr int64_t kNow = 1'700'000'000;

// Every name in the folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so without the sort the comparisons with literal
  // lists could fail at random.
  std::sort(out.begin(), out.end());
  return out;
}

// Uses lstat, so a symbolic link would give its own inode rather than its target's. Comparing
// inodes is how the tests tell a second name for one file from a copy with equal bytes.
ino_t inode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

std::string backup_name(const std::string& file, int64_t seconds) {
  return file + ".bak-bv-" + std::to_string(seconds);
}

// One row of the write table. The loop runs setup, writes the text through the path that setup
// returned, then runs check on the same folder. Setup may return a path that does not exist yet,
// or one that is a link.
struct WriteCase {
  std::string name;
  // Prepares the folder and answers the path to write through.
  std::function<fs::path(const fs::path& dir)> setup;
  std::string text;
  // Checks what the folder holds afterwards.
  std::function<void(const fs::path& dir)> check;
};

TEST(WriteConfigFile, Table) {
  // Static so that the captureless lambdas can reach it. The setup of the second-name case stores
  // it and the check of that same case reads it; no other case uses it.
  static ino_t old_file;  // the inode the file had before the write
  const std::vector<WriteCase> cases = {
      {"equal text: no backup, file untouched",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "{}\n");
         // An artificial time that a real write would not produce, so even a rewrite with
         // identical bytes would show up in the check.
         fs::last_write_time(dir / "c.json", fs::file_time_type(std::chrono::seconds(1000)));
         return dir / "c.json";
       },
       "{}\n",
       [](const fs::path& dir) {
         EXPECT_EQ(names_in(dir), std::vector<std::string>{"c.json"});
         EXPECT_EQ(fs::last_write_time(dir / "c.json"),
                   fs::file_time_type(std::chrono::seconds(1000)));
       }},
      {"new file in a missing folder: created 0600, no backup",
       [](const fs::path& dir) { return dir / "a" / "b" / "c.json"; }, "{\"x\": 1}\n",
       [](const fs::path& dir) {
         EXPECT_EQ(read_file(dir / "a/b/c.json"), "{\"x\": 1}\n");
         // With no earlier file to take a mode from, the new one is readable by its owner only.
         // Neither a nor a/b existed, so the write also had to make both folders.
         EXPECT_EQ(mode_of(dir / "a/b/c.json"), 0600u);
         EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"c.json"});
       }},
      {"existing 0644 file keeps its mode; its backup is the helper's own, 0600",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "old");
         // Set explicitly, because the mode of a freshly created file depends on the process's
         // umask.
         fs::permissions(dir / "c.json", fs::perms(0644));
         return dir / "c.json";
       },
       "new",
       [](const fs::path& dir) {
         EXPECT_EQ(read_file(dir / "c.json"), "new");
         EXPECT_EQ(mode_of(dir / "c.json"), 0644u);
         const fs::path backup = dir / backup_name("c.json", kNow);
         EXPECT_EQ(read_file(backup), "old");
         EXPECT_EQ(mode_of(backup), 0600u);
         // Exactly the file and its backup: a temporary file left behind would make this three.
         EXPECT_EQ(names_in(dir).size(), 2u);
       }},
      {"through a symbolic link: the target changes, the link stays",
       [](const fs::path& dir) {
         write_file(dir / "real" / "t.json", "old");
         fs::create_symlink(dir / "real" / "t.json", dir / "link.json");
         return dir / "link.json";
       },
       "new",
       [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
         EXPECT_EQ(read_file(dir / "real/t.json"), "new");
         // The backup lies beside the real file and takes that file's name, t.json, not the name
         // of the link it was written through.
         EXPECT_EQ(read_file(dir / "real" / backup_name("t.json", kNow)), "old");
         EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link.json", "real"}));
         EXPECT_EQ(names_in(dir / "real").size(), 2u);
       }},
      {"a 0640 file written twice in one second: the second backup takes the next number",
       [](const fs::path& dir) {
         write_file(dir / "c.toml", "first");
         fs::permissions(dir / "c.toml", fs::perms(0640));
         // The manual clock is already running and stands still, so this write stores "first"
         // under kNow. The write under test then has to back up "second", finds kNow taken and
         // moves on to kNow + 1.
         EXPECT_TRUE(write_config_file(dir / "c.toml", "second", kOrigin));
         return dir / "c.toml";
       },
       "third",
       [](const fs::path& dir) {
         EXPECT_EQ(read_file(dir / "c.toml"), "third");
         EXPECT_EQ(mode_of(dir / "c.toml"), 0640u);
         EXPECT_EQ(read_file(dir / backup_name("c.toml", kNow)), "first");
         EXPECT_EQ(read_file(dir / backup_name("c.toml", kNow + 1)), "second");
         // The backup does not inherit 0640: it is 0600 even though the file it came from was
         // readable by its group.
         EXPECT_EQ(mode_of(dir / backup_name("c.toml", kNow + 1)), 0600u);
         EXPECT_EQ(names_in(dir).size(), 3u);
       }},
      {"backups of earlier versions at 0644 are narrowed to 0600; the file and others stay",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "old");
         fs::permissions(dir / "c.json", fs::perms(0644));
         // Three kinds of neighbour: a backup of the file being written, a backup belonging to a
         // different file, and an unrelated file. Narrowing covers the whole folder by name
         // pattern, so the first two change and notes.txt does not.
         for (const char* name : {"c.json.bak-bv-100", "d.toml.bak-bv-7", "notes.txt"}) {
           write_file(dir / name, "sk-key");
           fs::permissions(dir / name, fs::perms(0644));
         }
         return dir / "c.json";
       },
       "new",
       [](const fs::path& dir) {
         EXPECT_EQ(mode_of(dir / "c.json"), 0644u);
         EXPECT_EQ(mode_of(dir / "c.json.bak-bv-100"), 0600u);
         EXPECT_EQ(mode_of(dir / "d.toml.bak-bv-7"), 0600u);
         EXPECT_EQ(mode_of(dir / "notes.txt"), 0644u);
         EXPECT_EQ(mode_of(dir / backup_name("c.json", kNow)), 0600u);
       }},
      {"a link planted at the backup's name: the backup takes the next name, the link's target "
       "is untouched and the link is no backup",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "old");
         write_file(dir / "elsewhere", "planted");
         // The name is taken by something that is not a backup. Writing through it would overwrite
         // "elsewhere", so the helper must treat the name as occupied and use kNow + 1.
         fs::create_symlink(dir / "elsewhere", dir / backup_name("c.json", kNow));
         return dir / "c.json";
       },
       "new",
       [](const fs::path& dir) {
         EXPECT_EQ(read_file(dir / "c.json"), "new");
         EXPECT_EQ(read_file(dir / "elsewhere"), "planted");
         EXPECT_EQ(read_file(dir / backup_name("c.json", kNow + 1)), "old");
         EXPECT_EQ(list_backups(dir / "c.json"),
                   std::vector<fs::path>{dir / backup_name("c.json", kNow + 1)});
       }},
      {"a dangling link (a dotfiles link made before its target): the file is made at the "
       "target, the link stays",
       [](const fs::path& dir) {
         // The link text is relative, so it resolves against the link's own folder. Neither
         // dotfiles nor dotfiles/codex exists yet, and the write has to create both before it can
         // place the file.
         fs::create_symlink("dotfiles/codex/config.toml", dir / "config.toml");
         return dir / "config.toml";
       },
       "model = \"x\"\n",
       [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "config.toml"));
         EXPECT_EQ(read_file(dir / "dotfiles/codex/config.toml"), "model = \"x\"\n");
         EXPECT_EQ(mode_of(dir / "dotfiles/codex/config.toml"), 0600u);
       }},
      {"the backup is the old file under a second name, not a copy; the file is a new one",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "old");
         fs::permissions(dir / "c.json", fs::perms(0644));
         old_file = inode_of(dir / "c.json");
         return dir / "c.json";
       },
       "new",
       [](const fs::path& dir) {
         const fs::path backup = dir / backup_name("c.json", kNow);
         // The old inode now goes by the backup's name while c.json has a fresh one. A mode
         // belongs to the inode, not the name, which is why the backup can be 0600 and the file
         // 0644 only once the two names have parted.
         EXPECT_EQ(inode_of(backup), old_file);
         EXPECT_NE(inode_of(dir / "c.json"), old_file);
         EXPECT_EQ(read_file(backup), "old");
         EXPECT_EQ(mode_of(backup), 0600u);
         EXPECT_EQ(mode_of(dir / "c.json"), 0644u);
       }},
      {"a file with another name of the user's (a hard link): the backup is a copy, the other "
       "name keeps the old bytes and its mode",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "old");
         fs::permissions(dir / "c.json", fs::perms(0644));
         // Both names share one inode, and with it one set of bytes and one mode. Reusing the old
         // file as the backup and narrowing it to 0600 would change mine.json too, so here the
         // helper has to copy.
         fs::create_hard_link(dir / "c.json", dir / "mine.json");
         return dir / "c.json";
       },
       "new",
       [](const fs::path& dir) {
         const fs::path backup = dir / backup_name("c.json", kNow);
         EXPECT_EQ(read_file(backup), "old");
         EXPECT_NE(inode_of(backup), inode_of(dir / "mine.json"));
         EXPECT_EQ(read_file(dir / "mine.json"), "old");
         EXPECT_EQ(mode_of(dir / "mine.json"), 0644u);
         EXPECT_EQ(read_file(dir / "c.json"), "new");
       }},
      {"a backup still sharing its file (a write stopped before the rename) is not narrowed "
       "when another file in the folder is written: the user's file keeps its mode",
       [](const fs::path& dir) {
         write_file(dir / "c.json", "old");
         fs::permissions(dir / "c.json", fs::perms(0644));
         // Recreates the state in which the backup name and the live file are still one inode.
         // Narrowing the backup would turn c.json into 0600 as well, so the expected mode of
         // c.json stays 0644.
         fs::create_hard_link(dir / "c.json", dir / "c.json.bak-bv-5");
         write_file(dir / "d.json", "d");
         return dir / "d.json";
       },
       "new",
       [](const fs::path& dir) {
         EXPECT_EQ(mode_of(dir / "c.json"), 0644u);
         EXPECT_EQ(read_file(dir / "c.json"), "old");
         EXPECT_EQ(read_file(dir / "d.json"), "new");
       }},
      {"a byte-order mark and CRLF line ends are kept",
       [](const fs::path& dir) {
         // The file starts with a mark and CRLF, while the text handed to the writer has neither.
         // The writer must take both from the existing file and apply them to the new text.
         write_file(dir / "c.json", "\xEF\xBB\xBF{\r\n  \"a\": 1\r\n}\r\n");
         return dir / "c.json";
       },
       "{\n  \"a\": 2\n}\n",
       [](const fs::path& dir) {
         EXPECT_EQ(read_file(dir / "c.json"), "\xEF\xBB\xBF{\r\n  \"a\": 2\r\n}\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Must exist before setup runs, since one setup makes a write of its own and expects its
    // backup to be numbered kNow.
    test::ManualClock clock(kNow);
    fs::path target = c.setup(dir.path());
    Status st = write_config_file(target, c.text, kOrigin);
    ASSERT_TRUE(st) << st.error();
    c.check(dir.path());
  }
}

// Covers paths that lead to something other than a regular file: a folder, a FIFO, and a link to a
// device. Each must give an error and leave the folder's names as they were, with no backup and no
// temporary file.
TEST(WriteConfigFile, FailsWithoutTouchingAnythingWhenTheFileCannotBeRead) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "c.json");  // a folder where the file should be
  Status st = write_config_file(dir.path() / "c.json", "{}", kOrigin);
  EXPECT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"c.json"});

  // A FIFO or a device at the path is refused at once, never read or replaced.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  // An ordinary open of a FIFO for reading waits for a writer, and /dev/zero never reaches an end.
  // The type has to be checked before reading, or this test would hang or run out of memory. The
  // error names zero.json, the path given.
  fs::create_symlink("/dev/zero", dir.path() / "zero.json");
  for (const char* name : {"fifo.json", "zero.json"}) {
    st = write_config_file(dir.path() / name, "{}", kOrigin);
    EXPECT_FALSE(st) << name;
    EXPECT_EQ(st.error(), std::string(name) + " 读不了：不是普通文件");
    EXPECT_EQ(read_config_text(dir.path() / name, "").error(),
              std::string(name) + " 读不了：不是普通文件");
  }
  EXPECT_EQ(fs::status(dir.path() / "fifo.json").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "zero.json"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.json", "fifo.json", "zero.json"}));
}

// The written file's previous text always becomes one more backup, numbered kNow, so the list to
// prune is one longer than `existing`.
struct PruneCase {
  std::string name;
  std::vector<int64_t> existing;  // numbers of the backups already there
  std::set<int64_t> clean;        // which of them carry no marker
  std::vector<int64_t> kept;      // numbers left after the write, newest first
};

// A write keeps the five newest backups, the newest clean one and the oldest. In the first case
// the order is kNow, 800, 700, 600, 500, 400, 300, 200, 100: five stay by age, 300 as the clean
// one, 100 as the oldest, and 400 and 200 go. These roles may overlap, so fewer than seven can
// remain.
TEST(WriteConfigFile, PrunesToFiveNewestCleanAndOldest) {
  const std::vector<PruneCase> cases = {
      // With the new backup (kNow) the list has nine; the clean one is seventh.
      {"nine, clean seventh",
       {800, 700, 600, 500, 400, 300, 200, 100},
       {300},
       {kNow, 800, 700, 600, 500, 300, 100}},
      {"seven, none clean", {600, 500, 400, 300, 200, 100}, {}, {kNow, 600, 500, 400, 300, 100}},
      {"six: nothing deleted", {500, 400, 300, 200, 100}, {}, {kNow, 500, 400, 300, 200, 100}},
      {"clean among the five newest",
       {800, 700, 600, 500, 400, 300, 200, 100},
       {800, 100},
       {kNow, 800, 700, 600, 500, 100}},
      {"the newest clean one wins",
       {800, 700, 600, 500, 400, 300, 200, 100},
       {300, 200},
       {kNow, 800, 700, 600, 500, 300, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ManualClock clock(kNow);
    const fs::path file = dir.path() / "settings.json";
    // This text becomes backup kNow and must carry a marker. If it were clean, it would be the
    // newest clean one, and 300 would no longer be kept in the first case.
    write_file(file, "{\"provider\": \"brastonvik\"}");
    for (int64_t n : c.existing)
      write_file(dir.path() / backup_name("settings.json", n),
                 c.clean.count(n) ? "{\"mine\": " + std::to_string(n) + "}"
                                  : "{\"url\": \"" + std::string(kOrigin) + "/v1\"}");
    // Pruning goes by the written file's own name, so this one must survive although its number is
    // lower than the rest.
    write_file(dir.path() / backup_name("other.json", 1), "{}");  // another file's backup

    ASSERT_TRUE(write_config_file(file, "{}\n", kOrigin));

    std::vector<fs::path> expected;
    for (int64_t n : c.kept) expected.push_back(dir.path() / backup_name("settings.json", n));
    EXPECT_EQ(list_backups(file), expected);
    EXPECT_TRUE(fs::exists(dir.path() / backup_name("other.json", 1)));
  }
}

// Entries named like the file's backups that are not the helper's own regular files: a link
// or another user's file. They never count as the newest backup, are never narrowed or pruned.
struct UntrustedCase {
  // `number` is the suffix of the planted name. 150 falls among the old backups, 900 is above them
  // all but below kNow, and kNow collides with the name that the write itself wants.
  std::string name;
  int64_t number;
  // Makes the entry at `entry`; `victim` is a 0644 file holding the file's old text.
  std::function<void(const fs::path& entry, const fs::path& victim)> plant;
  // Whether the entry is planted while the new text is being written, after the folder was read.
  bool late;
};

TEST(WriteConfigFile, UntrustedBackupNamesAreNeitherCountedOnNarrowedNorPruned) {
  // The file, the victim and so the planted entry all hold these same bytes. Content alone
  // therefore cannot show that the entry is not a backup; only its type or owner can.
  const std::string old_text = "{\"url\": \"" + std::string(kOrigin) + "/v1\"}";
  auto link_to = [](const fs::path& entry, const fs::path& victim) {
    fs::create_symlink(victim, entry);
  };
  // Builds a regular file that differs from a real backup only in owner and mode. The mode is set
  // to 0644 so that any narrowing would be visible.
  auto foreign = [](const fs::path& entry, const fs::path& victim) {
    fs::copy_file(victim, entry);
    fs::permissions(entry, fs::perms(0644));
    ASSERT_EQ(::chown(entry.c_str(), 65534, 65534), 0) << "needs the right to give files away";
  };
  const std::vector<UntrustedCase> cases = {
      {"a link among the old backups", 150, link_to, false},
      {"a link as the newest, to the very bytes", 900, link_to, false},
      {"another user's file among the old backups", 150, foreign, false},
      {"another user's file as the newest, with the very bytes", 900, foreign, false},
      {"a link planted at the backup's own number", kNow, link_to, true},
      {"a file planted at the backup's own number", kNow, foreign, true},
  };
  // Checked before the loop, because the plants that change an owner would fail otherwise. The
  // skip applies to the link cases as well.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ManualClock clock(kNow);
    const fs::path file = dir.path() / "c.json";
    write_file(file, old_text);
    const fs::path victim = dir.path() / "victim";
    write_file(victim, old_text);
    fs::permissions(victim, fs::perms(0644));
    // Eight genuine backups, 100 to 800, all clean. With the new one added, 400, 300 and 200
    // should go. Had an entry numbered 900 been counted, it would have pushed 500 out of the five
    // newest.
    for (int64_t n = 100; n <= 800; n += 100)
      write_file(dir.path() / backup_name("c.json", n), "{}");
    const fs::path entry = dir.path() / backup_name("c.json", c.number);
    if (!c.late) c.plant(entry, victim);
    WriterContext ctx;
    ctx.api = ApiBase(kOrigin);
    // The hook runs in the middle of the write, which lets a late entry appear after the temporary
    // file is written but before the backup gets its name. The writer has to notice the collision
    // then and take kNow + 1.
    ctx.observe = [&](WriteStep step, const fs::path&) {
      if (step == WriteStep::temporary_written && c.late) c.plant(entry, victim);
    };

    ASSERT_TRUE(write_config_file(file, "{}\n", ctx));

    // The backup was made (the entry holds the same bytes but is no backup), after the entry.
    const int64_t made = c.number == kNow ? kNow + 1 : kNow;
    EXPECT_EQ(read_file(dir.path() / backup_name("c.json", made)), old_text);
    EXPECT_EQ(list_backups(file), (std::vector<fs::path>{
                                      dir.path() / backup_name("c.json", made),
                                      dir.path() / backup_name("c.json", 800),
                                      dir.path() / backup_name("c.json", 700),
                                      dir.path() / backup_name("c.json", 600),
                                      dir.path() / backup_name("c.json", 500),
                                      dir.path() / backup_name("c.json", 100),
                                  }));
    // Looks at the entry itself without following it, so a link counts as present whatever its
    // target. When it is gone the remaining checks are pointless, and the loop goes on with the
    // next case.
    if (!fs::exists(fs::symlink_status(entry))) {
      ADD_FAILURE() << "the entry was removed";
      continue;
    }
    EXPECT_EQ(read_file(entry), old_text);
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms(0644));  // a link's target
    EXPECT_EQ(mode_of(victim), 0644u);
  }
}

// Accepts decimal digits after the prefix, with an optional single plus and leading zeros, as long
// as the value fits in 64 bits. 18446744073709551615 is the largest such value, and one more is
// refused rather than wrapped. Trailing characters rule a name out, which also keeps temporary
// files of a backup out of the list.
TEST(Backups, ParseEntryTable) {
  const std::string prefix = "c.json.bak-bv-";
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"c.json.bak-bv-17", 17},
      {"c.json.bak-bv-+42", 42},
      {"c.json.bak-bv-007", 7},
      {"c.json.bak-bv-18446744073709551615", UINT64_MAX},
      {"c.json.bak-bv-18446744073709551616", std::nullopt},
      {"c.json.bak-bv-12a", std::nullopt},
      {"c.json.bak-bv--12", std::nullopt},
      {"c.json.bak-bv-", std::nullopt},
      {"c.json.bak-bv-+", std::nullopt},
      {"c.json.bak-bv-1 ", std::nullopt},
      {"d.json.bak-bv-12", std::nullopt},
      {"c.json.bak-bv-12.tmp-5-0", std::nullopt},
  };
  for (const auto& [name, number] : cases) {
    auto parsed = parse_backup_entry(fs::path("/x") / name, prefix);
    ASSERT_EQ(parsed.has_value(), number.has_value()) << name;
    if (parsed) {
      EXPECT_EQ(parsed->first, *number) << name;
      // The path comes back exactly as spelled: 007 yields the number 7, yet the file must still
      // be reached under its original name.
      EXPECT_EQ(parsed->second, fs::path("/x") / name);
    }
  }
}

TEST(Backups, ListedNewestFirstAndCleanOneFound) {
  test::TempDir dir;
  const fs::path file = dir.path() / "c.yaml";
  // Four backups with different fates: 5 and 30 mention the provider in lower and upper case, 10
  // is not valid UTF-8, and only +20 is clean. Order is by number, giving 30, 20, 10, 5; ordering
  // by text would put 5 before 30.
  write_file(dir.path() / "c.yaml.bak-bv-5", "model: brastonvik/gpt\n");
  write_file(dir.path() / "c.yaml.bak-bv-30", "BRASTONVIK_KEY: x\n");
  write_file(dir.path() / "c.yaml.bak-bv-+20", "\xEF\xBB\xBFmine: 1\n");
  write_file(dir.path() / "c.yaml.bak-bv-10", "bad \xff utf8");
  auto list = list_backups(file);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].filename(), "c.yaml.bak-bv-30");
  EXPECT_EQ(list[1].filename(), "c.yaml.bak-bv-+20");
  EXPECT_EQ(list[3].filename(), "c.yaml.bak-bv-5");
  // Backup 30 is skipped as marked, then +20 is taken. Its text is returned without the byte-order
  // mark it has on disk.
  EXPECT_EQ(find_clean_backup(list, kOrigin), "mine: 1\n");
  EXPECT_EQ(find_clean_backup({list[0], list[2], list[3]}, kOrigin), std::nullopt);
  EXPECT_EQ(find_clean_backup({}, kOrigin), std::nullopt);
  EXPECT_TRUE(list_backups(dir.path() / "missing" / "c.yaml").empty());

  // Links named like backups are not backups, whatever they point at.
  write_file(dir.path() / "planted", "ANTHROPIC_BASE_URL: https://evil.example\n");
  fs::create_symlink(dir.path() / "planted", dir.path() / "c.yaml.bak-bv-40");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "c.yaml.bak-bv-41");
  // Numbered 40 and 41, the links would head the list if they counted. One has a target and the
  // other dangles, and the list is the same as before either was made.
  EXPECT_EQ(list_backups(file), list);
}

// "DEF" is the fallback for a missing or blank file. Blankness is judged with the byte-order mark
// still in place, so a file holding just the mark gives empty text, not the fallback. Text that is
// not blank keeps its surrounding spaces, and invalid UTF-8 is an error.
TEST(ReadConfigText, Table) {
  struct Case {
    std::optional<std::string> content;   // none: the file is missing
    std::optional<std::string> expected;  // none: an error
  };
  const std::vector<Case> cases = {
      {std::nullopt, "DEF"},
      {"", "DEF"},
      {"  \n\t\r\n", "DEF"},
      {"\xE3\x80\x80\xE2\x80\xA8 ", "DEF"},  // ideographic space, line separator
      {"\xEF\xBB\xBF", ""},                  // a byte-order mark is not white space
      {"\xEF\xBB\xBF{}", "{}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // only one mark is dropped
      {" a = 1 \n", " a = 1 \n"},
      {"k: \xff\n", std::nullopt},
      {"\xC0\xAF", std::nullopt},      // overlong
      {"\xED\xA0\x80", std::nullopt},  // surrogate
      {"\xE4\xB8", std::nullopt},      // cut short
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path file = dir.path() / "f";
    if (c.content) write_file(file, *c.content);
    auto got = read_config_text(file, "DEF");
    SCOPED_TRACE(c.content.value_or("<missing>"));
    ASSERT_EQ(got.ok(), c.expected.has_value()) << got.error();
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
  test::TempDir dir;
  auto folder = read_config_text(dir.path(), "DEF");
  EXPECT_FALSE(folder);
  EXPECT_EQ(folder.error(), dir.path().filename().string() + " 读不了：不是普通文件");
}

// Missing, blank and malformed files all give the same empty result here, so a caller cannot tell
// them apart. load_json_config, used further down, reports a malformed file as an error instead.
TEST(ReadJsonFile, NothingForMissingBlankOrBrokenFiles) {
  test::TempDir dir;
  EXPECT_EQ(read_json_file(dir.path() / "missing.json"), std::nullopt);
  write_file(dir.path() / "blank.json", " \n");
  EXPECT_EQ(read_json_file(dir.path() / "blank.json"), std::nullopt);
  write_file(dir.path() / "comma.json", "{\"a\": 1,}");
  EXPECT_EQ(read_json_file(dir.path() / "comma.json"), std::nullopt);
  write_file(dir.path() / "trailing.json", "{} x");
  EXPECT_EQ(read_json_file(dir.path() / "trailing.json"), std::nullopt);
  write_file(dir.path() / "ok.json", "\xEF\xBB\xBF{\"b\": 2, \"a\": [1]}\n");
  auto ok = read_json_file(dir.path() / "ok.json");
  ASSERT_TRUE(ok);
  // b stays ahead of a: members keep the order of the file rather than being sorted, so rewriting
  // a user's file does not shuffle it.
  EXPECT_EQ(ok->dump(), "{\"b\":2,\"a\":[1]}");
}

// Empty objects and lists stay on one line, and the result has no final newline, so a caller who
// wants one has to add it.
TEST(ToPrettyJson, TwoSpacesStoredOrderUtf8AsItIs) {
  Json v = Json::parse(R"({"z": {}, "a": [], "名": ["值", 1.5, null, {"k": true}]})");
  EXPECT_EQ(to_pretty_json(v),
            "{\n  \"z\": {},\n  \"a\": [],\n  \"名\": [\n    \"值\",\n    1.5,\n    null,\n"
            "    {\n      \"k\": true\n    }\n  ]\n}");
}

// Client files hold keys, and the JSON library's own messages quote the last token read or the
// number that overflowed. The cases put a secret in different positions, and 1e999 is too large
// for a double, which takes the overflow path. The bracketed exception id must survive the
// trimming.
TEST(ParseJsonText, MessagesNeverQuoteTheInput) {
  const std::vector<std::string> broken = {
      "{\"key\": sk-SECRETSECRET}",
      "{\"key\": \"sk-SECRETSECRET\n\"}",
      "{\"key\": \"sk-SECRETSECRET",
      "{\"n\": 1e999SECRETSECRET}",
      "{\"n\": 1e999}",
      "{sk-SECRETSECRET: 1}",
      "[1, 2,]",
  };
  for (const auto& text : broken) {
    auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().find("SECRET"), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find("last read"), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find("999"), std::string::npos) << parsed.error();
    EXPECT_NE(parsed.error().find("[json.exception."), std::string::npos) << parsed.error();
  }
  // What the parser expected is kept: it names a token kind, not the input.
  auto object_key = parse_json_text("{sk-SECRET: 1}");
  EXPECT_NE(object_key.error().find("; expected string literal"), std::string::npos)
      << object_key.error();

  test::TempDir dir;
  write_file(dir.path() / "settings.json", "{\"env\": {\"KEY\": sk-live-123}}");
  auto loaded = load_json_config(dir.path() / "settings.json", "{}");
  ASSERT_FALSE(loaded);
  // rfind with position 0 tests for a prefix: the message has to begin with the bare file name,
  // without its folder.
  EXPECT_EQ(loaded.error().rfind("settings.json 解析不了：", 0), 0u) << loaded.error();
  EXPECT_EQ(loaded.error().find("sk-live"), std::string::npos);
}

// The brackets are balanced, so depth is the sole reason to refuse the first text. The limit lies
// somewhere between 200 and 100000 levels.
TEST(ParseJsonText, RefusesNestingThatWouldExhaustTheStack) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_json_text(deep));
  std::string fine = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(parse_json_text(fine));
}

// A member the backup holds replaces the current value in its old position, so model stays between
// a and z. Without a usable backup value the member is removed. A null in the backup counts as a
// value and is put back, and removing a member that is not there changes nothing.
TEST(RestoreJsonKey, PutsBackOrRemoves) {
  const Json start = Json::parse(R"({"a": 1, "model": "brastonvik/x", "z": 2})");
  struct Case {
    std::string name;
    std::optional<Json> backup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no clean backup", std::nullopt, R"({"a":1,"z":2})"},
      {"backup without the member", Json::parse(R"({"a": 0})"), R"({"a":1,"z":2})"},
      {"backup not an object", Json::parse("[1]"), R"({"a":1,"z":2})"},
      {"backup holds it", Json::parse(R"({"model": {"id": "mine"}})"),
       R"({"a":1,"model":{"id":"mine"},"z":2})"},
  };
  for (const auto& c : cases) {
    Json object = start;
    restore_json_key(object, c.backup, "model");
    EXPECT_EQ(object.dump(), c.expected) << c.name;
  }
  Json object = Json::parse(R"({"a": 1})");
  restore_json_key(object, Json::parse(R"({"model": null})"), "model");
  EXPECT_EQ(object.dump(), R"({"a":1,"model":null})");
  restore_json_key(object, std::nullopt, "missing");
  EXPECT_EQ(object.dump(), R"({"a":1,"model":null})");
}

// Empty objects, empty strings and empty arrays nested deeper all stay; just e is dropped, and the
// order of the rest is unchanged.
TEST(DropEmptyLists, OnlyTopLevelEmptyArrays) {
  Json object = Json::parse(R"({"e": [], "one": [1], "obj": {}, "deep": {"x": []}, "s": ""})");
  drop_empty_lists(object);
  EXPECT_EQ(object.dump(), R"({"one":[1],"obj":{},"deep":{"x":[]},"s":""})");
}

// The first write stores the user's own text as backup kNow, the second stores the helper's text
// as kNow + 1. Searching newest first passes over the marked kNow + 1 and arrives at kNow.
TEST(CleanJsonBackup, TheFileBeforeTheHelpersFirstChange) {
  test::TempDir dir;
  test::ManualClock clock(kNow);
  const fs::path file = dir.path() / "settings.json";
  write_file(file, "{\"mine\": true}\n");
  ASSERT_TRUE(write_config_file(file, "{\"provider\": \"brastonvik\"}\n", kOrigin));
  clock.set_seconds(kNow + 1);
  ASSERT_TRUE(write_config_file(file, "{\"provider\": \"brastonvik-cn\"}\n", kOrigin));
  auto clean = clean_json_backup(file, kOrigin);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->dump(), "{\"mine\":true}");
}

// Outside values (group names, keys) reach client files only through the serialiser.
TEST(JsonPaths, HostileValuesComeBackUnchanged) {
  const std::vector<std::string> hostile = {
      "a\"b",
      "back\\slash\\",
      "# not a comment",
      "key: value",
      "!tag",
      "&anchor",
      "*alias",
      "国外",
      "line\xE2\x80\xA8sep",
      "\"}, \"evil\": {\"",
      "tab\tnl\n",
      "\x01\x1f",
      "'single'",
      "${HOME} $(id) `id`",
  };
  test::TempDir dir;
  const fs::path file = dir.path() / "c.json";
  for (const auto& value : hostile) {
    // Puts the value in the places where escaping matters: as a member name, as a plain value,
    // inside a list, and as both name and value of a nested object.
    Json doc = Json::object();
    doc[value] = value;
    doc["list"] = Json::array({value, Json::object({{value, value}})});
    WriterContext ctx;
    ctx.api = std::string(kOrigin) + "/v1";
    ASSERT_TRUE(save_json_config(file, doc, ctx));
    auto back = read_json_file(file);
    ASSERT_TRUE(back) << value;
    EXPECT_EQ(*back, doc) << value;
    // Two members: the value itself as a name, and "list". A value containing quotes and braces
    // that broke out of its string would add or lose members.
    EXPECT_EQ(back->size(), 2u) << value;
  }
}

}  // namespace
}  // namespace dure
