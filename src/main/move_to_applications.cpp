/*
 * Moves a bundle that runs from a mounted volume into an applications folder and restarts it from
 * there. The offer starts a detached thread, which asks the user, copies to a hidden temporary
 * name, compares, and swaps by renaming. Only after the swap is the desktop entry written and the
 * relaunch script started, which waits for this process to end. Test code can replace the swap-in
 * rename through a slot guarded by a mutex.
 */
#include "main/move_to_applications.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "main/bundle.h"
#include "platform/autostart_file.h"
#include "platform/executable.h"
#include "platform/process.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

// Signal 0 sends nothing and only tests whether the process id still exists; exec then replaces
// the waiting shell, so no extra process stays behind.
const char* const kRelaunchScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
    "exec \"$2\"\n";

namespace {

std::mutex rename_mu;
RenameFn& rename_slot() {
  // Allocated once and never destroyed, so a detached move thread can still read it while the
  // process ends.
  static auto* fn = new RenameFn;
  return *fn;
}

int rename_into_place(const fs::path& from, const fs::path& to) {
  RenameFn fn;
  {
    // The function is copied under the lock and called after it is released, so a slow rename does
    // not block set_move_rename.
    std::lock_guard<std::mutex> l(rename_mu);
    fn = rename_slot();
  }
  if (fn) return fn(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool path_exists(const fs::path& p) {
  struct stat st;
  // lstat does not follow links, so a dangling link at the target also counts as present and is
  // moved aside.
  return ::lstat(p.c_str(), &st) == 0;
}

// Every dialog of the move stands over the main window when it exists.
std::optional<int> ask(App& app, DialogKind kind, const std::string& title, const std::string& text,
                       const std::vector<std::string>& buttons) {
  return app.shell.message_dialog("main", kind, title, text, buttons);
}

void show_failure(App& app, const std::string& why) {
  ask(app, DialogKind::Error, "没移成", why + "\n\n可以手动把 DUre拖进「应用程序」文件夹。",
      {"OK"});
}

// Steps 2 to 11 of the move: the new copy's place D/N, or the failure text.
Result<fs::path> copy_and_swap(App& app, const fs::path& bundle) {
  using R = Result<fs::path>;
  fs::path name = bundle.filename();
  if (name.empty() || name == "." || name == "..") return R::fail("找不到程序本身");
  const std::string n = name.string();
  if (app.settings.home.empty()) return R::fail("找不到用户目录");

  std::optional<fs::path> dest;
  fs::path temp;
  for (const fs::path& folder :
       {app.settings.applications_dir, app.settings.home / "Applications"}) {
    std::error_code ec;
    // The error is ignored on purpose: if the folder cannot be made, cp fails too and the loop
    // goes on to the next folder.
    fs::create_directories(folder, ec);
    // The copy is built in the destination folder itself, so the later swap is a rename between
    // neighbours and the final name never shows a half-copied bundle.
    temp = folder / ("." + n + ".tmp");
    // A leftover from an interrupted move must go first, since cp would put the bundle inside an
    // existing folder instead of creating it.
    remove_tree(temp);
    if (run_command_ok({"cp", "-a", "--", bundle.string(), temp.string()})) {
      dest = folder;
      break;
    }
    remove_tree(temp);
  }
  if (!dest) return R::fail("「应用程序」文件夹写不进去");

  // Nothing here marks a download or signs a bundle: the copy is checked against the original,
  // file by file and link by link.
  if (!run_command_ok(
          {"diff", "-r", "-q", "--no-dereference", "--", bundle.string(), temp.string()})) {
    remove_tree(temp);
    return R::fail("复制出来的那份校验不过");
  }

  const fs::path target = *dest / n;
  // The result is ignored because pkill also reports failure when no process matched, which is the
  // usual case.
  run_command_ok({"pkill", "-f", pkill_pattern(target / kBundleExecutable)});

  const fs::path old = *dest / ("." + n + ".old");
  // A rename cannot replace a folder that has contents, so an earlier leftover is cleared before
  // the current copy moves here.
  remove_tree(old);
  if (path_exists(target) && ::rename(target.c_str(), old.c_str()) != 0)
    return R::fail(move_aside_error(system_error_text(errno)));
  // From the rename above until this one the target name is vacant; on failure the old copy is
  // renamed back, which does nothing when there was none.
  if (int e = rename_into_place(temp, target); e != 0) {
    ::rename(old.c_str(), target.c_str());
    return R::fail("放不进去：" + system_error_text(e));
  }
  remove_tree(old);
  return target;
}

}  // namespace

std::optional<fs::path> translocated_bundle_at(const fs::path& executable,
                                               const fs::path& volumes_dir) {
  auto bundle = bundle_above(executable);
  if (!bundle) return std::nullopt;
  const std::string text = bundle->string();
  std::string volumes = volumes_dir.string();
  // The closing slash keeps the match to whole folder names: "/media" must not match
  // "/mediabox/DUre.app".
  if (!volumes.ends_with("/")) volumes += "/";
  if (text.starts_with(volumes) || text.find("/AppTranslocation/") != std::string::npos)
    return bundle;
  return std::nullopt;
}

std::optional<fs::path> translocated_bundle(App& app) {
  if (executable_path().empty()) return std::nullopt;
  return translocated_bundle_at(executable_path(), app.settings.volumes_dir);
}

void offer_move_if_translocated(App& app) {
  auto bundle = translocated_bundle(app);
  if (!bundle) return;
  try {
    // The path is copied into the thread because the local optional is gone once this function
    // returns; app is held by reference and must outlive the move.
    std::thread([&app, b = *bundle] { move_to_applications(app, b); }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "move thread did not start: %s\n", e.what());
    app.shell.exit_process(1);
  }
}

void move_to_applications(App& app, const fs::path& bundle) {
  auto answer =
      ask(app, DialogKind::Information, "把 DUre移到「应用程序」？",
          "现在是直接从安装盘里打开的：推出安装盘或者重启电脑以后就打不开了，也收不到自动更新。"
          "\n\n移过去以后会自动重新打开。",
          {"移到「应用程序」", "先不用"});
  // Goes on only for button 0; a dialog that gave no answer is an empty optional, which also
  // differs from 0.
  if (answer != 0) return;

  auto placed = copy_and_swap(app, bundle);
  if (!placed) {
    show_failure(app, placed.error());
    return;
  }

  // The desktop lists the moved copy and hands it the helper's links from now on.
  if (Status listed = write_application_entry(app.settings, *placed / kBundleExecutable); !listed)
    std::fprintf(stderr, "desktop entry not written: %s\n", listed.error().c_str());

  ProcessSpec relaunch;
  // After -c and the script, "sh" fills $0, so the process id becomes $1 and the new executable
  // $2.
  relaunch.argv = {app.settings.sh_path,
                   "-c",
                   kRelaunchScript,
                   "sh",
                   std::to_string(::getpid()),
                   (*placed / kBundleExecutable).string()};
  relaunch.detach = true;
  ProcessResult started = run_process(relaunch);
  if (started.started) app.shell.exit_process(0);
  // Reached when the script could not be started: the new copy is already in place, and this
  // process keeps running from the old location.
  ask(app, DialogKind::Information, "移好了",
      "已经放进「" + placed->parent_path().string() + "」，但没能自动重新打开（" +
          started.start_error + "），在「应用程序」里打开一下就好。",
      {"OK"});
}

bool run_command_ok(const std::vector<std::string>& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.capture_stdout = true;
  spec.capture_stderr = true;
  spec.timeout = std::chrono::minutes(10);
  return run_process(spec).success();
}

std::string move_aside_error(const std::string& system_error) {
  return "旧版本挪不开：" + system_error;
}

std::string pkill_pattern(const fs::path& executable) {
  std::string out = "^";
  for (char c : executable.string()) {
    // For a path ending in "/DUre.app/Contents/MacOS/bv-helper" only the dot is escaped, giving
    // "DUre\.app"; the closing group keeps "bv-helper2" from matching.
    if (std::string_view("\\.^$|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "( |$)";
}

void set_move_rename(RenameFn rename) {
  std::lock_guard<std::mutex> l(rename_mu);
  // An empty function brings back the system rename.
  rename_slot() = std::move(rename);
}

}  // namespace dure
