#pragma once
// The desktop's applications for tests: the entries are real desktop files read through GIO from
// the folders the test names (never GIO's process-wide list, which keeps the first XDG folders it
// saw); what runs, the windows and the terminal are what the test says; every launch, window
// activation, terminal, link and trash request is recorded instead of carried out.
#include <mutex>

#include "platform/desktop_apps.h"
#include "platform/json.h"

namespace dure {

class RecordingDesktopApps : public DesktopApps {
 public:
  // folders: the applications folders, the user's own first.
  explicit RecordingDesktopApps(std::vector<std::filesystem::path> folders = {});

  void set_folders(std::vector<std::filesystem::path> folders);
  void set_processes(std::vector<ProcessInfo> processes);
  void set_windows(std::optional<std::vector<WindowInfo>> windows);
  // Processes (by id) that run with the variable set, by name.
  void set_variable(int32_t pid, const std::string& name);
  // Whether a terminal is found; a failure text makes its start fail.
  void set_terminal(bool found, std::string failure = {});
  // Failure texts of the recorded operations ("launch", "activate", "open_uri", "trash"); empty:
  // success.
  void set_failure(const std::string& op, std::string text);
  void set_package(const std::filesystem::path& file, std::string package);

  // Every request, in order: {"op": ..., and its argument}.
  std::vector<Json> calls() const;
  void clear_calls();
  // How many times the entries were read from the folders.
  int entry_reads() const;

  std::shared_ptr<const std::vector<DesktopEntry>> entries() override;
  void forget_entries() override;
  std::vector<ProcessInfo> processes() override;
  std::optional<std::vector<WindowInfo>> windows() override;
  bool process_has_variable(int32_t pid, const std::string& name) override;
  Status launch(const DesktopEntry& entry) override;
  Status activate(const WindowInfo& window) override;
  TerminalStart open_in_terminal(const std::filesystem::path& script,
                                 std::chrono::milliseconds watch,
                                 const std::function<bool()>& settled) override;
  Status open_uri(const std::string& uri) override;
  Status trash(const std::filesystem::path& path) override;
  std::optional<std::string> package_of(const std::filesystem::path& file) override;

 private:
  Status recorded(const std::string& op, Json call);

  mutable std::mutex mu_;
  std::vector<std::filesystem::path> folders_;
  std::shared_ptr<const std::vector<DesktopEntry>> kept_;
  int entry_reads_ = 0;
  std::vector<ProcessInfo> processes_;
  std::optional<std::vector<WindowInfo>> windows_;
  std::vector<std::pair<int32_t, std::string>> variables_;
  bool terminal_found_ = true;
  std::string terminal_failure_;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::vector<std::pair<std::filesystem::path, std::string>> packages_;
  std::vector<Json> calls_;
};

}  // namespace dure
