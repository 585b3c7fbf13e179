// The `apply` command as the confirm view sends it: one setup (two setup links) to the ten
// writers (DeepSeek Harness, ZCode, WorkBuddy, pi, OpenCode, Codex, Claude Code, the Claude desktop
// app, Hermes and Qianwen), each holding a user's typical configuration, in a fresh HOME for every
// run, on disk before the run is timed; the model facts come from the fake service's pricing list
// on 127.0.0.1. Only the command is timed, not making the HOME. WorkBuddy's switch link goes to
// the fake "open" of tests/fakebin.
// The Claude desktop app and Qianwen are found as the desktop lists them, through desktop entries
// in XDG folders made once for the process (GIO reads its folders once).
// Also to five clients (Claude Code, Codex, OpenCode, pi, Hermes) with typical files, and with
// config.toml and .claude.json grown to about 1 MB and 10 MB each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "../quick.h"
#include "fake-service/fake_service.h"
#include "main/composition.h"
#include "platform/headless/headless_shell.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;

// DeepSeek Harness and Qianwen bring their applications in their fixture HOMEs.
const char* const kClients[] = {"dsh",   "zcode",  "workbuddy",      "pi",     "opencode",
                                "codex", "claude", "claude-desktop", "hermes", "qianwen"};

void write_program(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms(0755));
}

// The desktop entries of the Claude desktop app and of Qianwen (its program beside its agent
// archive, as in its fixture HOME), in XDG folders of their own that this process reads; made
// once, before GIO first reads its folders, and removed when the program ends.
fs::path xdg_root;

void install_desktop_apps() {
  static const bool done = [] {
    std::string tmpl = (fs::temp_directory_path() / "dure-bench-xdg-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    xdg_root = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(xdg_root, ec);
    });
    const fs::path& root = xdg_root;
    const fs::path entries = root / "data" / "applications";
    fs::create_directories(entries);
    fs::create_directories(root / "system" / "applications");
    const fs::path claude = root / "opt" / "claude-desktop" / "claude-desktop";
    write_program(claude, "#!/bin/sh\n");
    fs::copy(fs::path(DURE_FIXTURES) / "qianwen" / "typical" / "home" / "Applications",
             root / "opt", fs::copy_options::recursive);
    const fs::path qianwen = root / "opt" / "Qianwen" / "qianwen";
    write_program(qianwen, "#!/bin/sh\n");
    std::ofstream(entries / "claude-desktop.desktop")
        << "[Desktop Entry]\nType=Application\nName=Claude\nExec=" << claude.string() << " %U\n";
    std::ofstream(entries / "qianwen.desktop")
        << "[Desktop Entry]\nType=Application\nName=千问\nExec=" << qianwen.string() << " %U\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    return true;
  }();
  (void)done;
}

const char* const kFive[] = {"claude", "codex", "opencode", "pi", "hermes"};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// config.toml and .claude.json grown to about `bytes` each with what users gather there: trusted
// projects and MCP servers; projects with their recent prompts (40 each).
void grow_files(const fs::path& home, size_t bytes) {
  std::string toml = read_text(home / ".codex/config.toml");
  for (size_t i = 0; toml.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    toml += "\n[projects.\"/Users/lin/code/p" + n + "\"]\ntrust_level = \"trusted\"\n";
    toml += "\n# server " + n + "\n[mcp_servers.s" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", " +
            "\"server-" + n + "\"]\nenv = { DEBUG = \"" + std::to_string(i % 2) + "\" }\n";
  }
  std::ofstream(home / ".codex/config.toml", std::ios::binary) << toml;
  dure::Json claude = dure::Json::parse(read_text(home / ".claude.json"));
  size_t size = claude.dump(2).size();
  for (size_t i = 0; size < bytes; ++i) {
    dure::Json history = dure::Json::array();
    for (int k = 0; k < 40; ++k)
      history.push_back({{"display", "fix the failing test in module " + std::to_string(k) +
                                         " and explain why it failed before"},
                         {"pastedContents", dure::Json::object()}});
    dure::Json project = {{"allowedTools", dure::Json::array()},
                          {"history", std::move(history)},
                          {"mcpServers", dure::Json::object()},
                          {"hasTrustDialogAccepted", true}};
    size += project.dump(2).size() + 40;
    claude["projects"]["/Users/lin/code/p" + std::to_string(i)] = std::move(project);
  }
  std::ofstream(home / ".claude.json", std::ios::binary) << claude.dump(2) << "\n";
}

fs::path make_home(size_t grow_to = 0) {
  std::string tmpl = (fs::temp_directory_path() / "dure-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path home = tmpl;
  for (const char* id : kClients) {
    const fs::path fixture = fs::path(DURE_FIXTURES) / id / "typical" / "home";
    fs::copy(fixture, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::create_directories(home / ".local/bin");
  std::ofstream(home / ".local/bin/opencode") << "#!/bin/sh\n";
  if (grow_to > 0) grow_files(home, grow_to);
  return home;
}

// A user's files were written long before an apply: the home just made (and the one removed
// before it) go to disk before the clock runs, so that their write-back is not counted as the
// apply's.
void flush_to_disk(const fs::path& home) {
  const int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open the home made");
  ::syncfs(fd);
  ::close(fd);
}

// What went wrong with the apply's reply: empty when every one of the `count` clients was
// connected, else the first failure as the reply gives it.
std::string failure(const dure::Reply& reply, size_t count) {
  if (!reply.ok) return "apply failed: " + reply.error;
  if (reply.value.size() != count)
    return "apply answered for " + std::to_string(reply.value.size()) + " clients of " +
           std::to_string(count);
  for (const auto& r : reply.value)
    if (!r["ok"].get<bool>()) return "not connected: " + r.dump();
  return {};
}

template <size_t N>
void run_apply(benchmark::State& state, const char* const (&ids)[N], size_t grow_to) {
  static const bool fake_tools_first =
      ::setenv("PATH", (std::string(DURE_FAKEBIN) + ":" + ::getenv("PATH")).c_str(), 1) == 0;
  (void)fake_tools_first;
  install_desktop_apps();
  dure::fake::FakeService service;
  service.set_pricing(dure::Json::array(
      {{{"model_name", "deepseek-v4.1-flash"}, {"tags", "思考:minimal/low/high,不能看图"}},
       {{"model_name", "gpt-6.1-sol"}, {"tags", "思考:low/medium/xhigh,可关思考"}}}));
  if (service.start() <= 0) {
    state.SkipWithError("the fake service cannot listen");
    return;
  }
  const dure::Json args = {
      {"ids", ids},
      {"picks",
       {{"gpt-6.1-sol", "deepseek-v4.1-flash", "claude-sonnet-5-5"}, {"glm-5.3", "kimi-k3"}}},
      {"main", 0},
      {"default", "deepseek-v4.1-flash"}};
  for (auto _ : state) {
    state.PauseTiming();
    fs::path home = make_home(grow_to);
    flush_to_disk(home);
    dure::Settings settings;
    settings.home = home;
    settings.data_home = home / ".local/share";
    // Qianwen has no build for this desktop that the catalogue knows: the setting names its entry.
    settings.app_identities = "qianwen.desktop=qianwen.desktop";
    settings.website_origin = service.origin();
    settings.api_base = service.api_base();
    dure::HeadlessShell shell;
    dure::App app(shell, settings);
    dure::Dispatcher dispatcher(app);
    dure::install_all_commands(dispatcher);
    dure::connect_features(app);
    app.link.set(
        {"brastonvik://setup?key=sk-intl000000000000000001&models=gpt-6.1-sol,"
         "deepseek-v4.1-flash,claude-sonnet-5-5&group=%E5%9B%BD%E5%A4%96",
         "brastonvik://setup?key=sk-cn00000000000000000002&models=glm-5.3,kimi-k3&"
         "group=%E5%9B%BD%E6%A8%A1"});
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    dure::Reply reply;
    state.ResumeTiming();

    dispatcher.invoke_handler("main", "apply", args, [&](const dure::Reply& r) {
      std::lock_guard<std::mutex> l(mu);
      reply = r;
      done = true;
      cv.notify_all();
    });
    {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return done; });
    }

    state.PauseTiming();
    fs::remove_all(home);
    // Google Benchmark refuses to time again after an error: the run ends here, saying why.
    if (std::string failed = failure(reply, N); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    state.ResumeTiming();
  }
}

void BM_ApplyTenWriters(benchmark::State& state) { run_apply(state, kClients, 0); }
BENCHMARK(BM_ApplyTenWriters)
    ->Apply([](benchmark::internal::Benchmark* b) { dure::bench::min_time(b, 2.0); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The argument: the size config.toml and .claude.json are grown to, 0 for the typical files.
void BM_ApplyFiveClients(benchmark::State& state) {
  run_apply(state, kFive, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ApplyFiveClients)
    ->Apply([](benchmark::internal::Benchmark* b) {
      dure::bench::args(b, {0, 1 << 20, 10 << 20});
      dure::bench::min_time(b, 2.0);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
