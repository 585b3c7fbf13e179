// The dock's two questions as the main page asks them every 3 s.
//
// `clients`: all fifteen clients installed in a fixture home (the desktop clients' applications
// among 200 desktop entries of the XDG folders, the installed-lookup cache warm: the monotonic
// clock stands still), the eight configurable ones holding a user's typical configuration after a
// connection, and Codex's config.toml grown to the size under test with project entries, as it
// grows in use. "warm": the files do not change between calls; "after a change": config.toml is
// rewritten (same size, one byte different) before every timed call.
//
// `running`: one look at this machine's processes (two of them named like clients' commands)
// with the same 200 desktop entries.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "clients/catalogue.h"
#include "clients/desktop_identity.h"
#include "main/composition.h"
#include "platform/clock.h"
#include "platform/headless/headless_shell.h"
#include "quick.h"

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

fs::path temp_folder(const char* prefix) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void write_program(const fs::path& p) {
  write(p, "#!/bin/sh\n");
  fs::permissions(p, fs::perms(0755));
}

// 200 desktop entries in the XDG folders of this process, as a desktop with many applications
// has them: the six desktop clients that have a build here (three in the user's folder, three in
// a system-like one) among 194 others; made once, before GIO first reads its folders.
const fs::path& desktop_entries() {
  static const fs::path root = [] {
    fs::path r = temp_folder("dure-bench-xdg-");
    const fs::path user = r / "data" / "applications", system = r / "system" / "applications";
    int n = 0;
    for (const auto& row : dure::CLIENTS()) {
      dure::DesktopIdentity identity = dure::desktop_identity(row, dure::Settings{});
      if (identity.desktop_ids.empty()) continue;
      const fs::path program = r / "opt" / row.id / identity.executables.front();
      write_program(program);
      write((n++ % 2 ? system : user) / identity.desktop_ids.front(),
            "[Desktop Entry]\nType=Application\nName=" + row.name + "\nExec=" + program.string() +
                " %U\nStartupWMClass=" + identity.classes.front() + "\n");
    }
    for (int i = 0; n < 200; ++i, ++n) {
      const fs::path program = r / "opt" / ("other" + std::to_string(i));
      write_program(program);
      write((i % 2 ? system : user) / ("org.example.Other" + std::to_string(i) + ".desktop"),
            "[Desktop Entry]\nType=Application\nName=Other " + std::to_string(i) +
                "\nExec=" + program.string() + " %F\nMimeType=text/plain;\nCategories=Utility;\n");
    }
    ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (r / "system").c_str(), 1);
    return r;
  }();
  return root;
}

fs::path make_home(size_t codex_size) {
  desktop_entries();
  fs::path home = temp_folder("dure-bench-");
  for (const auto& row : dure::CLIENTS()) {
    fs::create_directories(home / row.dir);
    const fs::path applied = fs::path(DURE_FIXTURES) / row.id / "typical" / "applied";
    if (fs::exists(applied))
      fs::copy(applied, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  std::string usage = "{";
  for (const auto& row : dure::CLIENTS())
    usage += (usage.size() > 1 ? "," : "") + ("\"" + row.id + "\":[12.5,1699999000]");
  write(home / ".local/share/ai.brastonvik.helper/usage.json", usage + "}");
  write(home / ".codex" / "config.toml", codex_config(codex_size));
  write(home / ".local" / "bin" / "opencode", "#!/bin/sh\n");  // OpenCode's command
  return home;
}

struct Helper {
  explicit Helper(const fs::path& home)
      : settings(make_settings(home)), app(shell, settings), dispatcher(app) {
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
  dure::bench::args(b, {0, 100 << 10, 1 << 20, 10 << 20});
}

BENCHMARK(BM_ClientsWarm)
    ->Apply(sizes)
    ->Apply([](benchmark::internal::Benchmark* b) { dure::bench::min_time(b, 1.0); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientsAfterChange)
    ->Apply(sizes)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(dure::bench::quick() ? 1 : 20);

// A program of that name that runs until it is killed.
pid_t run_named(const fs::path& folder, const std::string& name) {
  const fs::path program = folder / name;
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  std::string arg = "600";
  char* argv[] = {const_cast<char*>(program.c_str()), arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
  return pid;
}

void BM_Running(benchmark::State& state) {
  fs::path home = make_home(0);
  const pid_t codex = run_named(home, "codex"), claude = run_named(home, "claude");
  {
    Helper h(home);
    dure::Reply first = h.call("running");
    // Other clients may run on this machine too; these two must be seen.
    if (!first.ok || first.value.dump().find("\"codex\"") == std::string::npos ||
        first.value.dump().find("\"claude\"") == std::string::npos) {
      state.SkipWithError("the running codex and claude are not seen");
    } else {
      for (auto _ : state) benchmark::DoNotOptimize(h.call("running"));
    }
  }
  for (pid_t pid : {codex, claude}) {
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(home);
}
BENCHMARK(BM_Running)
    ->Apply([](benchmark::internal::Benchmark* b) { dure::bench::min_time(b, 2.0); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
