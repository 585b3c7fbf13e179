#include "pet/window_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/shell_fixture.h"
#include "pet/pet_commands.h"
#include "pet/pet_windows.h"
#include "platform/headless/recording_desktop_apps.h"
#include "support/test_env.h"

namespace dure {
namespace {

constexpr int32_t kOwnPid = 4000;
constexpr int64_t kPetNumber = 77;

// An on-screen window as the window server lists it.
ServerWindow listed(double number, double pid, Rect bounds, std::string app_class = "",
                    std::optional<double> layer = 0) {
  ServerWindow w;
  w.number = number;
  w.layer = layer;
  w.pid = pid;
  w.bounds = bounds;
  w.app_class = std::move(app_class);
  return w;
}

// A desktop with no entries and no processes: windows are named by their class alone.
struct EmptyDesktop {
  RecordingDesktopApps apps;
  EmptyDesktop() { set_desktop_apps(&apps); }
  ~EmptyDesktop() { set_desktop_apps(nullptr); }
};

std::filesystem::path with_trae_entry(const test::TempDir& dir) {
  test::write_file(dir.path() / "trae.desktop",
                   "[Desktop Entry]\nType=Application\nName=Trae\nExec=/bin/true\n"
                   "StartupWMClass=TraeWindow\n");
  return dir.path();
}
// A desktop whose one entry gives Trae's windows a class name of their own.
struct TraeDesktop {
  test::TempDir dir;
  RecordingDesktopApps apps{{with_trae_entry(dir)}};
  TraeDesktop() { set_desktop_apps(&apps); }
  ~TraeDesktop() { set_desktop_apps(nullptr); }
};

Json answer(const std::optional<std::vector<ServerWindow>>& list,
            const std::vector<Rect>& areas = {{0, 25, 800, 575}}, int64_t pet = kPetNumber) {
  EmptyDesktop desktop;
  OwnerClientCache cache;
  return pet_targets_answer(list, areas, kOwnPid, pet, cache,
                            [](const ServerWindow& w) { return bundle_for_window(w, Settings{}); });
}

TEST(PetTargets, TheAnswerKeepsItsShape) {
  EXPECT_EQ(answer(std::vector<ServerWindow>{
                       listed(42, 501, {100, 80, 900, 600}, "Cursor"),
                       listed(kPetNumber, kOwnPid, {0, 0, 110, 100}),
                   })
                .dump(),
            R"([[{"client":"cursor","wid":42,"x":100.0,"y":80.0,"w":900.0,"h":600.0}],)"
            R"([{"x":0.0,"y":25.0,"w":800.0,"h":575.0}],true])");
}

TEST(PetTargets, ListsLargeNormalWindowsOfOtherApplications) {
  std::vector<ServerWindow> list = {
      listed(1, 501, {0, 0, 300, 200}, "Cursor"),                 // exactly the least size
      listed(2, 502, {0, 0, 299, 800}, "Cursor"),                 // too narrow
      listed(3, 503, {0, 0, 900, 199}, "Cursor"),                 // too low
      listed(4, 504, {0, 0, 1400, 900}, "Cursor", 1),             // a panel, a dock, kept above
      listed(5, 505, {0, 0, 1400, 900}, "Cursor", std::nullopt),  // no layer at all
      listed(6, kOwnPid, {0, 0, 1400, 900}, "Cursor"),            // this application's own window
      listed(7, 507, {10, 10, 800, 600}, "Claude"),               // the Claude desktop application
      listed(8, 508, {10, 10, 1200, 800}, "Firefox"),             // a browser: listed, no client
      listed(9, 509, {10, 10, 1200, 800}, ""),                    // no class at all
  };
  ServerWindow no_pid = listed(10, 0, {0, 0, 1000, 800}, "Cursor");
  no_pid.pid.reset();
  list.push_back(no_pid);
  ServerWindow no_bounds = listed(11, 511, {}, "Cursor");
  no_bounds.bounds.reset();
  list.push_back(no_bounds);

  Json got = answer(list, {}, 0);
  std::vector<std::string> rows;
  for (const auto& w : got[0]) rows.push_back(w["wid"].dump() + " " + w["client"].dump());
  EXPECT_THAT(rows, ::testing::ElementsAre("1 \"cursor\"", "7 \"claude\"", "8 null", "9 null",
                                           "10 \"cursor\""));
  // No display list: no areas; the pet's number is not known yet, so it is not shown.
  EXPECT_EQ(got[1], Json::array());
  EXPECT_EQ(got[2], false);
}

TEST(PetTargets, PetNumberMakesItShownAndNoListCountsAsShown) {
  // The pet is among the listed windows even though its own windows are never targets.
  Json got = answer(std::vector<ServerWindow>{listed(kPetNumber, kOwnPid, {0, 0, 110, 100})});
  EXPECT_EQ(got[0], Json::array());
  EXPECT_EQ(got[2], true);
  // Not listed: another desktop.
  EXPECT_EQ(answer(std::vector<ServerWindow>{listed(9, 5, {0, 0, 500, 500})})[2], false);
  // The server gives no list at all: never a reason to bring the pet back.
  EXPECT_EQ(answer(std::nullopt).dump(), R"([[],[{"x":0.0,"y":25.0,"w":800.0,"h":575.0}],true])");
}

TEST(PetTargets, AnOwnerIsLookedUpOncePerProcessUntilTheCacheIsFull) {
  OwnerClientCache cache;
  int asked = 0;
  EmptyDesktop desktop;
  std::string app_class = "Unknown";  // the application has not registered yet
  auto scan = [&](int32_t pid) {
    return pet_targets_answer(std::vector<ServerWindow>{listed(1, pid, {0, 0, 900, 600}, "x")}, {},
                              kOwnPid, kPetNumber, cache, [&](const ServerWindow& w) {
                                ++asked;
                                ServerWindow named = w;
                                named.app_class = app_class;
                                return bundle_for_window(named, Settings{});
                              })[0][0]["client"];
  };
  EXPECT_EQ(scan(600), nullptr);
  app_class = "Cursor";
  EXPECT_EQ(scan(600), nullptr);  // kept as it was first answered
  EXPECT_EQ(asked, 1);
  for (int32_t pid = 1; pid <= 500; ++pid) scan(pid);  // 501 entries now
  EXPECT_EQ(scan(600), "cursor");                      // emptied first, then asked again
}

// A window that names no owner process is named by its class alone, through the desktop's
// entries as well; each class keeps its own answer from one scan to the next.
TEST(PetTargets, WindowsWithoutAnOwnerProcessAreNamedByTheirClass) {
  TraeDesktop desktop;
  const std::pair<std::string, Json> cases[] = {
      {"Cursor", "cursor"}, {"TraeWindow", "trae"}, {"Firefox", nullptr},
      {"", nullptr},        {"cursor", "cursor"},   {"Qoder", "qoder"},
  };
  std::vector<ServerWindow> list;
  for (const auto& [app_class, client] : cases) {
    list.push_back(listed(static_cast<double>(list.size() + 1), 0, {0, 0, 900, 600}, app_class));
    list.back().pid.reset();
  }
  OwnerClientCache cache;
  for (int scan = 1; scan <= 2; ++scan) {
    Json got = pet_targets_answer(list, {}, kOwnPid, kPetNumber, cache, [](const ServerWindow& w) {
      return bundle_for_window(w, Settings{});
    })[0];
    ASSERT_EQ(got.size(), std::size(cases)) << "scan " << scan;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i]["client"], cases[i].second) << cases[i].first << ", scan " << scan;
  }
}

TEST(PetTargets, AreasAreWorkAreasInLogicalPointsMainDisplayFirst) {
  test::ShellFixture f;
  f.create_pet();
  f.shell.set_monitors({
      Monitor{{2880, 0, 1920, 1080}, {2880, 0, 1920, 1040}, 1, false},
      Monitor{{0, 0, 2880, 1800}, {0, 49, 2880, 1751}, 2, true},
  });
  f.shell.set_server_windows(std::nullopt);
  Json got = pet_targets(f.app);
  EXPECT_EQ(got[1].dump(), R"([{"x":0.0,"y":24.5,"w":1440.0,"h":875.5},)"
                           R"({"x":2880.0,"y":0.0,"w":1920.0,"h":1040.0}])");
  // Without the pet window there are no areas.
  test::ShellFixture bare;
  EXPECT_EQ(pet_targets(bare.app)[1], Json::array());
}

// A window belongs to a client when its class or its owner's program is one of the client's
// application, through the same table as detection, with no setting.
TEST(PetTargets, WindowsAreNamedThroughTheIdentityTable) {
  TraeDesktop desktop;
  desktop.apps.set_processes(
      {{700, "qoder", {"/opt/Qoder/qoder", "--no-sandbox"}}, {701, "bash", {"bash"}}});
  auto named = [](const std::string& app_class, double pid, const Settings& s = Settings{}) {
    ServerWindow w = listed(1, pid, {0, 0, 900, 600}, app_class);
    return bundle_for_window(w, s);
  };
  EXPECT_EQ(named("Cursor", 1), "com.todesktop.230313mzl4w4u92");
  EXPECT_EQ(named("cursor", 1), "com.todesktop.230313mzl4w4u92");  // class names ignore case
  EXPECT_EQ(named("TraeWindow", 1), "cn.trae.app");  // the StartupWMClass of its entry
  EXPECT_EQ(named("", 700), "com.qoder.app");        // by the owner's program
  EXPECT_EQ(named("", 701), std::nullopt);
  EXPECT_EQ(named("ZCode", 1), std::nullopt);  // no build for this desktop
  Settings s;
  s.app_identities = "zcode.class=ZCode";
  EXPECT_EQ(named("ZCode", 1, s), "dev.zcode.app");

  EXPECT_EQ(client_for_bundle("com.todesktop.230313mzl4w4u92"), "cursor");
  EXPECT_EQ(client_for_bundle("com.qodercn.app"), "qoder-cn");
  EXPECT_EQ(client_for_bundle("com.anthropic.claudefordesktop"), "claude");
  EXPECT_EQ(client_for_bundle(""), std::nullopt);  // pi and claude have none
  EXPECT_EQ(client_for_bundle("DEV.ZCODE.APP"), std::nullopt);
}

}  // namespace
}  // namespace dure
