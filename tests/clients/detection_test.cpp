#include "clients/detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_fixture.h"
#include "clients/desktop_identity.h"
#include "clients/launcher.h"

namespace dure {
namespace {

namespace fs = std::filesystem;
using test::ClientHome;
using test::InProcess;
using test::StillSteadyClock;
using ::testing::IsEmpty;

bool installed(const ClientHome& h, const std::string& id) {
  return is_client_installed(*find_client(id), h.settings);
}

TEST(Installed, FoldersAndDesktopEntries) {
  ClientHome h;
  // The configuration folder is enough for rows with a command, and for a desktop client that
  // has no build for this desktop.
  h.make_dir(".claude");
  h.make_dir(".zcode");
  EXPECT_TRUE(installed(h, "claude"));
  EXPECT_TRUE(installed(h, "zcode"));
  EXPECT_FALSE(installed(h, "pi"));

  // A desktop client with a build here needs its application; the folder alone is not enough.
  h.make_dir(".config/Cursor");
  EXPECT_FALSE(installed(h, "cursor"));
  // The desktop listing its application is enough, without the folder.
  h.install_app("qoder");
  EXPECT_TRUE(installed(h, "qoder"));
  EXPECT_FALSE(installed(h, "qoder-cn"));

  // OpenCode: the folder and its command.
  h.make_dir(".config/opencode");
  EXPECT_FALSE(installed(h, "opencode"));
  test::write_file(h.home / ".nvm/versions/node/v22.1.0/bin/opencode", "");
  EXPECT_TRUE(installed(h, "opencode"));
}

// Which entries make a desktop client installed: they are matched by id, by StartupWMClass or by
// program, from the user's own folder or the system's; hidden and broken ones do not count.
TEST(Installed, WhichDesktopEntriesCount) {
  struct Case {
    const char* what;
    std::string file;  // in the user's applications folder unless it starts with "system/"
    std::string text;
    bool installed;
  };
  const std::string exec = "Exec=/bin/true %U\n";
  const std::string head = "[Desktop Entry]\nType=Application\nName=C\n";
  const Case cases[] = {
      {"its desktop-file id", "cursor.desktop", head + exec, true},
      {"in the system's folder", "system/cursor.desktop", head + exec, true},
      {"its window class", "appimagekit_1f-Cursor.desktop", head + exec + "StartupWMClass=cursor\n",
       true},
      {"hidden", "cursor.desktop", head + exec + "Hidden=true\n", false},
      {"not shown", "cursor.desktop", head + exec + "NoDisplay=true\n", false},
      {"its TryExec missing", "cursor.desktop", head + exec + "TryExec=/nonexistent/cursor\n",
       false},
      {"its program missing", "cursor.desktop", head + "Exec=/nonexistent/cursor\n", false},
      {"another application", "code.desktop", head + "Exec=/bin/true\nStartupWMClass=Code\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientHome h;
    const bool system = c.file.rfind("system/", 0) == 0;
    test::write_file(
        (system ? h.system_entries : h.user_entries) / (system ? c.file.substr(7) : c.file),
        c.text);
    EXPECT_EQ(installed(h, "cursor"), c.installed);
  }
  // A program of that name that exists: found by it.
  ClientHome h;
  h.install_app("cursor", "", h.home / "Apps" / "cursor", h.user_entries);
  std::filesystem::rename(h.user_entries / "cursor.desktop", h.user_entries / "mine.desktop");
  h.desktop.forget_entries();
  clear_installed_lookup_cache();
  EXPECT_TRUE(installed(h, "cursor"));
}

// A client with no build for this desktop is never looked for among the applications: entries,
// windows and processes that carry its name change nothing, and no entry is read for it.
TEST(Installed, ClientsWithoutABuildHereAreKnownByTheirFoldersAlone) {
  for (const char* id : {"dsh", "zcode", "workbuddy", "qianwen", "ima"}) {
    SCOPED_TRACE(id);
    ClientHome h;
    const Client& row = *find_client(id);
    test::write_file(h.user_entries / (std::string(id) + ".desktop"),
                     "[Desktop Entry]\nType=Application\nName=" + row.name +
                         "\nExec=/bin/true\nStartupWMClass=" + row.name + "\n");
    h.desktop.set_windows(std::vector<WindowInfo>{{4242, row.name}});
    h.desktop.set_processes({{4242, id, {"/opt/" + std::string(id) + "/" + id}}});
    EXPECT_FALSE(installed(h, id));
    h.make_dir(row.dir);
    EXPECT_TRUE(installed(h, id));
    EXPECT_FALSE(is_client_running(row, h.settings));
    EXPECT_EQ(launch_client(row, h.settings).error(), "没找到 " + row.name + "，可能已经删掉了");
    EXPECT_EQ(h.desktop.entry_reads(), 0);
    EXPECT_THAT(h.desktop.calls(), IsEmpty());
  }
}

// The program of a client's application is the one its entry names, found as the desktop finds
// it and followed through links; an entry that only starts another program names none.
TEST(ApplicationProgram, TheEntrysOwnProgramBehindAnyLink) {
  ClientHome h;
  const fs::path real = h.home / "opt/Cursor/cursor";
  test::write_file(real, "#!/bin/sh\n");
  fs::permissions(real, fs::perms(0755));
  fs::create_directories(h.home / "bin");
  fs::create_symlink(real, h.home / "bin/cursor");
  test::write_file(h.home / "opt/Cursor/data", "");
  const std::string head = "[Desktop Entry]\nType=Application\nName=Cursor\n";
  struct Case {
    const char* what;
    std::string exec;
    std::optional<fs::path> program;
  };
  const Case cases[] = {
      {"the program", "Exec=" + real.string() + " %U\n", real},
      {"a link to it", "Exec=" + (h.home / "bin/cursor").string() + "\n", real},
      {"its name on PATH", "Exec=cursor --new-window\n", real},
      {"a launcher in front", "Exec=env ELECTRON_NO_ATTACH=1 cursor\n", std::nullopt},
      {"not a program", "Exec=" + (h.home / "opt/Cursor/data").string() + "\n", std::nullopt},
  };
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", ((h.home / "bin").string() + ":" + path).c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(h.user_entries / "cursor.desktop", head + c.exec);
    h.desktop.forget_entries();
    EXPECT_EQ(application_program(*find_client("cursor"), h.settings), c.program);
  }
  ::setenv("PATH", path.c_str(), 1);
}

// The dock's `clients` through dure-cli: GIO reads the entries of the home's XDG folders as the
// desktop does.
TEST(Installed, ThroughTheClientsCommand) {
  ClientHome h;
  h.make_dir(".zcode");
  h.make_dir(".dsh");
  h.install_app("trae", "StartupWMClass=Trae\n");
  h.install_app("qoder", "", {}, h.system_entries);
  h.install_app("cursor", "", h.home / "Applications" / "Cursor-1.2.AppImage");
  test::write_file(h.user_entries / "qoder-cn.desktop",
                   "[Desktop Entry]\nType=Application\nName=Q\nExec=/bin/true\nNoDisplay=true\n");
  auto r = h.cli("clients");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> found;
  for (const auto& e : r.result())
    if (e["installed"].get<bool>()) found.push_back(e["id"]);
  EXPECT_EQ(found, (std::vector<std::string>{"dsh", "zcode", "trae", "qoder", "cursor"}));
  EXPECT_EQ(r.result().size(), 15u);  // dsh is listed once installed
  EXPECT_THAT(h.calls(), IsEmpty());  // no tool was run
}

// A FIFO among the desktop files, which a plain read waits on until some writer comes, is passed
// over: `clients` answers with the entries beside it, those of subfolders too.
TEST(Installed, AFifoAmongTheEntriesHoldsNothingUp) {
  ClientHome h;
  h.install_app("cursor");
  h.install_app("qoder", "", {}, h.user_entries / "vendor");
  for (const fs::path& fifo :
       {h.user_entries / "stuck.desktop", h.user_entries / "vendor" / "stuck.desktop",
        h.system_entries / "stuck.desktop"}) {
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  }
  auto r = h.cli("clients");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> found;
  for (const auto& e : r.result())
    if (e["installed"].get<bool>()) found.push_back(e["id"]);
  EXPECT_EQ(found, (std::vector<std::string>{"qoder", "cursor"}));
}

TEST(InstalledCache, TenSecondsOrUntilUninstall) {
  StillSteadyClock clock;
  set_clock(&clock);
  ClientHome h;
  const auto entry = h.install_app("cursor");
  h.install_app("qoder");
  InProcess p(h.settings);
  auto cursor_listed = [&] {
    Reply r = p.call("clients");
    EXPECT_TRUE(r.ok) << r.error;
    return r.value[12]["installed"].get<bool>();
  };
  ASSERT_TRUE(cursor_listed());

  // Gone, and the desktop says so: the kept answer holds for 10 s.
  std::filesystem::remove(entry);
  h.desktop.forget_entries();
  clock.steady += std::chrono::milliseconds(9999);
  EXPECT_TRUE(cursor_listed());
  clock.steady += std::chrono::milliseconds(1);
  EXPECT_FALSE(cursor_listed());

  // An uninstall forgets the kept answers at once.
  ASSERT_TRUE(installed(h, "qoder"));
  Reply r = p.call("uninstall", {{"id", "qoder"}});
  ASSERT_TRUE(r.ok) << r.error;
  h.desktop.set_folders({});  // the recording trash moved nothing
  EXPECT_FALSE(installed(h, "qoder"));
  set_clock(nullptr);
}

std::vector<std::string> each_running(const Settings& settings) {
  std::vector<std::string> ids;
  for (const auto& row : CLIENTS())
    if (is_client_running(row, settings)) ids.push_back(row.id);
  return ids;
}

// What runs, from one process listing and the window list: a client's windows by class, its
// programs by name (the table's and its installed entry's), commands by process name.
TEST(Running, FromProcessesAndWindows) {
  ClientHome h;
  h.install_app("claude-desktop");
  h.install_app("cursor", "", h.home / "Applications" / "Cursor-1.2.AppImage");
  // An entry that starts its program through a launcher: the launcher tells nothing.
  test::write_file(h.user_entries / "trae.desktop",
                   "[Desktop Entry]\nType=Application\nName=T\nExec=/usr/bin/env A=1 /bin/true\n");
  h.desktop.forget_entries();
  const int32_t own = static_cast<int32_t>(::getpid());
  struct Case {
    const char* what;
    std::vector<ProcessInfo> processes;
    std::vector<WindowInfo> windows;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"windows by class, in any case; never the helper's own",
       {},
       {{900, "trae"}, {901, "Claude"}, {own, "Cursor"}, {902, "Firefox"}},
       {"claude-desktop", "trae"}},
      {"programs by name or by the first word of the command line",
       {{10, "qoder", {"/opt/Qoder/qoder"}},
        {11, "electron", {"/tmp/.mount_Cursor/Cursor-1.2.AppImage", "--type=renderer"}},
        {12, "env", {"env"}}},
       {},
       {"qoder", "cursor"}},
      {"commands by exact name; Hermes by its mark",
       {{20, "claude", {"claude"}},
        {21, "claudex", {"claudex"}},
        {22, "python3", {"/usr/bin/python3", "-m", "x.hermes_bootstrap", "run"}},
        {23, "pi-not", {"pi-not"}},
        {24, "node", {"/home/u/.local/bin/codex"}}},
       {},
       {"codex", "claude", "hermes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.desktop.set_processes(c.processes);
    h.desktop.set_windows(c.windows);
    EXPECT_EQ(running_client_ids(h.settings), c.expected);
    EXPECT_EQ(each_running(h.settings), c.expected);
  }
  EXPECT_THAT(h.calls(), IsEmpty());
}

}  // namespace
}  // namespace dure
