// The move into the applications folder with the fake tools of tests/fakebin (ditto copies, the
// others record), the headless shell answering the dialogs, and the relaunch script under real
// POSIX shells.
#include "main/move_to_applications.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/headless/headless_shell.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "support/app_pages.h"
#include "support/archive_kit.h"
#include "support/test_env.h"

extern char** environ;

namespace dure {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const std::string kName = "Brastonvik 小助手.app";

void make_bundle(const fs::path& bundle, const std::string& text) {
  test::write_file(bundle / "Contents/MacOS/bv-helper", text);
  fs::permissions(bundle / "Contents/MacOS/bv-helper", fs::perms(0755));
}

TEST(TranslocatedBundle, OnlyADiskImageOrATranslocatedPathGivesTheBundle) {
  const fs::path vol = "/Volumes";
  struct Case {
    const char* exe;
    const char* bundle;  // "" for none
  };
  const Case cases[] = {
      {"/private/var/folders/zz/T/AppTranslocation/7A1B/d/Brastonvik 小助手.app/Contents/MacOS/bv-helper",
       "/private/var/folders/zz/T/AppTranslocation/7A1B/d/Brastonvik 小助手.app"},
      {"/Volumes/DUre/Brastonvik 小助手.app/Contents/MacOS/bv-helper",
       "/Volumes/DUre/Brastonvik 小助手.app"},
      {"/Volumes/Brastonvik 小助手.app/Contents/MacOS/bv-helper", "/Volumes/Brastonvik 小助手.app"},
      {"/Applications/Brastonvik 小助手.app/Contents/MacOS/bv-helper", ""},
      {"/Volumes/DUre/DUre.APP/Contents/MacOS/bv-helper", ""},
      {"/Volumes/DUre/.app/Contents/MacOS/bv-helper", ""},
      {"/Volumes/DUre/DUre.apps/Contents/MacOS/bv-helper", ""},
      {"/VolumesX/DUre/DUre.app/Contents/MacOS/bv-helper", ""},
      {"/volumes/DUre/DUre.app/Contents/MacOS/bv-helper", ""},
      {"/private/apptranslocation/DUre.app/Contents/MacOS/bv-helper", ""},
      {"/MacOS/bv-helper", ""},
      {"/Contents/MacOS/bv-helper", ""},
  };
  for (const auto& c : cases) {
    auto got = translocated_bundle_at(c.exe, vol);
    EXPECT_EQ(got.value_or(""), fs::path(c.bundle)) << c.exe;
  }
  // The volumes folder is a setting: a bundle under another one is on a disk image too.
  EXPECT_EQ(translocated_bundle_at("/mnt/img/DUre/X.app/Contents/MacOS/bv-helper", "/mnt/img"),
            fs::path("/mnt/img/DUre/X.app"));
}

struct MoveFixture : ::testing::Test {
  test::TempDir root;
  HeadlessShell shell;
  std::unique_ptr<App> app;
  fs::path home, system_apps, volume, bundle, log;

  void SetUp() override {
    test::use_fakebin();
    home = root.path() / "home";
    system_apps = root.path() / "SystemApplications";
    volume = root.path() / "Volumes/DUre";
    bundle = volume / kName;
    make_bundle(bundle, "new");
    log = root.path() / "calls";
    Settings s = test::settings_for(home);
    s.applications_dir = system_apps;
    s.volumes_dir = root.path() / "Volumes";
    s.sh_path = std::string(DURE_FAKEBIN) + "/record-sh";
    app = std::make_unique<App>(shell, s);
    ::setenv("DURE_FAKEBIN_LOG", log.c_str(), 1);
    shell.set_dialog_answer(0);
  }
  void TearDown() override {
    for (const char* v : {"DURE_FAKEBIN_LOG", "DURE_FAKEBIN_FAIL", "DURE_FAKE_XATTR_KEPT"})
      ::unsetenv(v);
    set_move_rename(nullptr);
  }

  // Runs the move; true when it ended the process with code 0.
  bool move() {
    try {
      move_to_applications(*app, bundle);
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.code, 0);
      return true;
    }
    return false;
  }

  std::vector<Json> dialogs() const {
    std::vector<Json> out;
    for (const auto& c : shell.calls())
      if (c["op"] == "message_dialog") out.push_back(c);
    return out;
  }
};

TEST_F(MoveFixture, CopiesChecksStopsSwapsAndHandsOverToTheScript) {
  const fs::path target = system_apps / kName, temp = system_apps / ("." + kName + ".tmp");
  make_bundle(target, "old");
  ASSERT_TRUE(move());
  // The script is started and not waited for.
  ASSERT_TRUE(test::wait_until([&] { return test::read_file(log).find("sh\t-c") != std::string::npos; }));

  const fs::path exe = target / "Contents/MacOS/bv-helper";
  std::string want = "ditto\t" + bundle.string() + "\t" + temp.string() + "\n" +
                     "xattr\t-dr\tcom.apple.quarantine\t" + temp.string() + "\n" +
                     "xattr\t-p\tcom.apple.quarantine\t" + temp.string() + "\n" +
                     "codesign\t--verify\t--strict\t" + temp.string() + "\n" +
                     "pkill\t-f\t" + pkill_pattern(exe) + "\n" +
                     "sh\t-c\t" + kRelaunchScript + "\tsh\t" + std::to_string(::getpid()) + "\t" +
                     target.string() + "\t" + volume.string() + "\n";
  EXPECT_EQ(test::read_file(log), want);
  EXPECT_EQ(test::read_file(exe), "new");
  EXPECT_EQ(test::names_in(system_apps), std::set<std::string>{kName});
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0]["title"], "把 DUre移到「应用程序」？");
  EXPECT_EQ(dialogs()[0]["buttons"], Json::array({"移到「应用程序」", "先不用"}));
  // A bundle name with regular-expression characters is escaped for pkill.
  EXPECT_EQ(pkill_pattern("/A (1)/x.app/Contents/MacOS/bv-helper"),
            R"(^/A \(1\)/x\.app/Contents/MacOS/bv-helper( |$))");
  EXPECT_EQ(pkill_pattern("/a\\b^$|?*+[]{}"), R"(^/a\\b\^\$\|\?\*\+\[\]\{\}( |$))");
}

TEST_F(MoveFixture, AnUnwritableSystemFolderFallsToTheHomeApplications) {
  test::write_file(root.path() / "file", "");
  app->settings.applications_dir = root.path() / "file/Applications";  // cannot be made
  const fs::path target = home / "Applications" / kName;
  make_bundle(target, "old");
  ASSERT_TRUE(move());
  EXPECT_EQ(test::read_file(target / "Contents/MacOS/bv-helper"), "new");
  EXPECT_EQ(test::names_in(home / "Applications"), std::set<std::string>{kName});
}

TEST_F(MoveFixture, FailuresAreShownAndLeaveTheHelperRunning) {
  const fs::path target = system_apps / kName, temp = system_apps / ("." + kName + ".tmp");
  struct Case {
    const char* what;
    const char* fail;      // DURE_FAKEBIN_FAIL
    bool quarantine_kept;
    bool rename_fails;
    int answer;
    std::string text;      // the failure, or "" for no dialog after the offer
  };
  const Case cases[] = {
      {"codesign fails", "codesign", false, false, 0, "复制出来的那份校验不过"},
      {"quarantine stays", "", true, false, 0, "复制出来的那份校验不过"},
      {"no folder takes the copy", "ditto", false, false, 0, "「应用程序」文件夹写不进去"},
      {"the swap-in fails", "", false, true, 0, "放不进去：Permission denied"},
      {"declined", "", false, false, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(system_apps);
    make_bundle(target, "old");
    const std::string before = test::tree_listing(target);
    fs::remove(log);
    shell.clear_records();
    shell.set_dialog_answer(c.answer);
    ::setenv("DURE_FAKEBIN_FAIL", c.fail, 1);
    if (c.quarantine_kept) ::setenv("DURE_FAKE_XATTR_KEPT", "1", 1);
    else ::unsetenv("DURE_FAKE_XATTR_KEPT");
    set_move_rename(c.rename_fails ? RenameFn([](const fs::path&, const fs::path&) { return EACCES; })
                                   : RenameFn());

    EXPECT_FALSE(move());
    auto shown = dialogs();
    if (c.text.empty()) {
      EXPECT_EQ(shown.size(), 1u);
      EXPECT_FALSE(fs::exists(log)) << "a tool ran";
    } else {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1]["title"], "没移成");
      EXPECT_EQ(shown[1]["text"], c.text + "\n\n可以手动把 DUre拖进「应用程序」文件夹。");
    }
    // The old copy is back in place, byte for byte; only a failed swap-in leaves the copy
    // (the next attempt removes it).
    EXPECT_EQ(test::tree_listing(target), before);
    EXPECT_FALSE(fs::exists(system_apps / ("." + kName + ".old")));
    EXPECT_EQ(fs::exists(temp), c.rename_fails);
  }
}

// Each dialog stands over the main window when there is one, and says what kind it is: a
// failure as an error, the offer and the moved-but-not-reopened news as information.
TEST_F(MoveFixture, DialogsStandOverTheMainWindowWithTheirKind) {
  struct Case {
    const char* what;
    bool main_window;
    const char* fail;  // DURE_FAKEBIN_FAIL
    const char* sh;    // the relaunch shell
    std::vector<std::pair<std::string, std::string>> shown;  // title, kind
  };
  const std::string no_shell = (root.path() / "no-such-sh").string();
  const Case cases[] = {
      {"failure", true, "codesign", nullptr,
       {{"把 DUre移到「应用程序」？", "information"}, {"没移成", "error"}}},
      {"moved, not reopened", true, "", no_shell.c_str(),
       {{"把 DUre移到「应用程序」？", "information"}, {"移好了", "information"}}},
      {"no main window", false, "codesign", nullptr,
       {{"把 DUre移到「应用程序」？", "information"}, {"没移成", "error"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessShell own(&test::app_pages());
    own.set_dialog_answer(0);
    if (c.main_window) {
      WindowSpec main;
      main.label = "main";
      main.page = "index.html";
      ASSERT_TRUE(own.create_window(main).ok);
    }
    App a(own, app->settings);
    if (c.sh) a.settings.sh_path = c.sh;
    ::setenv("DURE_FAKEBIN_FAIL", c.fail, 1);
    remove_tree(system_apps);
    try {
      move_to_applications(a, bundle);
    } catch (const ProcessExit&) {
      ADD_FAILURE() << "the process ended";
    }
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& d : own.calls()) {
      if (d["op"] != "message_dialog") continue;
      shown.emplace_back(d["title"], d["kind"]);
      EXPECT_EQ(d["parent"], c.main_window ? Json("main") : Json(nullptr)) << d["title"];
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(MoveFixture, WithoutAHomeFolderNothingIsCopied) {
  app->settings.home.clear();
  EXPECT_FALSE(move());
  ASSERT_EQ(dialogs().size(), 2u);
  EXPECT_EQ(dialogs()[1]["text"], "找不到用户目录\n\n可以手动把 DUre拖进「应用程序」文件夹。");
  EXPECT_FALSE(fs::exists(log));
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Whether the child has ended (and is reaped).
bool ended(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Whether the process runs the program at `exe` (it has exec'd).
bool runs(pid_t pid, const fs::path& exe) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe;
}

// The real procps pkill with the pattern: only a process started as the destination's executable
// ends, not the one started from the disk image.
TEST(MovePkillPattern, StopsOnlyTheCopyInTheDestination) {
  test::TempDir root;
  const fs::path dest_exe = root.path() / "Apps (x+y)" / kName / "Contents/MacOS/bv-helper";
  const fs::path image_exe = root.path() / "Volumes/DUre" / kName / "Contents/MacOS/bv-helper";
  for (const auto& exe : {dest_exe, image_exe}) {
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe);
  }
  pid_t in_dest = spawn({dest_exe.string(), "30"});
  pid_t in_image = spawn({image_exe.string(), "30"});
  ASSERT_GT(in_dest, 0);
  ASSERT_GT(in_image, 0);
  ASSERT_TRUE(test::wait_until([&] { return runs(in_dest, dest_exe) && runs(in_image, image_exe); }));

  // pkill signals every match before it exits; -e names each one it signalled.
  ProcessSpec pkill;
  pkill.argv = {"/usr/bin/pkill", "-e", "-f", pkill_pattern(dest_exe)};
  ProcessResult r = run_process(pkill);
  EXPECT_TRUE(r.success()) << r.start_error;
  EXPECT_EQ(r.out, "bv-helper killed (pid " + std::to_string(in_dest) + ")\n");
  EXPECT_TRUE(test::wait_until([&] { return ended(in_dest); }));
  EXPECT_FALSE(ended(in_image));
  ::kill(in_image, SIGKILL);
  ::waitpid(in_image, nullptr, 0);
}

// The relaunch script under dash and bash in POSIX mode, with the fake "hdiutil" and a recorder in
// place of the other system's "open" (the move is never offered on this platform; the helper
// itself never starts a tool of that name).
class RelaunchScript : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    test::use_fakebin();
    test::write_file(tools.path() / "open",
                     "#!/bin/sh\n{ printf open; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; "
                     "printf '\\n'; } >>\"$DURE_FAKEBIN_LOG\"\n");
    fs::permissions(tools.path() / "open", fs::perms(0755));
  }

  // Runs the script with the process id, the bundle and the volume; answers the tools' calls.
  // `first_on_path` ("<folder>:") puts tools of that folder before the others.
  std::string run(const std::string& pid, const std::string& bundle, const std::string& volume,
                  const std::string& info, const std::string& fail = "",
                  const std::string& first_on_path = "") {
    fs::path log = dir.path() / "calls", info_file = dir.path() / "info";
    fs::remove(log);
    test::write_file(info_file, info);
    ProcessSpec spec;
    spec.argv = GetParam();
    for (const auto& a : {std::string("-c"), std::string(kRelaunchScript), std::string("sh"), pid,
                          bundle, volume})
      spec.argv.push_back(a);
    spec.env = {{"DURE_FAKEBIN_LOG", log.string()},
                {"DURE_FAKE_HDIUTIL_INFO", info_file.string()},
                {"DURE_FAKEBIN_FAIL", fail},
                {"PATH", first_on_path + tools.path().string() + ":" + std::getenv("PATH")}};
    spec.cwd = dir.path();
    spec.timeout = std::chrono::seconds(30);
    ProcessResult r = run_process(spec);
    EXPECT_TRUE(r.started && r.exited) << r.start_error;  // a failed last detach fails the script
    return test::read_file(log);
  }

  test::TempDir dir;
  test::TempDir tools;
  const std::string gone = "999999999";  // no such process
};

TEST_P(RelaunchScript, WaitsForTheOldProcessThenOpensTheBundle) {
  fs::path log = dir.path() / "calls";
  // The "old helper": a shell that sleeps 1 s and then writes to the same log as the fake tools.
  std::string marker = "sleep 1; echo ended >> '" + log.string() + "'";
  pid_t old = spawn({"/bin/sh", "-c", marker});
  ASSERT_GT(old, 0);
  std::thread reaper([old] { ::waitpid(old, nullptr, 0); });
  std::string calls = run(std::to_string(old), "/Apps/" + kName, "", "");
  reaper.join();
  EXPECT_EQ(calls, "ended\nopen\t/Apps/" + kName + "\n");
}

TEST_P(RelaunchScript, DetachesTheImageOnlyWhenItIsStillMounted) {
  const std::string vol = "/Volumes/DUre 1";
  const std::string mounted = "/dev/disk4\tGUID_partition_scheme\t\n/dev/disk4s1\tApple_HFS\t" + vol + "\n";
  const std::string open = "open\t/Apps/" + kName + "\n";
  EXPECT_EQ(run(gone, "/Apps/" + kName, vol, mounted),
            open + "hdiutil\tinfo\nhdiutil\tdetach\t" + vol + "\t-quiet\n");
  // A mount point that only begins like the volume, or a volume that is not the last field.
  EXPECT_EQ(run(gone, "/Apps/" + kName, vol, "/dev/disk4s1\tApple_HFS\t" + vol + "2\n" + vol + "\tx\n"),
            open + "hdiutil\tinfo\n");
  EXPECT_EQ(run(gone, "/Apps/" + kName, "", mounted), open);
  // A failed detach is tried once more after 5 s: a recording "sleep" takes the wait.
  const fs::path with_sleep = dir.path() / "with-sleep";
  fs::create_directories(with_sleep);
  test::write_file(with_sleep / "sleep", "#!/bin/sh\nprintf 'sleep\\t%s\\n' \"$*\" >>\"$DURE_FAKEBIN_LOG\"\n");
  fs::permissions(with_sleep / "sleep", fs::perms(0755));
  EXPECT_EQ(run(gone, "/Apps/" + kName, vol, mounted, "hdiutil", with_sleep.string() + ":"),
            open + "hdiutil\tinfo\nhdiutil\tdetach\t" + vol + "\t-quiet\nsleep\t5\nhdiutil\tdetach\t" +
                vol + "\t-quiet\n");
}

TEST_P(RelaunchScript, ArgumentsAreNeverReadAsShellCode) {
  const std::string bundle = "/Apps/Brastonvik $(touch x) `touch y` 'q' \"d\" ;touch z.app";
  const std::string vol = "/Volumes/$(touch v)";
  EXPECT_EQ(run(gone, bundle, vol, "/dev/disk4s1\tApple_HFS\t" + vol + "\n"),
            "open\t" + bundle + "\nhdiutil\tinfo\nhdiutil\tdetach\t" + vol + "\t-quiet\n");
  EXPECT_THAT(test::names_in(dir.path()), ElementsAre("calls", "info"));
}

INSTANTIATE_TEST_SUITE_P(Shells, RelaunchScript,
                         ::testing::Values(std::vector<std::string>{"/bin/dash"},
                                           std::vector<std::string>{"/bin/bash", "--posix"}),
                         [](const auto& param) { return param.index == 0 ? "dash" : "bash_posix"; });

}  // namespace
}  // namespace dure
