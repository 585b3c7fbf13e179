/*
 * Checks the table of clients and the commands that list, download, restore and uninstall them.
 * Each test sets up a ClientHome with the files, applications and processes it needs. It then asks
 * either through h.cli, which goes through dure-cli, or through InProcess, which calls the command
 * inside the test. The second way is needed wherever a test swaps a client's operations, sets the
 * fake desktop or counts calls, since such changes exist only in this process. The uninstall tests
 * share one table-driven helper that compares the answer and the paths sent to the trash.
 */
#include "clients/client_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>

#include "client_fixture.h"
#include "clients/catalogue.h"
#include "platform/file_stamps.h"

namespace dure {
namespace {

using test::ClientHome;
using test::InProcess;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The order is part of the contract, and tests below rely on it by position: without dsh, which is
// listed only when installed, codex is entry 4, claude 5 and cursor 12. A new row shifts those
// indexes.
const std::vector<std::string> kIds = {"dsh",   "zcode",  "workbuddy",      "pi",     "opencode",
                                       "codex", "claude", "claude-desktop", "hermes", "qianwen",
                                       "trae",  "qoder",  "qoder-cn",       "cursor", "ima"};

TEST(Catalogue, FifteenRowsInOrder) {
  std::vector<std::string> ids;
  for (const auto& c : CLIENTS()) ids.push_back(c.id);
  EXPECT_EQ(ids, kIds);
  EXPECT_EQ(find_client("claude")->name, "Claude Code");
  // The lookup is exact, with no trimming and no folding of case; a miss gives a null pointer.
  for (const char* bad : {"Claude", "claude ", ""}) EXPECT_EQ(find_client(bad), nullptr) << bad;
  // Manual rows: present for the five hand-configured clients; only Trae's is a link.
  int manual = 0;
  // `manual` being present marks a client that is set up by hand, and its text is the link to
  // open. Cursor has it present but empty, so test has_value() and not the text.
  for (const auto& c : CLIENTS()) manual += c.manual.has_value();
  EXPECT_EQ(manual, 5);
  EXPECT_EQ(find_client("trae")->manual, "trae-cn://");
  EXPECT_EQ(find_client("cursor")->manual, "");
}

TEST(Catalogue, TraitsNameRowsThatExistAndPlacesAreOne) {
  // A trait naming a row by a mistyped id, or two rows in one place of a repair step, would go
  // unnoticed until that client misbehaves.
  std::set<int> windows, images;
  // Zero means that a row takes no part in the step, so only other values go into the sets and
  // need to be unique.
  for (const auto& c : CLIENTS()) {
    SCOPED_TRACE(c.id);
    const ClientTraits& t = c.traits;
    for (const std::string& other : t.shares) {
      const Client* o = find_client(other);
      ASSERT_NE(o, nullptr) << other;
      // Sharing has to be named from both sides: qoder lists qoder-cn and qoder-cn lists qoder.
      EXPECT_THAT(o->traits.shares, Contains(c.id));
    }
    for (const std::string* named : {&t.counts_as, &t.guide}) {
      if (!named->empty()) {
        EXPECT_NE(find_client(*named), nullptr) << *named;
      }
    }
    if (t.windows_order) {
      // insert() reports false when the number is already there, which is how two rows in one
      // place show up.
      EXPECT_TRUE(windows.insert(t.windows_order).second);
    }
    if (t.image_order) {
      EXPECT_TRUE(images.insert(t.image_order).second);
    }
  }
}

TEST(Catalogue, ManualRowsAreSetUpByHand) {
  const Client& row = *find_client("trae");
  // The `dure::` is required: inside a TEST body a plain `Setup` finds the member that
  // testing::Test declares to catch a misspelt SetUp.
  auto applied = row.apply(WriterContext{}, dure::Setup{});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), "要在它自己的设置里添加，点「接入」照着填");
  EXPECT_THAT(row.read(WriterContext{}), IsEmpty());
  // Restoring fails as well, rather than reporting success for settings that were never written.
  EXPECT_FALSE(find_client("ima")->restore(WriterContext{}).ok());
}

// The first 7 and the last 4 characters are shown from 12 characters on, so the shortest such key
// still hides one. Shorter keys are hidden whole, and so are the two with a CJK character,
// although they have 15 and 18 characters. The dots are always four and give away nothing of the
// length.
TEST(MaskKey, Table) {
  struct Case {
    std::string key, masked;
  };
  for (const auto& c : std::vector<Case>{
           {"sk-abcdefghi", "sk-abcd••••fghi"},  // 12 ASCII characters
           {"sk-abcdefgh", "••••"},              // 11
           {"sk-abcdefg国ijkl", "••••"},         // 17 bytes with one CJK character
           {"sk-abcdefghijk国mno", "••••"},      // 20 bytes with one CJK character
           {"sk-abcdefghijklmnopqrstuvwxyz", "sk-abcd••••wxyz"},
           {"", "••••"},
       }) {
    EXPECT_EQ(mask_key(c.key), c.masked) << c.key;
  }
  // Confirms that the source is compiled as UTF-8; with another encoding the byte counts in the
  // rows above would not hold.
  EXPECT_EQ(std::string("sk-abcdefghijk国mno").size(), 20u);
}

TEST(ClientsCommand, OnlyClaudeConfiguredThroughTheCli) {
  ClientHome h;
  // This folder alone makes claude count as installed; there is no program and no configuration,
  // hence no keys and 0 models.
  h.make_dir(".claude");
  // A stored time after now fades nothing, so the scores read back as stored.
  test::write_file(h.data_dir / "usage.json",
                   R"({"claude":[2.5,99999999999],"codex":[1,99999999999]})");
  auto r = h.cli("clients");
  ASSERT_EQ(r.status, 0) << r.err;
  Json list = r.result();
  ASSERT_EQ(list.size(), 14u);  // dsh left out: not installed
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"]);
  // The other clients are listed even when they are not installed; dsh, the first id, is the
  // exception.
  EXPECT_EQ(ids, std::vector<std::string>(kIds.begin() + 1, kIds.end()));
  Json claude = list[5];
  // Compared as text, so the order of the keys is checked along with the values.
  EXPECT_EQ(claude.dump(),
            R"({"id":"claude","name":"Claude Code","about":"Anthropic 出品的终端编程智能体",)"
            R"("installed":true,"keys":[],"models":0,"multi":false,"manual":false,"used":2.5,)"
            R"("desktop":false})");
  for (const auto& e : list) {
    SCOPED_TRACE(e["id"].get<std::string>());
    EXPECT_EQ(e["installed"], e["id"] == "claude");
    // The codex score is reported although codex is not installed: use and installation are
    // independent.
    EXPECT_EQ(e["used"], e["id"] == "claude" ? 2.5 : e["id"] == "codex" ? 1.0 : 0.0);
    // Checked apart from the value because JSON numbers compare equal across types: the 1 stored
    // for codex would equal 1.0 even as an integer.
    EXPECT_TRUE(e["used"].is_number_float());
  }
  EXPECT_EQ(list[12]["manual"], true);  // cursor
  EXPECT_EQ(list[12]["desktop"], true);
  EXPECT_THAT(h.calls(), IsEmpty());  // no tool was run
}

TEST(ClientsCommand, MasksAndMergesWhatTheReadOperationReports) {
  ClientHome h;
  h.make_dir(".codex");
  // Replaces the read operation, the second of the three, until the end of the test. It reports
  // one key twice and one key too short to show.
  ScopedClientOperations ops("codex", {nullptr,
                                       [](const WriterContext&) {
                                         return std::vector<KeyUse>{{"sk-aaaaaaaaaaaaaaaa1111", 3},
                                                                    {"sk-bb", 1},
                                                                    {"sk-aaaaaaaaaaaaaaaa1111", 2}};
                                       },
                                       nullptr});
  // The replacement lives in this process, so dure-cli would still run the real operation.
  InProcess p(h.settings);
  Reply r = p.call("clients");
  ASSERT_TRUE(r.ok) << r.error;
  Json codex = r.value[4];
  ASSERT_EQ(codex["id"], "codex");
  // The repeated key appears once, in its first place, and the short one as dots only. The models
  // are added over all uses: 3 + 1 + 2 = 6.
  EXPECT_EQ(codex["keys"], Json({"sk-aaaa••••1111", "••••"}));
  EXPECT_EQ(codex["models"], 6);
}

TEST(ClientsCommand, CarriesTheTraitsThePagesRead) {
  // The pages keep no list of client ids: labels, guides, shared files and notes come from here,
  // from the rows that have them.
  ClientHome h;
  // Without this folder dsh would be left out of the list, and its short label with it.
  h.make_dir(".dsh");
  InProcess p(h.settings);
  Reply r = p.call("clients");
  ASSERT_TRUE(r.ok) << r.error;
  Json traits = Json::object();
  for (const auto& e : r.value) {
    Json t = Json::object();
    // Only keys that are present are copied and rows without any are skipped, so a trait that
    // turns up on a further row fails the comparison too.
    for (const char* k : {"short", "guide", "shares", "after_download"})
      if (e.contains(k)) t[k] = e[k];
    if (!t.empty()) traits[e["id"].get<std::string>()] = t;
  }
  EXPECT_EQ(traits, Json::parse(R"({
    "dsh": {"short": "DeepSeek"},
    "codex": {"after_download":
      "装好后先别登录：回这里点 Codex 的「接入」，接好再打开。已经让你登录了就直接关掉它"},
    "qoder": {"shares": ["qoder-cn"]},
    "qoder-cn": {"guide": "qoder", "shares": ["qoder"]},
    "ima": {"short": "ima"}})"));
}

// `clients` runs every few seconds; a client's files are read again only when one the reader
// looked at changed, appeared or went.
TEST(ClientsCommand, ReadsAClientsFilesAgainOnlyWhenOneChanged) {
  ClientHome h;
  // With no settle time a file written a moment ago may be remembered at once. The default would
  // have the files read again on each call and spoil the counts.
  set_stamp_settle_time(std::chrono::nanoseconds(0));
  int reads = 0;
  auto counted = [&reads](ReadOp real) {
    return ClientOperations{nullptr,
                            [&reads, real](const WriterContext& ctx) {
                              ++reads;
                              return real(ctx);
                            },
                            nullptr};
  };
  // The real read operation is fetched as an argument, before the replacement takes effect, so the
  // wrapper calls the original and not itself.
  ScopedClientOperations codex("codex", counted(find_client("codex")->read));
  ScopedClientOperations opencode("opencode", counted(find_client("opencode")->read));
  const auto config = h.home / ".codex" / "config.toml";
  auto provider = [](const std::string& token) {
    return "[model_providers.brastonvik]\nname = \"Brastonvik\"\nexperimental_bearer_token = \"" +
           token + "\"\n";
  };
  test::write_file(config, provider("sk-aaaaaaaaaaaa1111"));
  test::write_file(h.home / ".codex" / "brastonvik-models.json", R"({"models":[{},{}]})");
  test::write_file(h.home / ".config/opencode/opencode.json",
                   R"({"provider":{"brastonvik":{"options":{"apiKey":"sk-oooooooooooo0000"}}}})");
  InProcess p(h.settings);
  // Each use runs the whole `clients` command, so it can add to `reads` for both clients. The
  // steps therefore call it exactly once.
  auto entry = [&](const std::string& id) {
    Reply r = p.call("clients");
    EXPECT_TRUE(r.ok) << r.error;
    for (const auto& e : r.value)
      if (e["id"] == id) return Json::array({e["keys"], e["models"]});
    return Json();
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    Json codex;
    // The first call reads both clients, giving 2, and afterwards each change adds 1 because the
    // untouched client is not read again. When opencode.jsonc appears, codex stays the same and
    // the count still goes from 5 to 6.
    int reads;  // both readers together, so far
  };
  // The replaced file has the same size and arrives by rename, so comparing sizes would miss it.
  // Once config.toml is gone codex reports no keys and 0 models, even though its models file is
  // still there.
  const Step steps[] = {
      {"first call", [] {}, Json::array({{"sk-aaaa••••1111"}, 2}), 2},
      {"nothing changed", [] {}, Json::array({{"sk-aaaa••••1111"}, 2}), 2},
      {"rewritten in place", [&] { test::write_file(config, provider("sk-bbbbbbbbbbbbb2222")); },
       Json::array({{"sk-bbbb••••2222"}, 2}), 3},
      {"replaced by a file of the same size",
       [&] {
         test::write_file(h.home / "next.toml", provider("sk-ccccccccccccc3333"));
         std::filesystem::rename(h.home / "next.toml", config);
       },
       Json::array({{"sk-cccc••••3333"}, 2}), 4},
      {"the second file changed",
       [&] {
         test::write_file(h.home / ".codex" / "brastonvik-models.json", R"({"models":[{}]})");
       },
       Json::array({{"sk-cccc••••3333"}, 1}), 5},
      {"a file looked for appeared (OpenCode's first choice)",
       [&] {
         test::write_file(
             h.home / ".config/opencode/opencode.jsonc",
             R"({"provider":{"brastonvik":{"options":{"apiKey":"sk-jjjjjjjjjjjj9999"}}}})");
       },
       Json::array({{"sk-cccc••••3333"}, 1}), 6},
      {"gone", [&] { std::filesystem::remove(config); }, Json::array({Json::array(), 0}), 7},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(entry("codex"), s.codex);
    EXPECT_EQ(reads, s.reads);
  }
  // The .jsonc file wins over the .json beside it, which still holds the other key.
  EXPECT_EQ(entry("opencode"), Json::array({{"sk-jjjj••••9999"}, 0}));

  // A file younger than the settle time is read on every call: a change within the same tick
  // of the file system's clock could keep its stamp.
  set_stamp_settle_time(std::chrono::seconds(2));
  test::write_file(config, provider("sk-dddddddddddd4444"));
  entry("codex");
  entry("codex");
  // Both calls read codex again, although nothing changed between them; opencode adds nothing.
  EXPECT_EQ(reads, 7 + 2);
}

TEST(ClientsCommand, NoHomeFolder) {
  ClientHome h;
  Settings s = h.settings;
  // An empty path is how an unknown home folder is expressed. The id given to restore below is a
  // known one, so the failure can only come from the home folder.
  s.home.clear();
  InProcess p(s);
  for (const char* command : {"clients"}) EXPECT_EQ(p.call(command).error, "找不到用户目录");
  EXPECT_EQ(p.call("restore", {{"id", "claude"}}).error, "找不到用户目录");
}

TEST(ClientCommands, UnknownIdsAreRefusedFirst) {
  ClientHome h;
  for (const char* command : {"download", "launch", "restore", "uninstall"}) {
    for (const char* id : {"Claude", "claude ", "nope"}) {
      // The id is checked before the command does anything, so all four commands give the same
      // text and no tool is run.
      auto r = h.cli(command, {{"id", id}});
      EXPECT_EQ(r.error(), "没有这个客户端") << command << " " << id;
    }
  }
  EXPECT_THAT(h.calls(), IsEmpty());
}

TEST(ClientCommands, DownloadOpensThePage) {
  ClientHome h;
  // Only the claude page lies on this origin; the other two rows show that fixed addresses are not
  // affected by the setting.
  const std::vector<std::string> origin = {"--set", "website_origin=http://127.0.0.1:9"};
  // Each row's page, never an installer for another system (Codex's is a macOS disk image).
  for (const auto& [id, page] : std::vector<std::pair<std::string, std::string>>{
           {"codex", "https://openai.com/codex/"},
           {"claude", "http://127.0.0.1:9/guide/clients/#claude-code"},
           {"cursor", "https://cursor.com/download"}})
    EXPECT_THAT(h.cli("download", {{"id", id}}, origin).opened_urls(), ElementsAre(page)) << id;

  InProcess p(h.settings);
  // The reason why no browser opened has to reach the user as the command's own error instead of a
  // silent success.
  p.shell.set_open_failure("没有浏览器");
  EXPECT_EQ(p.call("download", {{"id", "pi"}}).error, "没有浏览器");
}

// `running` through dure-cli reads this machine's processes: a program named like a client's
// command runs while the command is asked.
TEST(ClientCommands, RunningFromTheMachinesProcesses) {
  ClientHome h;
  const auto pi = h.home / "bin" / "pi";
  std::filesystem::create_directories(pi.parent_path());
  // A copy and not a link, so that the running program really is called pi; given 30 it stays
  // alive long enough to be seen.
  std::filesystem::copy_file("/bin/sleep", pi);
  pid_t child = 0;
  std::string arg = "30";
  char* argv[] = {const_cast<char*>(pi.c_str()), arg.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&child, pi.c_str(), nullptr, nullptr, argv, environ), 0);
  // Asked while the child runs, but checked only after it has been killed and reaped: a failing
  // ASSERT leaves the test at once and would leave the process behind.
  auto r = h.cli("running");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  // Contains and not equality, because other clients may be running on the machine that runs the
  // test.
  EXPECT_THAT(r.result(), ::testing::Contains("pi"));
  EXPECT_THAT(h.calls(), IsEmpty());  // no tool was run for it
}

TEST(ClientCommands, RestoreRunsTheRowsOperation) {
  ClientHome h;
  // The operation fails unless it is handed this test's home folder, so the success below also
  // proves that the context was passed on.
  ScopedClientOperations ops(
      "pi", {nullptr, nullptr, [&](const WriterContext& ctx) -> Result<std::string> {
               if (ctx.home != h.home) return Result<std::string>::fail("wrong home");
               return std::string("pi 还原好了");
             }});
  InProcess p(h.settings);
  EXPECT_EQ(p.call("restore", {{"id", "pi"}}).value, "pi 还原好了");
  // The ima row keeps its own operation, which always fails with directions for doing it by hand.
  EXPECT_EQ(p.call("restore", {{"id", "ima"}}).error,
            "它的设置是你自己填的，在它的「模型设置」里删掉那条自定义模型就行");
}

TEST(Uninstall, CommandLineAndRunningClientsAreRefused) {
  ClientHome h;
  // Both tools are running, yet the answer speaks of command-line tools: that check comes before
  // the one for running processes.
  h.desktop.set_processes({{30, "claude", {"claude"}}, {31, "pi", {"pi"}}});
  InProcess p(h.settings);
  for (const auto& [id, name] :
       std::vector<std::pair<std::string, std::string>>{{"claude", "Claude Code"}, {"pi", "pi"}})
    EXPECT_EQ(p.call("uninstall", {{"id", id}}).error,
              name + " 是命令行工具，DUre 卸不了它，要用当初装它的办法卸");

  h.install_app("claude-desktop");
  // Installed and running, so only the running process stands in the way; the empty list of calls
  // below shows that nothing was moved before the refusal.
  h.desktop.set_processes({{32, "claude-desktop", {"/opt/Claude/claude-desktop"}}});
  EXPECT_EQ(p.call("uninstall", {{"id", "claude-desktop"}}).error,
            "Claude 桌面版 正开着，先把它退出再卸载");
  EXPECT_THAT(h.desktop.calls(), IsEmpty());
}

struct UninstallCase {
  std::string what;
  std::function<void(ClientHome&)> install;
  std::string result;                // the answer or the error, the home folder as HOME
  // In the order of the moves, the program or its folder before the entry; empty when nothing may
  // be touched.
  std::vector<std::string> trashed;  // relative to the home folder
};

const std::string kUninstalled = "Cursor 已经挪进回收站，后悔了可以从回收站拖回来";
const std::string kCursorEntry = ".local/share/applications/cursor.desktop";

// Uninstalls Cursor in a home of its own for each case: the answer and what went to the trash.
void expect_uninstalls(const std::vector<UninstallCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientHome h;
    c.install(h);
    InProcess p(h.settings);
    Reply r = p.call("uninstall", {{"id", "cursor"}});
    std::string text = r.ok ? r.value.get<std::string>() : r.error;
    const std::string home = h.home.string();
    // The home folder differs from case to case, so it is replaced by HOME in the answer. The loop
    // ends because HOME does not contain the path it replaces.
    for (size_t at; (at = text.find(home)) != std::string::npos;)
      text.replace(at, home.size(), "HOME");
    EXPECT_EQ(text, c.result);
    std::vector<std::string> trashed;
    // A call is logged even when the trash refuses it, so the list holds the attempted moves and
    // not just the successful ones.
    for (const auto& call : h.desktop.calls())
      if (call["op"] == "trash")
        trashed.push_back(std::filesystem::path(call["path"].get<std::string>())
                              .lexically_relative(h.home)
                              .string());
    EXPECT_EQ(trashed, c.trashed);
  }
}

// Cursor's own entry with the Exec line as given ("HOME" standing for the home folder).
void write_cursor_entry(ClientHome& h, std::string exec) {
  // Turns each HOME into the real folder, since an Exec line has to hold full paths.
  for (size_t at; (at = exec.find("HOME")) != std::string::npos;)
    exec.replace(at, 4, h.home.string());
  test::write_file(h.home / kCursorEntry,
                   "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" + exec + "\n");
  // Entries and lookup results are both remembered; without dropping them, the uninstall could be
  // answered from before this entry was written.
  h.desktop.forget_entries();
  clear_installed_lookup_cache();
}

void write_program(const std::filesystem::path& program) {
  test::write_file(program, "#!/bin/sh\n");
  // Gives the file the execute bits, so that it can pass for a program.
  std::filesystem::permissions(program, std::filesystem::perms(0755));
}

// What uninstall moves to the trash and what it leaves to the package manager, by where the
// client's entry and program are.
TEST(Uninstall, TheUsersOwnGoesToTheTrashAPackagesIsNotTouched) {
  const std::string done = kUninstalled;
  const std::string entry = kCursorEntry;
  // Location decides: an AppImage goes alone, a program in a folder of its own takes the folder
  // along, and the entry follows. In a shared folder such as .local/bin the folder cannot go, and
  // in a system folder or a package nothing is moved; the answer then says how to remove it.
  const std::vector<UninstallCase> cases = {
      {"an AppImage in the home folder",
       [](ClientHome& h) {
         h.install_app("cursor", "", h.home / "Applications/Cursor-1.2.AppImage");
       },
       done,
       {"Applications/Cursor-1.2.AppImage", entry}},
      {"the application's own folder in the home folder",
       [](ClientHome& h) {
         // The folder cursor-linux goes, not the .local/opt above it, which may hold other
         // applications.
         h.install_app("cursor", "", h.home / ".local/opt/cursor-linux/cursor");
       },
       done,
       {".local/opt/cursor-linux", entry}},
      {"a program in a shared folder",
       [](ClientHome& h) { h.install_app("cursor", "", h.home / ".local/bin/cursor"); },
       "Cursor 的程序在 HOME/.local/bin/cursor，DUre 不知道该挪走哪些文件，要用当初装它的办法卸",
       {}},
      {"a package of the system",
       [](ClientHome& h) {
         auto e = h.install_app("cursor", "", h.home / "usr/share/cursor/cursor", h.system_entries);
         // The package is recorded for the desktop entry, not for the program; its name then
         // appears in the apt command of the answer.
         h.desktop.set_package(e, "cursor");
       },
       "Cursor 是系统软件包 cursor 装的，DUre 不动它。要卸载，在终端里运行：sudo apt remove cursor",
       {}},
      {"in a system folder no package owns",
       [](ClientHome& h) {
         // The same kind of place but with no package set, so the answer can only name the entry's
         // path and no command.
         h.install_app("cursor", "", h.home / "usr/bin/cursor", h.system_entries);
       },
       "Cursor 装在系统目录里（HOME/usr/share/applications/cursor.desktop），DUre "
       "不动它，要用当初装它的办法卸",
       {}},
      {"Flatpak",
       [](ClientHome& h) { h.install_app("cursor", "X-Flatpak=com.cursor.Cursor\n"); },
       "Cursor 是用 Flatpak 装的，DUre 不动它。要卸载，在终端里运行：flatpak uninstall "
       "com.cursor.Cursor",
       {}},
      {"Snap",
       [](ClientHome& h) { h.install_app("cursor", "X-SnapInstanceName=cursor\n"); },
       "Cursor 是用 Snap 装的，DUre 不动它。要卸载，在终端里运行：sudo snap remove cursor",
       {}},
      {"the trash refuses",
       [](ClientHome& h) {
         h.install_app("cursor", "", h.home / "Applications/Cursor.AppImage");
         // The program is tried first and refused, so the entry is not tried and remains: the
         // client stays startable. The trash's own message is passed on in the answer.
         h.desktop.set_failure("trash", "Unable to find or create trash directory");
       },
       "Cursor 挪不进回收站：Unable to find or create trash directory。在文件管理器里把 "
       "HOME/Applications/Cursor.AppImage 拖进回收站就行",
       {"Applications/Cursor.AppImage"}},
      {"not installed", [](ClientHome&) {}, "没找到 Cursor 装在哪，可能已经删掉了", {}},
  };
  expect_uninstalls(cases);
}

// A link is never followed to what it points to: only the entry's own program folder goes, and
// where a link leads out of it nothing does.
TEST(Uninstall, WhatALinkPointsToIsNeverTrashed) {
  namespace fs = std::filesystem;
  const std::string refused = "，DUre 分不清哪些文件是它的，没有动，要用当初装它的办法卸";
  // `exec` is the path the entry starts, which may be the link itself or run through a linked
  // folder; `program` is where the file really is.
  struct Layout {
    std::string what;
    std::string program;       // the real file, in the home folder
    std::string link, target;  // the link and what it holds (relative to the home
                               // folder unless it is relative to the link's folder)
    std::string exec;          // what the entry starts
    std::string result;
    std::vector<std::string> trashed;
  };
  // Only the last layout is moved, because its link stays within cursor-linux, so trashing that
  // folder takes both the link and its target. The first two lead to the user's documents, and the
  // third starts from a shared folder, which is refused before the link matters.
  const Layout layouts[] = {
      {"the program links into a folder of the user's",
       "Documents/cursor notes/run",
       "Cursor/cursor",
       "HOME/Documents/cursor notes/run",
       "Cursor/cursor",
       "Cursor 的程序 HOME/Cursor/cursor 经链接指向 HOME/Documents/cursor notes/run" + refused,
       {}},
      {"the program's folder is a link",
       "Documents/cursor notes/cursor",
       "Cursor",
       "HOME/Documents/cursor notes",
       "Cursor/cursor",
       "Cursor 的程序所在的文件夹 HOME/Cursor 经链接指向 HOME/Documents/cursor notes" + refused,
       {}},
      {"a link in a shared folder to the application's folder",
       ".local/opt/cursor-linux/cursor",
       ".local/bin/cursor",
       "HOME/.local/opt/cursor-linux/cursor",
       ".local/bin/cursor",
       "Cursor 的程序在 HOME/.local/bin/cursor，DUre 不知道该挪走哪些文件，要用当初装它的办法卸",
       {}},
      {"a link inside the application's own folder",
       ".local/opt/cursor-linux/bin/cursor",
       ".local/opt/cursor-linux/cursor",
       "bin/cursor",
       ".local/opt/cursor-linux/cursor",
       kUninstalled,
       {".local/opt/cursor-linux", kCursorEntry}},
  };
  std::vector<UninstallCase> cases;
  for (const Layout& l : layouts)
    cases.push_back({l.what,
                     [l](ClientHome& h) {
                       write_program(h.home / l.program);
                       // A file of the user's own beside the program; following the link and
                       // trashing the program's folder would take it along.
                       test::write_file(h.home / "Documents/cursor notes/thesis.txt", "mine");
                       fs::create_directories((h.home / l.link).parent_path());
                       std::string target = l.target;
                       // Targets with HOME/ become full paths. Any other is stored as written and
                       // resolves from the link's own folder: bin/cursor in
                       // .local/opt/cursor-linux leads to .local/opt/cursor-linux/bin/cursor.
                       if (target.starts_with("HOME/"))
                         target = (h.home / target.substr(5)).string();
                       fs::create_symlink(target, h.home / l.link);
                       write_cursor_entry(h, "HOME/" + l.exec + " %U");
                     },
                     l.result, l.trashed});
  expect_uninstalls(cases);
}

// A launcher in the Exec line (env, a shell, flatpak...) is not the client's program: the user's
// own entry that one starts is refused, never answered with the launcher's package.
TEST(Uninstall, ALauncherIsNotTheClientsProgram) {
  const std::string refused = "，DUre 看不出它装在哪，要用当初装它的办法卸";
  std::vector<UninstallCase> cases;
  // Each pair holds the Exec line and the launcher name expected in the answer, which is the bare
  // name even for /usr/bin/env.
  for (const auto& form : std::vector<std::pair<std::string, std::string>>{
           {"env ELECTRON_X=1 HOME/Cursor/cursor %U", "env"},
           {"/usr/bin/env HOME/Cursor/cursor %U", "env"},
           {"sh -c \"exec HOME/Cursor/cursor\"", "sh"},
           {"bash -c \"HOME/Cursor/cursor\"", "bash"},
           {"HOME/bin/flatpak run com.cursor.Cursor", "flatpak"},
           {"HOME/bin/snap run cursor", "snap"}}) {
    // Copied because the lambda runs after this loop, when the temporary list that `form` refers
    // to is gone.
    const std::string exec = form.first;
    cases.push_back(
        {exec,
         [exec](ClientHome& h) {
           // The real program exists in every case, so the refusal comes from the launcher and not
           // from a missing file.
           write_program(h.home / "Cursor/cursor");
           write_program(h.home / "bin/flatpak");
           write_program(h.home / "bin/snap");
           write_cursor_entry(h, exec);
         },
         "Cursor 的桌面项 HOME/" + kCursorEntry + " 是经 " + form.second + " 启动的" + refused,
         {}});
  }
  expect_uninstalls(cases);
}

// Through dure-cli with the desktop's own trash: the AppImage and its entry land in the trash
// of the home's data folder with their .trashinfo; a system one stays where it is.
TEST(Uninstall, ThroughTheCliIntoTheFreedesktopTrash) {
  ClientHome h;
  const auto appimage = h.home / "Applications" / "Cursor-1.2.AppImage";
  h.install_app("cursor", "", appimage);
  // Installed beside the first one in the same home, so the run that removes cursor could also be
  // seen to touch it.
  const auto system_entry =
      h.install_app("qoder", "", h.home / "usr" / "lib" / "qoder" / "qoder", h.system_entries);
  auto r = h.cli("uninstall", {{"id", "cursor"}});
  ASSERT_EQ(r.status, 0) << r.err << r.error();
  EXPECT_EQ(r.result(), "Cursor 已经挪进回收站，后悔了可以从回收站拖回来");
  const auto trash = h.home / ".local" / "share" / "Trash";
  EXPECT_FALSE(std::filesystem::exists(appimage));
  EXPECT_TRUE(std::filesystem::exists(trash / "files" / "Cursor-1.2.AppImage"));
  // The .trashinfo must name the original path, since that is what a file manager uses to put the
  // file back.
  EXPECT_NE(test::read_file(trash / "info" / "Cursor-1.2.AppImage.trashinfo")
                .find("Path=" + appimage.string()),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(trash / "files" / "cursor.desktop"));
  // The second try finds nothing because the entry went along with the program; a leftover entry
  // would still make cursor look installed.
  EXPECT_EQ(h.cli("uninstall", {{"id", "cursor"}}).error(), "没找到 Cursor 装在哪，可能已经删掉了");

  r = h.cli("uninstall", {{"id", "qoder"}});
  EXPECT_EQ(r.error(), "Qoder 装在系统目录里（" + system_entry.string() +
                           "），DUre 不动它，要用当初装它的办法卸");
  // A refusal must leave both the entry and the program in place, not just give the right text.
  EXPECT_TRUE(std::filesystem::exists(system_entry));
  EXPECT_TRUE(std::filesystem::exists(h.home / "usr" / "lib" / "qoder" / "qoder"));
}

}  // namespace
}  // namespace dure
