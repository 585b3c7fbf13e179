// The `apply` command as the confirm view sends it: one setup (two setup links) to pi, OpenCode,
// Codex, Claude Code and Hermes, each holding a user's typical configuration, in a fresh HOME for
// every run; the model facts come from the fake service's pricing list on 127.0.0.1. Only the
// command is timed, not making the HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "fake-service/fake_service.h"
#include "main/composition.h"
#include "platform/headless/headless_shell.h"

namespace {

namespace fs = std::filesystem;

const char* const kClients[] = {"pi", "opencode", "codex", "claude", "hermes"};

fs::path make_home() {
  std::string tmpl = (fs::temp_directory_path() / "dure-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path home = tmpl;
  for (const char* id : kClients) {
    const fs::path fixture = fs::path(DURE_FIXTURES) / id / "typical" / "home";
    fs::copy(fixture, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::create_directories(home / ".local/bin");
  std::ofstream(home / ".local/bin/opencode") << "#!/bin/sh\n";
  fs::create_directories(home / "SystemApplications");
  return home;
}

void BM_ApplyFiveAgents(benchmark::State& state) {
  dure::fake::FakeService service;
  service.set_pricing(dure::Json::array(
      {{{"model_name", "deepseek-v4.1-flash"}, {"tags", "思考:minimal/low/high,不能看图"}},
       {{"model_name", "gpt-6.1-sol"}, {"tags", "思考:low/medium/xhigh,可关思考"}}}));
  if (service.start() <= 0) {
    state.SkipWithError("the fake service cannot listen");
    return;
  }
  const dure::Json args = {
      {"ids", {"claude", "codex", "hermes", "opencode", "pi"}},
      {"picks",
       {{"gpt-6.1-sol", "deepseek-v4.1-flash", "claude-sonnet-5-5"}, {"glm-5.3", "kimi-k3"}}},
      {"main", 0},
      {"default", "deepseek-v4.1-flash"}};
  for (auto _ : state) {
    state.PauseTiming();
    fs::path home = make_home();
    dure::Settings settings;
    settings.home = home;
    settings.data_home = home / ".local/share";
    settings.applications_dir = home / "SystemApplications";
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
    bool all_ok = reply.ok && reply.value.size() == 5;
    for (const auto& r : reply.value) all_ok = all_ok && r["ok"].get<bool>();
    fs::remove_all(home);
    if (!all_ok) state.SkipWithError("a client was not connected");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyFiveAgents)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
