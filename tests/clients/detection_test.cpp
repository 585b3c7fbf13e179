#include "clients/detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_fixture.h"

namespace dure {
namespace {

using test::ClientHome;
using test::InProcess;
using test::StillSteadyClock;
using ::testing::IsEmpty;

bool installed(const ClientHome& h, const std::string& id) {
  return is_client_installed(*find_client(id), h.settings);
}

// A binary property list holding one dictionary {key: value}.
std::string binary_plist(const std::string& key, const std::string& value) {
  std::string b = "bplist00";
  std::vector<size_t> offsets;
  offsets.push_back(b.size());
  b += '\xD1';  // dictionary of one entry
  b += '\x01';  // key: object 1
  b += '\x02';  // value: object 2
  for (const auto* s : {&key, &value}) {
    offsets.push_back(b.size());
    if (s->size() < 15) {
      b += static_cast<char>(0x50 | s->size());
    } else {
      b += '\x5F';
      b += '\x10';
      b += static_cast<char>(s->size());
    }
    b += *s;
  }
  size_t table = b.size();
  for (size_t o : offsets) b += static_cast<char>(o);
  std::string trailer(32, '\0');
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = 3;  // objects
  trailer[23] = 0;  // top object
  trailer[31] = static_cast<char>(table);
  return b + trailer;
}

TEST(PlistIdentifier, XmlAndBinary) {
  EXPECT_EQ(
      plist_bundle_identifier("<dict><key>CFBundleIdentifier</key>\n  <string>a.b&amp;c</string>"),
      "a.b&c");
  EXPECT_EQ(plist_bundle_identifier("<key>CFBundleName</key><string>x</string>"), std::nullopt);
  EXPECT_EQ(plist_bundle_identifier(binary_plist("CFBundleIdentifier", "com.openai.codex")),
            "com.openai.codex");
  EXPECT_EQ(plist_bundle_identifier(binary_plist("CFBundleName", "com.openai.codex")),
            std::nullopt);
  std::string cut = binary_plist("CFBundleIdentifier", "com.openai.codex");
  EXPECT_EQ(plist_bundle_identifier(cut.substr(0, cut.size() - 5)), std::nullopt);
}

TEST(Installed, FromFoldersApplicationsAndSpotlight) {
  ClientHome h;
  // The configuration folder is enough for rows with a command.
  h.make_dir(".claude");
  EXPECT_TRUE(installed(h, "claude"));
  EXPECT_FALSE(installed(h, "pi"));

  // ChatGPT's application in the system folder, without ~/.codex; binary Info.plist.
  test::write_file(h.system_apps / "ChatGPT.app/Contents/Info.plist",
                   binary_plist("CFBundleIdentifier", "com.openai.codex"));
  EXPECT_TRUE(installed(h, "codex"));

  // Desktop-only rows need the folder and the application.
  h.make_dir("Library/Application Support/Claude");
  test::write_file(h.home / "spotlight",
                   "com.anthropic.claudefordesktop\t" + h.home.string() + "/.Trash/Claude.app\n");
  ::setenv("DURE_FAKE_MDFIND", (h.home / "spotlight").c_str(), 1);
  EXPECT_FALSE(installed(h, "claude-desktop"));
  EXPECT_EQ(h.calls("mdfind").size(), 1u);
  EXPECT_EQ(h.calls("mdfind")[0][1],
            "kMDItemCFBundleIdentifier == 'com.anthropic.claudefordesktop'");
  clear_installed_lookup_cache();
  test::write_file(h.home / "spotlight",
                   "com.anthropic.claudefordesktop\t/Volumes/Disk/Apps/Claude.app\r\n");
  EXPECT_TRUE(installed(h, "claude-desktop"));

  // Found by name in ~/Applications even without the configuration folder.
  h.make_app(h.home / "Applications", "Qianwen.app", "com.alibaba.tongyi");
  EXPECT_TRUE(installed(h, "qianwen"));
}

TEST(Installed, ThroughTheClientsCommand) {
  ClientHome h;
  test::write_file(h.system_apps / "ChatGPT.app/Contents/Info.plist",
                   binary_plist("CFBundleIdentifier", "com.openai.codex"));
  h.make_dir(".zcode");
  h.make_dir(".workbuddy");
  h.make_dir(".dsh");
  h.make_app(h.home / "Applications", "DeepSeek Harness.app", "com.deepseek.dsh");
  test::write_file(h.home / "spotlight",
                   "dev.zcode.app\t/Volumes/Tools/ZCode.app\n"
                   "com.tencent.workbuddy.mac\t" +
                       h.home.string() + "/.Trash/WorkBuddy.app\n");
  auto r =
      h.cli("clients", Json::object(), {}, {{"DURE_FAKE_MDFIND", (h.home / "spotlight").string()}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> found;
  for (const auto& e : r.result())
    if (e["installed"].get<bool>()) found.push_back(e["id"]);
  EXPECT_EQ(found, (std::vector<std::string>{"dsh", "zcode", "codex"}));
  EXPECT_EQ(r.result().size(), 15u);  // dsh is listed once installed
  // Spotlight only for the two desktop clients whose application is in neither folder.
  EXPECT_EQ(h.calls("mdfind").size(), 2u);
}

TEST(Installed, ApplicationFolderRules) {
  ClientHome h;
  const std::string id = "com.qoder.app";
  h.make_dir("Library/Application Support/com.qoder.app.stable");
  for (const char* name : {"Sub/Qoder.app", "Qoder.APP", ".app", "Qoder"})
    h.make_app(h.system_apps, name, id);
  EXPECT_EQ(find_app_bundle(h.settings, id), std::nullopt);
  EXPECT_FALSE(installed(h, "qoder"));  // Spotlight knows nothing either

  auto app = h.make_app(h.system_apps, "Q.app", id);
  EXPECT_EQ(find_app_bundle(h.settings, id), app);
  // ~/Applications comes first.
  auto mine = h.make_app(h.home / "Applications", "Qoder.app", id);
  EXPECT_EQ(find_app_bundle(h.settings, id), mine);
}

TEST(Installed, OpenCodeByItsCommand) {
  ClientHome h;
  h.make_dir(".config/opencode");
  EXPECT_FALSE(installed(h, "opencode"));
  clear_installed_lookup_cache();
  test::write_file(h.home / ".nvm/versions/node/v22.1.0/bin/opencode", "");
  EXPECT_TRUE(installed(h, "opencode"));
}

TEST(Installed, AHungSpotlightCountsAsNo) {
  ClientHome h;
  h.make_dir(".dsh");
  set_detection_tool_wait(std::chrono::milliseconds(300));
  // A query that outlasts the test: the answer comes without it.
  ::setenv("DURE_FAKE_MDFIND_SLEEP", "600", 1);
  test::must_return([&] { EXPECT_FALSE(installed(h, "dsh")); }, "the lookup waited for mdfind");
  ::unsetenv("DURE_FAKE_MDFIND_SLEEP");
  set_detection_tool_wait(std::chrono::milliseconds(5000));
}

TEST(InstalledCache, TenSecondsOrUntilUninstall) {
  StillSteadyClock clock;
  set_clock(&clock);
  ClientHome h;
  h.make_dir(".zcode");  // folder without the application: Spotlight is asked
  std::filesystem::create_directories(h.home / ".Trash");
  h.make_app(h.system_apps, "Cursor.app", "com.todesktop.230313mzl4w4u92");
  InProcess p(h.settings);

  ASSERT_TRUE(p.call("clients").ok);
  ASSERT_TRUE(p.call("clients").ok);
  EXPECT_EQ(h.calls("mdfind").size(), 1u);

  clock.steady += std::chrono::milliseconds(9999);
  ASSERT_TRUE(p.call("clients").ok);
  EXPECT_EQ(h.calls("mdfind").size(), 1u);
  clock.steady += std::chrono::milliseconds(1);
  ASSERT_TRUE(p.call("clients").ok);
  EXPECT_EQ(h.calls("mdfind").size(), 2u);

  Reply r = p.call("uninstall", {{"id", "cursor"}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(p.call("clients").ok);
  EXPECT_EQ(h.calls("mdfind").size(), 3u);
  set_clock(nullptr);
}

TEST(Running, HermesByItsBootstrapAnywhereInTheCommandLine) {
  ClientHome h;
  ::setenv("DURE_FAKE_RUNNING_CMDLINES", "/opt/py/bin/python3.12 /x/hermes_bootstrap.py", 1);
  EXPECT_TRUE(is_client_running(*find_client("hermes")));
  ::setenv("DURE_FAKE_RUNNING_CMDLINES", "hermes", 1);
  EXPECT_FALSE(is_client_running(*find_client("hermes")));
  ::unsetenv("DURE_FAKE_RUNNING_CMDLINES");
  EXPECT_THAT(running_client_ids(), IsEmpty());
}

// The running check of the dock looks once at what runs and must give the answers that asking
// each client on its own gives.
TEST(Running, OneLookAnswersAsEachClientsOwnRules) {
  ClientHome h;
  struct Case {
    const char* bundles;
    const char* procs;
    const char* cmdlines;
    const char* failing;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", "", "", "", {}},
      {"com.openai.codex cn.trae.app", "claude pi-not", "/usr/bin/python3 -m x.hermes_bootstrap run",
       "", {"codex", "claude", "hermes", "trae"}},
      // A name must be the whole process name; an identifier the whole identifier.
      {"com.openai.codex.helper com.todesktop.230313mzl4w4u92", "claudex opencode pi", "hermes",
       "", {"pi", "opencode", "cursor"}},
      // The application's tool fails: commands are still seen.
      {"com.openai.codex", "codex", "", "lsappinfo", {"codex"}},
      // The process tools fail: applications are still seen.
      {"com.anthropic.claudefordesktop", "claude", "x hermes_bootstrap", "ps pgrep",
       {"claude-desktop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundles + std::string(" | ") + c.procs + " | " + c.failing);
    ::setenv("DURE_FAKE_RUNNING_BUNDLES", c.bundles, 1);
    ::setenv("DURE_FAKE_RUNNING_PROCS", c.procs, 1);
    ::setenv("DURE_FAKE_RUNNING_CMDLINES", c.cmdlines, 1);
    ::setenv("DURE_FAKEBIN_FAIL", c.failing, 1);
    std::vector<std::string> each;
    for (const auto& row : CLIENTS())
      if (is_client_running(row)) each.push_back(row.id);
    EXPECT_EQ(each, c.expected);
    EXPECT_EQ(running_client_ids(), c.expected);
  }
  for (const char* name : {"DURE_FAKE_RUNNING_BUNDLES", "DURE_FAKE_RUNNING_PROCS",
                           "DURE_FAKE_RUNNING_CMDLINES", "DURE_FAKEBIN_FAIL"})
    ::unsetenv(name);
}

}  // namespace
}  // namespace dure
