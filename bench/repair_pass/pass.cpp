// The start-up repair pass as it runs beside every start: ZCode, WorkBuddy, pi, OpenCode, Codex,
// Claude Code and Hermes connected by one `apply` from their typical configurations, a DeepSeek
// Harness profile with the image tool, and "mcp-filled" already holding every client, so the pass
// reads everything and changes nothing. The HOME is made once; only the pass is timed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "../quick.h"
#include "clients/connect.h"
#include "clients/repair.h"
#include "main/composition.h"
#include "platform/headless/headless_shell.h"

namespace {

namespace fs = std::filesystem;

// The same list names the fixture folders merged by make_home and the ids sent to `apply`. The
// count of 7 checked before the timed loop must change with it.
const char* const kClients[] = {"zcode", "workbuddy", "pi",    "opencode",
                                "codex", "claude",    "hermes"};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Writes nothing of the bundle but Info.plist, holding the bundle identifier alone.
void make_app(const fs::path& folder, const std::string& name, const std::string& bundle) {
  write(folder / name / "Contents" / "Info.plist",
        "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + bundle +
            "</string></dict></plist>\n");
}

fs::path make_home() {
  // mkdtemp replaces the X characters in place, so the template has to be a writable string; the
  // result is read back from it.
  std::string tmpl = (fs::temp_directory_path() / "dure-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path home = tmpl;
  // All fixtures are merged into one HOME. Without overwrite_existing, fs::copy would throw as
  // soon as two clients bring a file at the same path.
  for (const char* id : kClients)
    fs::copy(fs::path(DURE_FIXTURES) / id / "typical" / "home", home,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  write(home / ".local/bin/opencode", "#!/bin/sh\n");
  make_app(home / "SystemApplications", "ZCode.app", "dev.zcode.app");
  make_app(home / "SystemApplications", "WorkBuddy.app", "com.tencent.workbuddy.mac");
  write(home / ".dsh/profiles/work/cordis.patch.yml",
        "- id: llm-pi-ai\n  config:\n    providers:\n      brastonvik-cn:\n        models:\n"
        "          - id: glm-5.3\n            contextWindow: 800000\n"
        "- id: mcp-brastonvik-image\n");
  return home;
}

void BM_RepairPassNothingToFix(benchmark::State& state) {
  // Google Benchmark may enter this function several times while it settles the iteration count;
  // the static keeps PATH from gaining the prefix again each time.
  static const bool fake_tools_first =
      ::setenv("PATH", (std::string(DURE_FAKEBIN) + ":" + ::getenv("PATH")).c_str(), 1) == 0;
  (void)fake_tools_first;
  const fs::path home = make_home();
  dure::Settings settings;
  settings.home = home;
  settings.data_home = home / ".local/share";
  // Has to be the folder where make_home put the two application bundles.
  settings.applications_dir = home / "SystemApplications";
  settings.website_origin = "http://127.0.0.1:9";  // no pricing list: nothing leaves the machine
  dure::HeadlessShell shell;
  dure::App app(shell, settings);
  dure::Dispatcher dispatcher(app);
  dure::install_all_commands(dispatcher);
  dure::connect_features(app);
  // One link gives one setup, so "picks" below holds one list, with the two models of this link,
  // and "main" is index 0.
  app.link.set(
      {"brastonvik://setup?key=sk-cn000000000000000000000000000000000000000002"
       "&models=glm-5.3,kimi-k3&group=%E5%9B%BD%E6%A8%A1"});
  dure::Json ids = dure::Json::array();
  for (const char* id : kClients) ids.push_back(id);
  // No answer within a minute becomes a failed Reply, so the check below handles it like any other
  // failure.
  dure::Reply applied =
      dispatcher
          .invoke_and_wait(
              "main", "apply",
              {{"ids", ids},
               {"picks", dure::Json::array({dure::Json::array({"glm-5.3", "kimi-k3"})})},
               {"main", 0},
               {"default", "glm-5.3"}},
              std::chrono::minutes(1))
          .reply.value_or(dure::Reply::fail("no answer"));
  const fs::path data_dir = home / ".local/share/ai.brastonvik.helper";
  std::string lines;
  auto report = [&](const std::string& line) { lines += line + "\n"; };
  const dure::WriterContext ctx = dure::writer_context(settings);
  // Untimed, because this pass still has something to record; the timed passes then start from the
  // state it leaves. Its reports land in `lines` too and fail the check below.
  dure::run_repair_pass(ctx, data_dir, report);  // the first start records the clients
  if (!applied.ok || !lines.empty() || dure::read_mcp_filled(data_dir).size() != 7) {
    state.SkipWithError(
        ("the fixture HOME is not connected as expected: " + applied.error + lines).c_str());
    return;
  }
  // Nothing is reset between iterations: a pass that changes nothing leaves the same work for the
  // next one.
  for (auto _ : state) dure::run_repair_pass(ctx, data_dir, report);
  // `lines` gathers the reports of every iteration, so one look after the loop catches a change in
  // any of them at no cost to the timing.
  if (!lines.empty()) state.SkipWithError(lines.c_str());
}
BENCHMARK(BM_RepairPassNothingToFix)
    ->Apply([](benchmark::internal::Benchmark* b) {
      if (dure::bench::quick()) b->Iterations(1);
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
