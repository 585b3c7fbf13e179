// The dock's two questions as the main page asks them every 3 s.
//
// `clients`: all fifteen clients installed in a fixture home (their applications in the fixture
// Applications folders, the installed-lookup cache warm: the monotonic clock stands still), the
// eight configurable ones holding a user's typical configuration after a connection, and Codex's
// config.toml grown to the size under test with project entries, as it grows in use. "warm":
// the files do not change between calls; "after a change": config.toml is rewritten (same size,
// one byte different) before every timed call.
//
// `running`: the look at the running processes, with the stand-in system tools of tests/fakebin
// (small shell scripts) answering.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <thread>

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

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The typical Codex configuration after a connection, grown to at least `size` bytes.
std::string codex_config(size_t size) {
  std::string text =
      read(fs::path(DURE_FIXTURES) / "codex" / "typical" / "applied" / ".codex" / "config.toml");
  for (int i = 0; text.size() < size; ++i)
    text += "\n[projects.\"/Users/lin/code/project-" + std::to_string(100000 + i) +
            "\"]\ntrust_level = \"trusted\"\n";
  return text;
}

fs::path make_home(size_t codex_size) {
  std::string tmpl = (fs::temp_directory_path() / "dure-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path home = tmpl;
  int n = 0;
  for (const auto& row : dure::CLIENTS()) {
    fs::create_directories(home / row.dir);
    const fs::path applied = fs::path(DURE_FIXTURES) / row.id / "typical" / "applied";
    if (fs::exists(applied))
      fs::copy(applied, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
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
  write(home / ".codex" / "config.toml", codex_config(codex_size));
  return home;
}

struct Helper {
  explicit Helper(const fs::path& home) : settings(make_settings(home)), app(shell, settings),
                                          dispatcher(app) {
    dure::install_all_commands(dispatcher);
    dure::connect_features(app);
  }
  static dure::Settings make_settings(const fs::path& home) {
    dure::Settings s;
    s.home = home;
    s.data_home = home / ".local/share";
    s.applications_dir = home / "SystemApplications";
    return s;
  }
  dure::Reply call(const char* name) {
    return dispatcher.invoke_and_wait("main", name, dure::Json::object(), std::chrono::minutes(1))
        .reply.value_or(dure::Reply::fail("no answer within a minute"));
  }
  dure::Settings settings;
  dure::HeadlessShell shell;
  dure::App app;
  dure::Dispatcher dispatcher;
};

bool lists_fifteen(benchmark::State& state, const dure::Reply& first) {
  if (!first.ok || first.value.size() != 15) {
    state.SkipWithError("the fixture home does not list fifteen installed clients");
    return false;
  }
  for (const auto& entry : first.value)
    if (!entry["installed"].get<bool>()) {
      state.SkipWithError("a client is not installed");
      return false;
    }
  return true;
}

void BM_ClientsWarm(benchmark::State& state) {
  StillClock clock;
  dure::set_clock(&clock);
  fs::path home = make_home(static_cast<size_t>(state.range(0)));
  {
    Helper h(home);
    // Files younger than two seconds are read again every time (a change within one tick of the
    // file system's clock keeps the stamp); a user's files are older.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    if (lists_fifteen(state, h.call("clients")))
      for (auto _ : state) benchmark::DoNotOptimize(h.call("clients"));
  }
  fs::remove_all(home);
  dure::set_clock(nullptr);
}

void BM_ClientsAfterChange(benchmark::State& state) {
  StillClock clock;
  dure::set_clock(&clock);
  fs::path home = make_home(static_cast<size_t>(state.range(0)));
  {
    Helper h(home);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::string text = read(home / ".codex" / "config.toml");
    if (lists_fifteen(state, h.call("clients"))) {
      for (auto _ : state) {
        state.PauseTiming();
        text.back() = text.back() == '\n' ? ' ' : '\n';
        write(home / ".codex" / "config.toml", text);
        state.ResumeTiming();
        benchmark::DoNotOptimize(h.call("clients"));
      }
    }
  }
  fs::remove_all(home);
  dure::set_clock(nullptr);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {0, 100 << 10, 1 << 20, 10 << 20}) b->Arg(size);
}

BENCHMARK(BM_ClientsWarm)->Apply(sizes)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ClientsAfterChange)->Apply(sizes)->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_Running(benchmark::State& state) {
  static const bool fake_tools_first =
      ::setenv("PATH", (std::string(DURE_FAKEBIN) + ":" + ::getenv("PATH")).c_str(), 1) == 0;
  (void)fake_tools_first;
  ::setenv("DURE_FAKE_RUNNING_BUNDLES", "com.openai.codex", 1);
  ::setenv("DURE_FAKE_RUNNING_PROCS", "claude", 1);
  fs::path home = make_home(0);
  {
    Helper h(home);
    dure::Reply first = h.call("running");
    if (!first.ok || first.value != dure::Json({"codex", "claude"})) {
      state.SkipWithError("the stand-in tools do not answer codex and claude");
    } else {
      for (auto _ : state) benchmark::DoNotOptimize(h.call("running"));
    }
  }
  fs::remove_all(home);
}
BENCHMARK(BM_Running)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
