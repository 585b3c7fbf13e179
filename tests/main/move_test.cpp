// The move into the applications folder with the real copier and comparer, a recording pkill and
// shell from tests/fakebin, the headless shell answering the dialogs, and the relaunch script
// under real POSIX shells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "main/move_to_applications.h"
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

TEST(TranslocatedBundle, OnlyRemovableMediaOrATranslocatedPathGivesTheBundle) {
  const fs::path vol = Settings().volumes_dir;  // removable media
  struct Case {
    const char* exe;
    const char* bundle;  // "" for none
  };
  const Case cases[] = {
      {"/private/var/folders/zz/T/AppTranslocation/7A1B/d/Brastonvik "
       "小助手.app/Contents/MacOS/bv-helper",
       "/private/var/folders/zz/T/AppTranslocation/7A1B/d/Brastonvik 小助手.app"},
      {"/media/lin/DUre/Brastonvik 小助手.app/Contents/MacOS/bv-helper",
       "/media/lin/DUre/Brastonvik 小助手.app"},
      {"/media/Brastonvik 小助手.app/Contents/MacOS/bv-helper", "/media/Brastonvik 小助手.app"},
      {"/opt/Brastonvik 小助手.app/Contents/MacOS/bv-helper", ""},
      {"/media/DUre/DUre.APP/Contents/MacOS/bv-helper", ""},
      {"/media/DUre/.app/Contents/MacOS/bv-helper", ""},
      {"/media/DUre/DUre.apps/Contents/MacOS/bv-helper", ""},
      {"/mediaX/DUre/DUre.app/Contents/MacOS/bv-helper", ""},
      {"/Media/DUre/DUre.app/Contents/MacOS/bv-helper", ""},
      {"/private/apptranslocation/DUre.app/Contents/MacOS/bv-helper", ""},
      {"/MacOS/bv-helper", ""},
      {"/Contents/MacOS/bv-helper", ""},
  };
  for (const auto& c : cases) {
    auto got = translocated_bundle_at(c.exe, vol);
    EXPECT_EQ(got.value_or(""), fs::path(c.bundle)) << c.exe;
  }
  // The volumes folder is a setting: a bundle under another one is on a removable volume too.
  EXPECT_EQ(translocated_bundle_at("/mnt/img/DUre/X.app/Contents/MacOS/bv-helper", "/mnt/img"),
            fs::path("/mnt/img/DUre/X.app"));
}

struct MoveFixture : ::testing::Test {
  test::TempDir root;
  HeadlessShell shell;
  std::unique_ptr<App> app;
  test::TempDir tools;  // put first on PATH by with_broken_copier
  fs::path home, system_apps, volume, bundle, log;
  std::string path = std::getenv("PATH");

  void SetUp() override {
    test::use_fakebin();
    path = std::getenv("PATH");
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
    ::unsetenv("DURE_FAKEBIN_LOG");
    ::setenv("PATH", path.c_str(), 1);
    set_move_rename(nullptr);
  }

  // A copier that copies and then changes one byte of the copy's executable, or the real one.
  void with_broken_copier(bool broken) {
    test::write_file(tools.path() / "cp",
                     "#!/bin/sh\n/bin/cp \"$@\" && printf x >>\"$4/Contents/MacOS/bv-helper\"\n");
    fs::permissions(tools.path() / "cp", fs::perms(0755));
    ::setenv("PATH", ((broken ? tools.path().string() + ":" : "") + path).c_str(), 1);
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

TEST_F(MoveFixture, CopiesChecksStopsSwapsListsAndHandsOverToTheScript) {
  const fs::path target = system_apps / kName;
  make_bundle(target, "old");
  fs::create_symlink("MacOS/bv-helper", bundle / "Contents/link");
  ASSERT_TRUE(move());
  // The script is started and not waited for.
  ASSERT_TRUE(
      test::wait_until([&] { return test::read_file(log).find("sh\t-c") != std::string::npos; }));

  const fs::path exe = target / "Contents/MacOS/bv-helper";
  EXPECT_EQ(test::read_file(log), "pkill\t-f\t" + pkill_pattern(exe) + "\n" + "sh\t-c\t" +
                                      kRelaunchScript + "\tsh\t" + std::to_string(::getpid()) +
                                      "\t" + exe.string() + "\n");
  EXPECT_EQ(test::read_file(exe), "new");
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(target / "Contents/link"), "MacOS/bv-helper");
  EXPECT_EQ(test::names_in(system_apps), std::set<std::string>{kName});
  EXPECT_EQ(test::read_file(bundle / "Contents/MacOS/bv-helper"), "new") << "the original stays";
  // The desktop lists the moved copy as the helper, and gives it the helper's links.
  const std::string entry =
      test::read_file(home / ".local/share/applications/ai.brastonvik.helper.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + exe.string() + "\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/brastonvik;\n"), std::string::npos) << entry;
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
    bool broken_copy;
    bool no_folder;  // neither applications folder can be made
    bool rename_fails;
    int answer;
    std::string text;  // the failure, or "" for no dialog after the offer
  };
  const Case cases[] = {
      {"the copy differs", true, false, false, 0, "复制出来的那份校验不过"},
      {"no folder takes the copy", false, true, false, 0, "「应用程序」文件夹写不进去"},
      {"the swap-in fails", false, false, true, 0, "放不进去：Permission denied"},
      {"declined", false, false, false, 1, ""},
  };
  test::write_file(root.path() / "file", "");
  const Settings settings = app->settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(system_apps);
    make_bundle(target, "old");
    const std::string before = test::tree_listing(target);
    fs::remove(log);
    shell.clear_records();
    shell.set_dialog_answer(c.answer);
    with_broken_copier(c.broken_copy);
    app->settings = settings;
    if (c.no_folder) {
      app->settings.applications_dir = root.path() / "file/opt";
      app->settings.home = root.path() / "file/home";
    }
    set_move_rename(c.rename_fails
                        ? RenameFn([](const fs::path&, const fs::path&) { return EACCES; })
                        : RenameFn());

    EXPECT_FALSE(move());
    auto shown = dialogs();
    if (c.text.empty()) {
      EXPECT_EQ(shown.size(), 1u);
      EXPECT_FALSE(fs::exists(log)) << "a tool ran";
      EXPECT_FALSE(fs::exists(temp)) << "a copy was made";
    } else {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1]["title"], "没移成");
      EXPECT_EQ(shown[1]["text"], c.text + "\n\n可以手动把 DUre拖进「应用程序」文件夹。");
    }
    // The old copy is back in place, byte for byte; only a failed swap-in leaves the copy
    // (the next attempt removes it). The desktop is not told of a copy that is not there.
    EXPECT_EQ(test::tree_listing(target), before);
    EXPECT_FALSE(fs::exists(system_apps / ("." + kName + ".old")));
    EXPECT_EQ(fs::exists(temp), c.rename_fails);
    EXPECT_FALSE(fs::exists(home / ".local/share/applications"));
  }
}

// Each dialog stands over the main window when there is one, and says what kind it is: a
// failure as an error, the offer and the moved-but-not-reopened news as information.
TEST_F(MoveFixture, DialogsStandOverTheMainWindowWithTheirKind) {
  struct Case {
    const char* what;
    bool main_window;
    bool fail;                                               // the swap-in fails
    const char* sh;                                          // the relaunch shell
    std::vector<std::pair<std::string, std::string>> shown;  // title, kind
  };
  const std::string no_shell = (root.path() / "no-such-sh").string();
  const Case cases[] = {
      {"failure",
       true,
       true,
       nullptr,
       {{"把 DUre移到「应用程序」？", "information"}, {"没移成", "error"}}},
      {"moved, not reopened",
       true,
       false,
       no_shell.c_str(),
       {{"把 DUre移到「应用程序」？", "information"}, {"移好了", "information"}}},
      {"no main window",
       false,
       true,
       nullptr,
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
    set_move_rename(c.fail ? RenameFn([](const fs::path&, const fs::path&) { return EACCES; })
                           : RenameFn());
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
  ASSERT_TRUE(
      test::wait_until([&] { return runs(in_dest, dest_exe) && runs(in_image, image_exe); }));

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

// The relaunch script under dash and bash in POSIX mode, with a recording program as the new
// copy's executable.
class RelaunchScript : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  // A program at `exe` that records its start and arguments in the log.
  void make_program(const fs::path& exe) {
    test::write_file(exe, "#!/bin/sh\nprintf 'started %s\\n' \"$*\" >>'" + log.string() + "'\n");
    fs::permissions(exe, fs::perms(0755));
  }

  // Runs the script with the process id and the new executable until it ends.
  void run(const std::string& pid, const fs::path& exe) {
    ProcessSpec spec;
    spec.argv = GetParam();
    for (const auto& a :
         {std::string("-c"), std::string(kRelaunchScript), std::string("sh"), pid, exe.string()})
      spec.argv.push_back(a);
    spec.cwd = dir.path();
    spec.timeout = std::chrono::seconds(30);
    ProcessResult r = run_process(spec);
    EXPECT_TRUE(r.success()) << r.start_error << r.err;
  }

  test::TempDir dir;
  const fs::path log = dir.path() / "calls";
};

TEST_P(RelaunchScript, WaitsForTheOldProcessThenRunsTheNewExecutable) {
  const fs::path exe = dir.path() / "Apps" / kName / "Contents/MacOS/bv-helper";
  make_program(exe);
  // The "old helper": a shell that sleeps 1 s and then writes to the same log.
  std::string marker = "sleep 1; echo ended >> '" + log.string() + "'";
  pid_t old = spawn({"/bin/sh", "-c", marker});
  ASSERT_GT(old, 0);
  std::thread reaper([old] { ::waitpid(old, nullptr, 0); });
  run(std::to_string(old), exe);
  reaper.join();
  EXPECT_EQ(test::read_file(log), "ended\nstarted \n");
}

TEST_P(RelaunchScript, ArgumentsAreNeverReadAsShellCode) {
  const fs::path exe =
      dir.path() / "Brastonvik $(touch x) `touch y` 'q' \"d\" ;touch z.app" / "bv-helper";
  make_program(exe);
  run("999999999 $(touch p)", exe);  // no such process
  EXPECT_EQ(test::read_file(log), "started \n");
  EXPECT_EQ(test::names_in(dir.path()).size(), 2u);  // the program's folder and the log
}

INSTANTIATE_TEST_SUITE_P(Shells, RelaunchScript,
                         ::testing::Values(std::vector<std::string>{"/bin/dash"},
                                           std::vector<std::string>{"/bin/bash", "--posix"}),
                         [](const auto& param) {
                           return param.index == 0 ? "dash" : "bash_posix";
                         });

}  // namespace
}  // namespace dure
