// Uninstalling a desktop client: what the user installed into the home folder (an AppImage, the
// application's own folder) goes to the desktop's trash; what a package manager installed is not
// touched, and the answer says which command removes it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "clients/catalogue.h"
#include "clients/client_commands.h"
#include "clients/desktop_identity.h"
#include "clients/detection.h"
#include "platform/desktop_apps.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string without_desktop_suffix(const std::string& id) {
  return ends_with(id, ".desktop") ? id.substr(0, id.size() - 8) : id;
}

// Strictly below the folder (both absolute; compared part by part after "." and ".." are gone).
bool inside(const fs::path& folder, const fs::path& p) {
  fs::path rel = p.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool owned_by_user(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool regular_file(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Plan {
  std::optional<fs::path> trash;  // what to move; none: refused with the text
  std::string refusal;
  bool own_entry = false;  // the entry is the user's own and goes with it
};

Plan refused(std::string text) { return {std::nullopt, std::move(text)}; }

// What goes to the trash for a program in the home folder, as the entry names it: the AppImage
// itself, or the folder that holds the program when the folder is named after it or after the
// client (so that a shared folder such as ~/.local/bin never goes). A link is never followed to
// what it points to, which may be anybody's: a folder reached through a link, or a program that
// links out of its folder, is refused.
Plan own_installation(const Client& row, const fs::path& home, const fs::path& program) {
  const std::string& name = row.name;
  if (regular_file(program) && owned_by_user(program) &&
      ends_with(lower(program.filename().string()), ".appimage"))
    return {program, {}, true};
  const Plan unknown = refused(name + " 的程序在 " + program.string() +
                               "，DUre 不知道该挪走哪些文件，要用当初装它的办法卸");
  const fs::path folder = program.parent_path();
  if (!inside(home, folder) || !owned_by_user(folder)) return unknown;
  const std::string folder_name = lower(folder.filename().string());
  std::string client = lower(name);
  client.erase(std::remove(client.begin(), client.end(), ' '), client.end());
  const std::string stem = lower(program.stem().string());
  if (!(stem.size() >= 3 && folder_name.find(stem) != std::string::npos) &&
      folder_name.find(client) == std::string::npos)
    return unknown;
  const auto linked = [&](const std::string& what, const fs::path& link, const fs::path& target) {
    return refused(name + what + link.string() + " 经链接指向 " + target.string() +
                   "，DUre 分不清哪些文件是它的，没有动，要用当初装它的办法卸");
  };
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return unknown;
  const fs::path real_home = fs::canonical(home, ec);
  if (ec) return unknown;
  const fs::path below_home = folder.lexically_normal().lexically_relative(home.lexically_normal());
  if (real_folder != (real_home / below_home).lexically_normal())
    return linked(" 的程序所在的文件夹 ", folder, real_folder);
  const fs::path real_program = fs::canonical(program, ec);
  if (ec) return unknown;
  if (!inside(real_folder, real_program)) return linked(" 的程序 ", program, real_program);
  return {folder, {}, true};
}

// The user's own entries are those in the user's data folder; every other folder the desktop
// reads belongs to the system.
Plan plan_removal(const Client& row, const DesktopEntry& entry, const Settings& settings) {
  const fs::path& home = settings.home;
  const fs::path data_home =
      settings.data_home.empty() ? home / ".local" / "share" : settings.data_home;
  const std::string& name = row.name;
  const std::string file = entry.file.string();
  if (!entry.flatpak.empty() || file.find("/flatpak/exports/") != std::string::npos) {
    std::string app = entry.flatpak.empty() ? without_desktop_suffix(entry.id) : entry.flatpak;
    return {
        std::nullopt,
        name + " 是用 Flatpak 装的，DUre 不动它。要卸载，在终端里运行：flatpak uninstall " + app};
  }
  if (!entry.snap.empty() || file.rfind("/var/lib/snapd/", 0) == 0) {
    std::string snap = entry.snap;
    if (snap.empty()) {
      snap = without_desktop_suffix(entry.id);
      snap = snap.substr(0, snap.find('_'));  // exported as "<snap>_<app>.desktop"
    }
    return {std::nullopt,
            name + " 是用 Snap 装的，DUre 不动它。要卸载，在终端里运行：sudo snap remove " + snap};
  }
  const std::optional<fs::path> program = entry_program(entry);
  const bool own_entry = inside(data_home, entry.file);
  if (own_entry && program && inside(home, *program)) return own_installation(row, home, *program);
  // The user's own entry that a launcher (env, a shell...) starts: where the program lies is in
  // the launcher's arguments, which say nothing certain.
  if (own_entry && !program) {
    const std::string how =
        is_launcher_program(entry.executable)
            ? "是经 " + fs::path(entry.executable).filename().string() + " 启动的"
            : "启动的程序找不到";
    return refused(name + " 的桌面项 " + file + " " + how +
                   "，DUre 看不出它装在哪，要用当初装它的办法卸");
  }
  // Installed for the whole system: the package that owns the entry (or, for an entry of the
  // user's own, the program) says how to remove it.
  const fs::path system_file = own_entry && program ? *program : entry.file;
  if (auto package = desktop_apps().package_of(system_file))
    return {std::nullopt, name + " 是系统软件包 " + *package +
                              " 装的，DUre 不动它。要卸载，在终端里运行：sudo apt remove " +
                              *package};
  return {std::nullopt, name + " 装在系统目录里（" + system_file.string() +
                            "），DUre 不动它，要用当初装它的办法卸"};
}

}  // namespace

Result<std::string> uninstall_client(App& app, const std::string& id) {
  using Out = Result<std::string>;
  const Client* row = find_client(id);
  if (!row) return Out::fail(kNoSuchClient);
  if (row->bundle.empty())
    return Out::fail(row->name + " 是命令行工具，DUre 卸不了它，要用当初装它的办法卸");
  if (is_client_running(*row, app.settings))
    return Out::fail(row->name + " 正开着，先把它退出再卸载");
  const fs::path& home = app.settings.home;
  if (home.empty()) return Out::fail(kNoHome);
  auto entry = find_desktop_app(*row, app.settings);
  if (!entry) return Out::fail("没找到 " + row->name + " 装在哪，可能已经删掉了");

  Plan plan = plan_removal(*row, *entry, app.settings);
  if (!plan.trash) return Out::fail(plan.refusal);
  DesktopApps& apps = desktop_apps();
  if (Status moved = apps.trash(*plan.trash); !moved)
    return Out::fail(row->name + " 挪不进回收站：" + moved.error() + "。在文件管理器里把 " +
                     plan.trash->string() + " 拖进回收站就行");
  // The user's own entry goes too, so the desktop's menu no longer offers what is gone; should
  // that fail, the desktop hides it anyway once its program is missing.
  if (plan.own_entry) (void)apps.trash(entry->file);
  apps.forget_entries();
  clear_installed_lookup_cache();
  return row->name + " 已经挪进回收站，后悔了可以从回收站拖回来";
}

}  // namespace dure
