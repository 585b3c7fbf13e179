// The clients list as the main page asks for it every 3 s: all fifteen clients installed in a
// fixture home, their applications in the fixture Applications folders, the installed-lookup
// cache warm (the monotonic clock stands still, so no entry ages out during the run).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "clients/catalogue.h"
#include "main/composition.h"
#include "platform/clock.h"
#include "platform/headless/headless_shell.h"

namespace {

namespace fs = std::filesystem;

struct StillClock : dure::Clock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int64_t unix_millis() override { return 1'700'000'000'000; }
  std::chrono::steady_clock::time_point steady_now() override { return start; }
  void sleep_for(std::chrono::milliseconds) override {}
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path make_home() {
  std::string tmpl = (fs::temp_directory_path() / "dure-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path home = tmpl;
  int n = 0;
  for (const auto& row : dure::CLIENTS()) {
    fs::create_directories(home / row.dir);
    if (row.bundle.empty()) continue;
    // Half the applications in ~/Applications, half in the system folder, among other apps.
    fs::path folder = (n++ % 2) ? home / "Applications" : home / "SystemApplications";
    write(folder / (row.id + ".app") / "Contents" / "Info.plist",
          "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
          "\t<key>CFBundleIdentifier</key>\n\t<string>" +
              row.bundle + "</string>\n</dict>\n</plist>\n");
  }
  for (int i = 0; i < 40; ++i)
    write(home / "SystemApplications" / ("Other" + std::to_string(i) + ".app") / "Contents" /
              "Info.plist",
          "<plist><dict><key>CFBundleIdentifier</key><string>com.example.other" +
              std::to_string(i) + "</string></dict></plist>");
  std::string usage = "{";
  for (const auto& row : dure::CLIENTS())
    usage += (usage.size() > 1 ? "," : "") + ("\"" + row.id + "\":[12.5,1699999000]");
  write(home / ".local/share/ai.brastonvik.helper/usage.json", usage + "}");
  return home;
}

void BM_ClientsCommand(benchmark::State& state) {
  StillClock clock;
  dure::set_clock(&clock);
  fs::path home = make_home();
  dure::Settings settings;
  settings.home = home;
  settings.data_home = home / ".local/share";
  settings.applications_dir = home / "SystemApplications";
  dure::HeadlessShell shell;
  dure::App app(shell, settings);
  dure::Dispatcher dispatcher(app);
  dure::install_all_commands(dispatcher);
  dure::connect_features(app);

  auto call = [&] {
    return dispatcher
        .invoke_and_wait("main", "clients", dure::Json::object(), std::chrono::minutes(1))
        .reply.value_or(dure::Reply::fail("no answer within a minute"));
  };
  dure::Reply first = call();  // warms the cache
  if (!first.ok || first.value.size() != 15) {
    state.SkipWithError("the fixture home does not list fifteen installed clients");
  } else {
    for (const auto& entry : first.value)
      if (!entry["installed"].get<bool>()) state.SkipWithError("a client is not installed");
  }
  for (auto _ : state) benchmark::DoNotOptimize(call());
  fs::remove_all(home);
  dure::set_clock(nullptr);
}
BENCHMARK(BM_ClientsCommand)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
