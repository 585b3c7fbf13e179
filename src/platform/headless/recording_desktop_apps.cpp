#include "platform/headless/recording_desktop_apps.h"

namespace dure {

namespace fs = std::filesystem;
using Lock = std::lock_guard<std::mutex>;

RecordingDesktopApps::RecordingDesktopApps(std::vector<fs::path> folders)
    : folders_(std::move(folders)) {}

void RecordingDesktopApps::set_folders(std::vector<fs::path> folders) {
  Lock l(mu_);
  folders_ = std::move(folders);
  kept_.reset();
}

void RecordingDesktopApps::set_processes(std::vector<ProcessInfo> processes) {
  Lock l(mu_);
  processes_ = std::move(processes);
}

void RecordingDesktopApps::set_windows(std::optional<std::vector<WindowInfo>> windows) {
  Lock l(mu_);
  windows_ = std::move(windows);
}

void RecordingDesktopApps::set_variable(int32_t pid, const std::string& name) {
  Lock l(mu_);
  variables_.emplace_back(pid, name);
}

void RecordingDesktopApps::set_terminal(bool found, std::string failure) {
  Lock l(mu_);
  terminal_found_ = found;
  terminal_failure_ = std::move(failure);
}

void RecordingDesktopApps::set_failure(const std::string& op, std::string text) {
  Lock l(mu_);
  for (auto& [o, t] : failures_)
    if (o == op) {
      t = std::move(text);
      return;
    }
  failures_.emplace_back(op, std::move(text));
}

void RecordingDesktopApps::set_package(const fs::path& file, std::string package) {
  Lock l(mu_);
  packages_.emplace_back(file, std::move(package));
}

std::vector<Json> RecordingDesktopApps::calls() const {
  Lock l(mu_);
  return calls_;
}

void RecordingDesktopApps::clear_calls() {
  Lock l(mu_);
  calls_.clear();
}

int RecordingDesktopApps::entry_reads() const {
  Lock l(mu_);
  return entry_reads_;
}

std::shared_ptr<const std::vector<DesktopEntry>> RecordingDesktopApps::entries() {
  Lock l(mu_);
  if (!kept_) {
    kept_ = std::make_shared<const std::vector<DesktopEntry>>(read_desktop_entries(folders_));
    ++entry_reads_;
  }
  return kept_;
}

void RecordingDesktopApps::forget_entries() {
  Lock l(mu_);
  kept_.reset();
}

std::vector<ProcessInfo> RecordingDesktopApps::processes() {
  Lock l(mu_);
  return processes_;
}

std::optional<std::vector<WindowInfo>> RecordingDesktopApps::windows() {
  Lock l(mu_);
  return windows_;
}

bool RecordingDesktopApps::process_has_variable(int32_t pid, const std::string& name) {
  Lock l(mu_);
  for (const auto& [p, n] : variables_)
    if (p == pid && n == name) return true;
  return false;
}

Status RecordingDesktopApps::recorded(const std::string& op, Json call) {
  Lock l(mu_);
  Json entry = {{"op", op}};
  for (const auto& item : call.items()) entry[item.key()] = item.value();
  calls_.push_back(std::move(entry));
  for (const auto& [o, text] : failures_)
    if (o == op && !text.empty()) return Status::fail(text);
  return Status();
}

Status RecordingDesktopApps::launch(const DesktopEntry& entry) {
  return recorded("launch", {{"id", entry.id}, {"file", entry.file.string()}});
}

// The recorded terminal runs nothing, so there is nothing to watch.
Status RecordingDesktopApps::activate(const WindowInfo& window) {
  return recorded("activate", {{"window", window.id}});
}

TerminalStart RecordingDesktopApps::open_in_terminal(const fs::path& script,
                                                     std::chrono::milliseconds,
                                                     const std::function<bool()>&) {
  bool found = false;
  std::string failure;
  {
    Lock l(mu_);
    found = terminal_found_;
    failure = terminal_failure_;
  }
  if (!found) return {};
  recorded("terminal", {{"script", script.string()}});
  return {true, failure.empty() ? Status() : Status::fail(failure)};
}

Status RecordingDesktopApps::open_uri(const std::string& uri) {
  return recorded("open_uri", {{"uri", uri}});
}

Status RecordingDesktopApps::trash(const fs::path& path) {
  return recorded("trash", {{"path", path.string()}});
}

std::optional<std::string> RecordingDesktopApps::package_of(const fs::path& file) {
  Lock l(mu_);
  for (const auto& [f, p] : packages_)
    if (f == file) return p;
  return std::nullopt;
}

}  // namespace dure
