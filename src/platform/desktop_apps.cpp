#include "platform/desktop_apps.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gio_text.h"
#include "platform/process.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// What one /proc file may hold for the helper's purposes; a longer command line or environment
// is read only this far.
constexpr size_t kProcFileCap = 256 * 1024;
constexpr auto kDpkgWait = std::chrono::seconds(10);
// A desktop file is a few KB; a folder of them a few hundred. Folders below folders are few, and
// a link back up must not lead round for ever.
constexpr size_t kDesktopFileCap = 1 << 20;
constexpr size_t kMaxDesktopFiles = 20000;
constexpr int kMaxFolderDepth = 8;
// How often a terminal's start is looked at while it is watched.
constexpr auto kTerminalLook = std::chrono::milliseconds(50);

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string text_or_empty(const char* text) { return text ? text : ""; }

// The entry as the helper keeps it, read from the file with that id.
DesktopEntry entry_of(GDesktopAppInfo* info, std::string id, fs::path file) {
  GAppInfo* app = G_APP_INFO(info);
  DesktopEntry e;
  e.file = std::move(file);
  e.id = std::move(id);
  e.name = text_or_empty(g_app_info_get_name(app));
  e.executable = text_or_empty(g_app_info_get_executable(app));
  e.command_line = text_or_empty(g_app_info_get_commandline(app));
  e.wm_class = text_or_empty(g_desktop_app_info_get_startup_wm_class(info));
  e.flatpak = take(g_desktop_app_info_get_string(info, "X-Flatpak"));
  e.snap = take(g_desktop_app_info_get_string(info, "X-SnapInstanceName"));
  return e;
}

// GIO refuses an entry whose TryExec or Exec program is missing; a hidden one (a deleted entry,
// Hidden=true) it leaves out of its own list only, and NoDisplay and OnlyShowIn/NotShowIn are
// left to should_show.
bool shown(GDesktopAppInfo* info) {
  return !g_desktop_app_info_get_is_hidden(info) && g_app_info_should_show(G_APP_INFO(info));
}

std::string read_fd_capped(int fd, size_t cap) {
  std::string out;
  char buf[8192];
  while (out.size() < cap) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_capped(const fs::path& p, size_t cap) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return read_fd_capped(fd, cap);
}

// A desktop file, only when it is a regular file (links followed) of at most kDesktopFileCap
// bytes: a FIFO or a device among the entries, which a plain read would wait on for ever, is
// passed over without waiting.
std::optional<std::string> read_desktop_file(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // It may have been replaced since the look above.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes = read_fd_capped(fd, kDesktopFileCap + 1);
  if (bytes.size() > kDesktopFileCap) return std::nullopt;
  return bytes;
}

// The entry of one desktop file as GIO reads it; none when GIO refuses it or it is not shown.
std::optional<DesktopEntry> read_entry(const std::string& id, const fs::path& file) {
  std::optional<std::string> bytes = read_desktop_file(file);
  if (!bytes) return std::nullopt;
  GKeyFile* keys = g_key_file_new();
  std::optional<DesktopEntry> out;
  if (g_key_file_load_from_data(keys, bytes->data(), bytes->size(), G_KEY_FILE_NONE, nullptr)) {
    if (GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(keys)) {
      if (shown(info)) out = entry_of(info, id, file);
      g_object_unref(info);
    }
  }
  g_key_file_free(keys);
  return out;
}

// The desktop files of an applications folder by their ids: one in a subfolder has the folder
// names in front, joined by "-" ("kde4/a.desktop" is "kde4-a.desktop"), as the desktop names it.
void list_desktop_files(const fs::path& folder, const std::string& prefix, int depth,
                        std::vector<std::pair<std::string, fs::path>>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator() && out.size() < kMaxDesktopFiles; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() > 8 && name.ends_with(".desktop"))
      out.emplace_back(prefix + name, it->path());
    else if (depth < kMaxFolderDepth && it->is_directory(ec))
      list_desktop_files(it->path(), prefix + name + "-", depth + 1, out);
  }
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// GNOME's terminal setting, when its schema is installed (asking for a missing schema would end
// the process).
std::optional<std::pair<std::string, std::string>> gnome_terminal_setting() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(
      source, "org.gnome.desktop.default-applications.terminal", TRUE);
  if (!schema) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> out;
  if (g_settings_schema_has_key(schema, "exec") && g_settings_schema_has_key(schema, "exec-arg")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    out.emplace(take(g_settings_get_string(settings, "exec")),
                take(g_settings_get_string(settings, "exec-arg")));
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return out;
}

Status gio_failure(GError* err, const char* fallback) {
  return Status::fail(take_gio_error(err, fallback));
}

LinuxDesktopApps* linux_instance() {
  // Never destroyed: detached threads may still ask while the process exits.
  static auto* instance = new LinuxDesktopApps();
  return instance;
}
std::atomic<DesktopApps*> current{nullptr};

}  // namespace

DesktopApps& desktop_apps() {
  DesktopApps* d = current.load();
  return d ? *d : *linux_instance();
}

void set_desktop_apps(DesktopApps* replacement) { current.store(replacement); }

std::optional<std::string> find_program_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  gchar* found = g_find_program_in_path(name.c_str());
  if (!found) return std::nullopt;
  return take(found);
}

bool is_launcher_program(const std::string& program) {
  static const char* const kLaunchers[] = {
      "env",  "sh",         "bash",   "dash",    "zsh",      "fish",     "flatpak",
      "snap", "gio",        "python", "python3", "node",     "electron", "java",
      "wine", "gtk-launch", "sudo",   "pkexec",  "xdg-open", "AppRun"};
  const std::string name = fs::path(program).filename().string();
  return std::find(std::begin(kLaunchers), std::end(kLaunchers), name) != std::end(kLaunchers);
}

std::optional<fs::path> entry_program(const DesktopEntry& entry) {
  const std::string& exec = entry.executable;
  if (exec.empty() || is_launcher_program(exec)) return std::nullopt;
  if (exec.front() == '/') return fs::path(exec);
  // A relative path names nothing certain: the desktop would take it from its own folder.
  if (exec.find('/') != std::string::npos) return std::nullopt;
  if (auto found = find_program_on_path(exec)) return fs::path(*found);
  return std::nullopt;
}

std::string login_shell() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && pw->pw_shell[0] == '/') {
    std::string shell = pw->pw_shell;
    if (::access(shell.c_str(), X_OK) == 0) return shell;
  }
  return "/bin/sh";
}

std::optional<std::vector<std::string>> terminal_command(
    const std::function<std::optional<std::string>(const std::string&)>& find_program,
    const std::optional<std::pair<std::string, std::string>>& gnome) {
  if (auto p = find_program("xdg-terminal-exec")) return std::vector<std::string>{*p};
  // Debian's alternative takes the command after -e.
  if (auto p = find_program("x-terminal-emulator")) return std::vector<std::string>{*p, "-e"};
  if (gnome && !gnome->first.empty()) {
    if (auto p = find_program(gnome->first)) {
      std::vector<std::string> words{*p};
      if (!gnome->second.empty()) words.push_back(gnome->second);
      return words;
    }
  }
  return std::nullopt;
}

std::vector<DesktopEntry> read_desktop_entries(const std::vector<fs::path>& folders) {
  std::vector<DesktopEntry> out;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::vector<std::pair<std::string, fs::path>> files;
    list_desktop_files(folder, "", 0, files);
    std::sort(files.begin(), files.end());
    for (const auto& [id, file] : files) {
      // An id already given by an earlier folder hides this one, shown or not.
      if (!seen.insert(id).second) continue;
      if (auto entry = read_entry(id, file)) out.push_back(std::move(*entry));
    }
  }
  return out;
}

std::vector<ProcessInfo> read_processes(const fs::path& proc) {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    ProcessInfo p;
    p.pid = std::stoi(name);
    // "pid (name) state ...": the name may hold any byte, so the state follows its last ')'.
    auto stat = read_capped(it->path() / "stat", 4096);
    if (!stat) continue;  // gone meanwhile
    const size_t open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= stat->size())
      continue;
    // Ended, only not yet collected by its parent: it runs no more.
    const char state = (*stat)[close + 2];
    if (state == 'Z' || state == 'X') continue;
    p.name = stat->substr(open + 1, close - open - 1);
    if (auto cmdline = read_capped(it->path() / "cmdline", kProcFileCap))
      p.argv = split_nul(*cmdline);
    out.push_back(std::move(p));
  }
  return out;
}

struct LinuxDesktopApps::State {
  std::mutex mu;
  std::shared_ptr<const std::vector<DesktopEntry>> kept;
  uint64_t kept_generation = 0;
  std::atomic<uint64_t> generation{1};
  GAppInfoMonitor* monitor = nullptr;
  gulong handler = 0;
};

LinuxDesktopApps::LinuxDesktopApps() : state_(std::make_unique<State>()) {}

LinuxDesktopApps::~LinuxDesktopApps() {
  if (state_->monitor) {
    g_signal_handler_disconnect(state_->monitor, state_->handler);
    g_object_unref(state_->monitor);
  }
}

std::shared_ptr<const std::vector<DesktopEntry>> LinuxDesktopApps::entries() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.monitor) {
    // The monitor tells, through the main context that runs the desktop app's loop, when the
    // applications folders changed; until then the entries read once stay good.
    s.monitor = g_app_info_monitor_get();
    s.handler =
        g_signal_connect(s.monitor, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer data) {
                           static_cast<State*>(data)->generation.fetch_add(1);
                         }),
                         &s);
  }
  const uint64_t now = s.generation.load();
  if (s.kept && s.kept_generation == now) return s.kept;
  // GIO watches its folders, which the monitor hears of, only while it has them set up; asking it
  // for an id no desktop file can have sets them up again (after a change it drops them) without
  // reading an entry. The entries themselves are read here, where no file can hold the read up.
  if (GDesktopAppInfo* none = g_desktop_app_info_new("/")) g_object_unref(none);
  std::vector<fs::path> folders{fs::path(g_get_user_data_dir()) / "applications"};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir)
    folders.push_back(fs::path(*dir) / "applications");
  s.kept = std::make_shared<const std::vector<DesktopEntry>>(read_desktop_entries(folders));
  s.kept_generation = now;
  return s.kept;
}

void LinuxDesktopApps::forget_entries() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->kept.reset();
}

std::vector<ProcessInfo> LinuxDesktopApps::processes() { return read_processes(); }

std::optional<std::vector<WindowInfo>> LinuxDesktopApps::windows() { return std::nullopt; }

bool LinuxDesktopApps::process_has_variable(int32_t pid, const std::string& name) {
  auto bytes = read_capped(fs::path("/proc") / std::to_string(pid) / "environ", kProcFileCap);
  if (!bytes) return false;
  for (const auto& var : split_nul(*bytes))
    if (var.size() > name.size() && var.compare(0, name.size(), name) == 0 &&
        var[name.size()] == '=')
      return true;
  return false;
}

Status LinuxDesktopApps::launch_with(const DesktopEntry& entry, void* launch_context) {
  GDesktopAppInfo* info = entry.id.empty() ? nullptr : g_desktop_app_info_new(entry.id.c_str());
  if (!info) info = g_desktop_app_info_new_from_filename(entry.file.c_str());
  if (!info) return Status::fail("找不到它的桌面启动项 " + entry.file.string());
  GError* err = nullptr;
  bool ok = g_app_info_launch(G_APP_INFO(info), nullptr,
                              static_cast<GAppLaunchContext*>(launch_context), &err);
  g_object_unref(info);
  if (!ok) return gio_failure(err, "程序启动不了");
  return Status();
}

Status LinuxDesktopApps::launch(const DesktopEntry& entry) { return launch_with(entry, nullptr); }

Status LinuxDesktopApps::activate(const WindowInfo&) {
  return Status::fail("这里看不到桌面上的窗口");
}

TerminalStart LinuxDesktopApps::open_in_terminal(const fs::path& script,
                                                 std::chrono::milliseconds watch,
                                                 const std::function<bool()>& settled) {
  auto words = terminal_command(find_program_on_path, gnome_terminal_setting());
  if (!words) return {};
  ProcessSpec spec;
  spec.argv = std::move(*words);
  spec.argv.push_back(script.string());
  spec.detach = true;
  ProcessResult r = run_process(spec);
  if (!r.started) return {true, Status::fail(r.start_error)};
  // A terminal that cannot open its window (no display, say) ends at once with a failure; one
  // that hands the window to its server ends at once with success, and one that shows the
  // window itself goes on running.
  const auto deadline = std::chrono::steady_clock::now() + watch;
  for (;;) {
    if (std::optional<int> status = r.detached_end->status();
        status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0))
      return {true,
              Status::fail(WIFEXITED(*status) ? "终端一开就退出了（状态 " +
                                                    std::to_string(WEXITSTATUS(*status)) + "）"
                                              : std::string("终端一开就被结束了"))};
    if ((settled && settled()) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kTerminalLook);
  }
  return {true, Status()};
}

Status LinuxDesktopApps::open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
    return Status::fail(take_open_error(err));
  return Status();
}

Status LinuxDesktopApps::trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  bool ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (!ok) return gio_failure(err, "回收站用不了");
  return Status();
}

std::optional<std::string> LinuxDesktopApps::package_of(const fs::path& file) {
  ProcessSpec spec;
  spec.argv = {"dpkg-query", "-S", file.string()};
  spec.timeout = kDpkgWait;
  ProcessResult r = run_process(spec);
  if (!r.success()) return std::nullopt;
  // "package[:arch][, other]: /path"; a diversion line names no owner.
  size_t end = r.out.find('\n');
  std::string line = r.out.substr(0, end);
  if (line.rfind("diversion ", 0) == 0) return std::nullopt;
  size_t colon = line.find(": ");
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string package = line.substr(0, colon);
  package = package.substr(0, package.find(','));
  package = package.substr(0, package.find(':'));
  if (package.empty() || package.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return package;
}

}  // namespace dure
