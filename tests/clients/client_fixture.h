#pragma once
// A temporary HOME for the client commands: a fixture system Applications folder, the fake macOS
// tools first on PATH with their calls logged, dure-cli runs with those settings, and the real
// dispatcher in this process for what needs the process-wide caches or test writers.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clients/detection.h"
#include "main/composition.h"
#include "platform/clock.h"
#include "platform/headless/headless_shell.h"
#include "support/test_env.h"

namespace dure::test {

// Wall time fixed; monotonic time stands still until a test moves it.
struct StillSteadyClock : Clock {
  int64_t millis = 1'700'000'000'000;
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
  int64_t unix_millis() override { return millis; }
  std::chrono::steady_clock::time_point steady_now() override { return steady; }
  void sleep_for(std::chrono::milliseconds) override {}
};

struct ClientHome {
  TempDir dir;
  std::filesystem::path home = dir.path();
  Settings settings = settings_for(home);
  std::filesystem::path data_dir = *app_data_dir(settings).path;
  std::filesystem::path log = home / "fakebin.log";
  std::filesystem::path system_apps = settings.applications_dir;

  ClientHome() {
    std::filesystem::create_directories(system_apps);
    use_fakebin();
    ::setenv("DURE_FAKEBIN_LOG", log.c_str(), 1);
    clear_installed_lookup_cache();
  }

  // An application folder whose Info.plist names the identifier.
  std::filesystem::path make_app(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& bundle) {
    write_file(folder / name / "Contents" / "Info.plist",
               "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>" +
                   bundle + "</string>\n</dict>\n</plist>\n");
    return folder / name;
  }
  void make_dir(const std::string& relative) {
    std::filesystem::create_directories(home / relative);
  }

  // The logged calls of the fake tools, each as its tab-separated fields.
  std::vector<std::vector<std::string>> calls(const std::string& tool = "") const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_file(log));
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::string field;
      std::istringstream parts(line);
      while (std::getline(parts, field, '\t')) fields.push_back(field);
      if (tool.empty() || (!fields.empty() && fields[0] == tool)) out.push_back(fields);
    }
    return out;
  }
  void clear_calls() { std::filesystem::remove(log); }

  CliRun cli(const std::string& command, const Json& args = Json::object(),
             std::vector<std::string> extra = {},
             std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> argv = {"--set",
                                     "applications_dir=" + settings.applications_dir.string(),
                                     "--set", "temp_dir=" + settings.temp_dir.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(command);
    argv.push_back(args.dump());
    env.emplace_back("PATH", std::getenv("PATH"));
    env.emplace_back("DURE_FAKEBIN_LOG", log.string());
    return run_cli(home, argv, env);
  }
};

// The real dispatcher in this process, with the headless shell.
struct InProcess {
  HeadlessShell shell;
  App app;
  Dispatcher dispatcher{app};

  explicit InProcess(const Settings& settings) : app(shell, settings) {
    install_all_commands(dispatcher);
    connect_features(app);
  }

  Reply call(const std::string& name, const Json& args = Json::object()) {
    return dispatcher.invoke_and_wait("main", name, args, std::chrono::seconds(60))
        .reply.value_or(Reply{});
  }
};

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace dure::test
