#pragma once
// A temporary HOME for the client commands: the user's applications folder and a system-like one
// (usr/share/applications) for desktop entries, the recording desktop in this process (and, for
// dure-cli, the real one pointed at the same folders), the fake tools first on PATH with their
// calls logged, and the real dispatcher in this process for what needs the process-wide caches
// or test writers.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clients/desktop_identity.h"
#include "clients/detection.h"
#include "main/composition.h"
#include "platform/clock.h"
#include "platform/headless/headless_shell.h"
#include "platform/headless/recording_desktop_apps.h"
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
  std::filesystem::path user_entries = home / ".local" / "share" / "applications";
  std::filesystem::path system_data = home / "usr" / "share";
  std::filesystem::path system_entries = system_data / "applications";
  RecordingDesktopApps desktop{{user_entries, system_entries}};

  ClientHome() {
    std::filesystem::create_directories(system_apps);
    use_fakebin();
    ::setenv("DURE_FAKEBIN_LOG", log.c_str(), 1);
    clear_installed_lookup_cache();
    set_desktop_apps(&desktop);
  }
  ~ClientHome() { set_desktop_apps(nullptr); }

  // The row's desktop application as its package or AppImage installs it (install_desktop_app):
  // its program, by default opt/<id>/<its program name> in the home folder, and its entry,
  // named by the row's identity, by default in the user's applications folder. A row without a
  // build for this desktop first gets an identity through the setting. Answers the entry.
  std::filesystem::path install_app(const std::string& id, std::string extra = "",
                                    std::filesystem::path program = {},
                                    std::filesystem::path folder = {}) {
    const Client& row = *find_client(id);
    if (desktop_identity(row, settings).empty())
      settings.app_identities +=
          (settings.app_identities.empty() ? "" : ";") + id + ".desktop=" + id + ".desktop";
    DesktopIdentity identity = desktop_identity(row, settings);
    if (program.empty())
      program =
          home / "opt" / id / (identity.executables.empty() ? id : identity.executables.front());
    if (folder.empty()) folder = user_entries;
    const std::filesystem::path entry = folder / identity.desktop_ids.front();
    install_desktop_app(entry, row.name, program, extra);
    desktop.forget_entries();
    clear_installed_lookup_cache();
    return entry;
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
    std::vector<std::string> argv = {
        "--set", "applications_dir=" + settings.applications_dir.string(),
        "--set", "temp_dir=" + settings.temp_dir.string(),
        "--set", "app_identities=" + settings.app_identities};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(command);
    argv.push_back(args.dump());
    env.emplace_back("PATH", std::getenv("PATH"));
    env.emplace_back("DURE_FAKEBIN_LOG", log.string());
    // GIO reads the desktop's entries from these, as the desktop would.
    env.emplace_back("XDG_DATA_HOME", (home / ".local" / "share").string());
    env.emplace_back("XDG_DATA_DIRS", system_data.string());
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
