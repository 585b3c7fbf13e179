#pragma once
// The desktop's applications as the helper sees them: the desktop entries the desktop itself
// lists (XDG data folders, read through GIO), what runs now (one process listing, the window
// list), starting an application through its entry, a command in the user's terminal, opening a
// link with the default handler, and moving a file to the desktop's trash.
//
// Three implementations: the Linux one (GIO and /proc, this file's .cpp), the desktop app's (the
// same, with the GTK shell's startup notification and window list) and a recording one for tests
// (platform/headless/recording_desktop_apps.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace dure {

// One visible, usable desktop entry.
struct DesktopEntry {
  std::string id;              // the desktop-file id ("cursor.desktop")
  std::filesystem::path file;  // the entry's own file
  std::string name;            // its Name
  std::string executable;      // the program its Exec starts, as written there (path or name)
  std::string command_line;    // its Exec line
  std::string wm_class;        // StartupWMClass; empty when it has none
  std::string flatpak;         // X-Flatpak: the Flatpak application id of an exported entry
  std::string snap;            // X-SnapInstanceName: the snap of an exported entry
};

// One process of the machine as /proc lists it.
struct ProcessInfo {
  int32_t pid = 0;
  std::string name;               // the kernel's process name (at most 15 bytes)
  std::vector<std::string> argv;  // its command line; empty for a kernel thread
};

// One top-level window of the desktop: who owns it and its class name.
struct WindowInfo {
  int32_t pid = 0;        // _NET_WM_PID; 0 when the window gives none
  std::string app_class;  // the class part of WM_CLASS
  uint64_t id = 0;        // the window itself (its X window id)
};

// How a command went to the user's terminal: none found, or started (or the system's error).
struct TerminalStart {
  bool found = false;
  Status started;
};

class DesktopApps {
 public:
  virtual ~DesktopApps() = default;

  // The visible entries (hidden ones, and those whose TryExec or Exec program is missing, left
  // out), in the desktop's order. Kept between calls until the applications folders change.
  virtual std::shared_ptr<const std::vector<DesktopEntry>> entries() = 0;
  // Forgets the kept entries: the helper itself changed what is installed.
  virtual void forget_entries() = 0;

  // Every process, read once; and the desktop's windows (none when there is no window list).
  virtual std::vector<ProcessInfo> processes() = 0;
  virtual std::optional<std::vector<WindowInfo>> windows() = 0;
  // Whether the process runs with that variable in its environment (only this user's processes
  // can be read).
  virtual bool process_has_variable(int32_t pid, const std::string& name) = 0;

  // Starts the application through its entry, the desktop's own way; does not wait for it.
  virtual Status launch(const DesktopEntry& entry) = 0;
  // Brings one of the desktop's windows to the front (onto the current desktop, unminimized) and
  // gives it the focus, through the window manager.
  virtual Status activate(const WindowInfo& window) = 0;
  // Starts the script in a new window of the user's terminal and watches the start for up to
  // `watch`: a terminal that ends with a failure meanwhile did not start; `settled`, asked every
  // little while, ends the watch early. Never waits for the script itself.
  virtual TerminalStart open_in_terminal(const std::filesystem::path& script,
                                         std::chrono::milliseconds watch,
                                         const std::function<bool()>& settled) = 0;
  // Opens a link or a file with its default handler.
  virtual Status open_uri(const std::string& uri) = 0;
  // Moves a file or folder to the desktop's trash (with its .trashinfo).
  virtual Status trash(const std::filesystem::path& path) = 0;
  // The Debian package that installed the file; none when no package owns it.
  virtual std::optional<std::string> package_of(const std::filesystem::path& file) = 0;
};

// The process-wide implementation; tests and the desktop app may install another one first.
DesktopApps& desktop_apps();
void set_desktop_apps(DesktopApps* replacement);

// The full path of a program found on PATH, as the desktop finds an Exec program; none when
// there is none.
std::optional<std::string> find_program_on_path(const std::string& name);

// Whether the program (a path or a name) only starts another one: env, a shell, flatpak, snap...
// An entry whose Exec names one says nothing about which application runs.
bool is_launcher_program(const std::string& program);

// The program the entry starts, as its Exec names it (a bare name found on PATH as the desktop
// finds it; links not followed); none when a launcher starts it (is_launcher_program) or it is
// not found.
std::optional<std::filesystem::path> entry_program(const DesktopEntry& entry);

// The user's login shell: the shell of the password database when it is an executable file,
// else /bin/sh.
std::string login_shell();

// How to run a program in a terminal, the command's words before the program's path: the
// xdg-terminal-exec launcher when present, else Debian's x-terminal-emulator alternative, else
// the GNOME setting's program (`gnome` holds its exec and exec-arg). find_program answers a
// program's full path when it is on PATH. None when no terminal is found.
std::optional<std::vector<std::string>> terminal_command(
    const std::function<std::optional<std::string>(const std::string&)>& find_program,
    const std::optional<std::pair<std::string, std::string>>& gnome);

// The Linux implementation: GIO for entries, launching, links and the trash; /proc for processes;
// no window list of its own, so no window to bring to the front.
class LinuxDesktopApps : public DesktopApps {
 public:
  LinuxDesktopApps();
  ~LinuxDesktopApps() override;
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

 protected:
  // Starts the entry with a launch context, which the desktop app gives for its startup
  // notification (a GAppLaunchContext*, or null).
  Status launch_with(const DesktopEntry& entry, void* launch_context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The entries of the desktop files in these applications folders and their subfolders, parsed by
// GIO as the desktop would parse them (the first folder wins for an id). Only regular files are
// read, so that nothing planted among them (a FIFO, a device) holds the reader up. The Linux
// implementation reads the desktop's own folders; the recording one those a test names, never
// GIO's process-wide folder list, which keeps the first XDG folders it saw.
std::vector<DesktopEntry> read_desktop_entries(const std::vector<std::filesystem::path>& folders);

// The processes of /proc (or of a folder laid out like it).
std::vector<ProcessInfo> read_processes(const std::filesystem::path& proc = "/proc");

}  // namespace dure
