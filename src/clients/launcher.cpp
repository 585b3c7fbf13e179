#include "clients/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "clients/config_files.h"
#include "clients/desktop_identity.h"
#include "clients/detection.h"
#include "clients/official_providers.h"
#include "clients/writer_helpers.h"
#include "clients/writers/qianwen.h"
#include "platform/desktop_apps.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/safe_files.h"

namespace dure {

namespace fs = std::filesystem;

namespace {

// Why a launch script could not be placed, in the launcher's words.
Result<fs::path> script_refused(const fs::path& dir, const std::string& reason) {
  return Result<fs::path>::fail("启动脚本放不进 " + dir.string() + "：" + reason);
}

// The private folder: created 0700 when missing; an existing one must be a real directory of this
// user (never a link), and is narrowed to 0700 when it was wider.
Result<fs::path> private_script_dir(const Settings& settings) {
  fs::path dir = launch_script_dir(settings);
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return script_refused(dir, system_error_text(errno));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return script_refused(dir, system_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return script_refused(dir, "那里是个链接或文件，不是文件夹");
  if (st.st_uid != ::getuid()) return script_refused(dir, "这个文件夹属于别的用户");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return script_refused(dir, system_error_text(errno));
  return dir;
}

// The mark an agent that did not start leaves beside its script.
fs::path failed_mark(const fs::path& script) {
  return fs::path(script).replace_extension(".failed");
}

// The script is placed whole as a new file (0700) renamed over its name, so whatever lay at the
// script's name before is replaced, never written through.
Result<fs::path> write_launch_script(const Client& row, const Settings& settings) {
  auto dir = private_script_dir(settings);
  if (!dir) return Result<fs::path>::fail(dir.error());
  const fs::path script = *dir / ("bv-helper-" + row.cli + ".command");
  auto placed = place_file_atomically(
      script, launch_script_text(row, login_shell(), failed_mark(script)), 0700);
  if (!placed) return script_refused(*dir, placed.error());
  return script;
}

// Single quotes that every login shell (sh, bash, zsh, fish, csh) reads the same way.
std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  for (char ch : word) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

std::optional<std::string> string_member(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only the service's base or an official provider's base may reach Qianwen from the saved file.
std::string allowed_base(const Json& env, const Settings& settings) {
  auto base = string_member(env, "base");
  if (base) {
    if (*base == settings.api_base.openai()) return *base;
    for (const auto& p : official_providers())
      if (*base == p.base) return *base;
  }
  return settings.api_base.openai();
}

// Whether Qianwen runs (as the desktop's application, or as its program by path) and whether a
// copy the helper started is among them: its program with the agent variables in its
// environment.
struct QianwenRunning {
  bool runs = false;
  bool started_by_helper = false;
};
QianwenRunning look_for_qianwen(const Client& row, const Settings& settings,
                                const fs::path& program) {
  const RunningNow now = look_at_running();
  QianwenRunning out;
  out.runs = client_runs(row, now, settings);
  for (const auto& p : now.processes) {
    if (p.argv.empty() || p.argv[0] != program.string()) continue;
    out.runs = true;
    if (desktop_apps().process_has_variable(p.pid, "COWORK_AGENT_DEV_ENTRY"))
      out.started_by_helper = true;
  }
  return out;
}

// A running application is brought to the front through a window of its own, never started a
// second time; false when no window of it is seen (or the window manager would not).
bool activate_running_app(const Client& row, const Settings& settings) {
  const std::optional<WindowInfo> window = client_window(row, look_at_running(), settings);
  return window && desktop_apps().activate(*window).ok();
}

// Brings the row's application to the front when it runs, else starts it through its desktop
// entry; false when the desktop lists none or it could not be started.
bool launch_desktop_app(const Client& row, const Settings& settings) {
  if (activate_running_app(row, settings)) return true;
  auto entry = find_desktop_app(row, settings);
  return entry && desktop_apps().launch(*entry).ok();
}

}  // namespace

std::optional<Status> launch_connected_qianwen(const Client& row, const Settings& settings) {
  if (settings.home.empty()) return std::nullopt;
  auto env = read_json_file(qianwen_env_path(settings.home));
  if (!env) return std::nullopt;
  auto key = string_member(*env, "key");
  auto model = string_member(*env, "model");
  if (!key || !model) return std::nullopt;
  std::vector<std::string> models;
  if (auto it = env->find("models"); it != env->end()) models = collect_json_strings(*it);
  const std::string base = allowed_base(*env, settings);

  const std::optional<fs::path> program = application_program(row, settings);
  if (!program) return Status::fail("没找到千问，可能已经删掉了");

  if (const QianwenRunning running = look_for_qianwen(row, settings, *program); running.runs) {
    if (!running.started_by_helper)
      return Status::fail(
          "千问正开着，这样打开的不走 Brastonvik：先把它完全退出（按 Ctrl+Q），再点一次");
    // Brought to the front through its window, or its desktop entry when the desktop lists one;
    // otherwise it simply goes on running.
    if (activate_running_app(row, settings)) return Status();
    if (auto entry = find_desktop_app(row, settings)) return desktop_apps().launch(*entry);
    return Status();
  }

  // Qianwen updated itself since the engine was patched, or the engine is gone: patch again
  // before the start.
  const fs::path bundle = qianwen_bundle_path(settings.home);
  std::optional<std::string> stamp = file_stamp(qianwen_archive(*program));
  std::error_code ec;
  if (!(string_member(*env, "sig") == stamp && fs::exists(bundle, ec))) {
    auto patched = patch_qianwen_bundle(settings.home, program);
    if (!patched) return Status::fail(patched.error());
    if (auto written = write_qianwen_env(settings.home, *key, *model, models, *patched, base);
        !written)
      return written;
  }

  std::string joined;
  for (const auto& m : models) joined += (joined.empty() ? "" : ",") + m;
  ProcessSpec spec;
  spec.argv = {program->string()};
  spec.env = {{"QWEN_AGENT_API", "openai-completions"},
              {"QWEN_AGENT_API_KEY", *key},
              {"QWEN_AGENT_BASE_URL", base},
              {"QWEN_AGENT_MODEL", *model},
              {"QWEN_AGENT_MODELS", joined},
              {"QWEN_AGENT_PROVIDER", "brastonvik"},
              {"COWORK_AGENT_DEV_ENTRY", bundle.string()}};
  spec.detach = true;
  ProcessResult r = run_process(spec);
  if (!r.started) return Status::fail("千问打不开：" + r.start_error);
  return Status();
}

fs::path launch_script_dir(const Settings& settings) {
  fs::path base = settings.temp_dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
  }
  return base / ("dure-" + std::to_string(::getuid()));
}

std::string launch_script_text(const Client& row, const std::string& shell,
                               const fs::path& failed) {
  // An agent that ends with a failure, or is not found, leaves its terminal open on the shell's
  // message: a plain shell takes the window over, after leaving the mark the launcher looks for.
  return "#!" + shell + " -l\ncd ~/" + row.traits.launch_dir + "\n" + row.cli +
         " || exec /bin/sh -c ': >\"$1\"; exec \"$2\"' sh " + shell_quoted(failed.string()) + " " +
         shell_quoted(shell) + "\n";
}

std::string typed_command(const Client& row) {
  const std::string& dir = row.traits.launch_dir;
  return dir.empty() ? row.cli : "cd ~/" + dir + " && " + row.cli;
}

Status launch_client(const Client& row, const Settings& settings) {
  if (row.traits.launch)
    if (auto done = row.traits.launch(row, settings)) return *done;

  if (!row.bundle.empty() && launch_desktop_app(row, settings)) return Status();
  if (row.cli.empty()) return Status::fail("没找到 " + row.name + "，可能已经删掉了");

  if (!row.traits.launch_dir.empty() && !settings.home.empty()) {
    std::error_code ec;
    fs::create_directories(settings.home / row.traits.launch_dir, ec);
  }
  auto script = write_launch_script(row, settings);
  if (!script) return Status::fail(script.error());
  const fs::path failed = failed_mark(*script);
  std::error_code ec;
  fs::remove(failed, ec);
  // Watched until the agent runs or has left its mark, so that an agent that did not start is
  // never taken for a running one.
  auto marked = [&] {
    std::error_code gone;
    return fs::exists(failed, gone);
  };
  TerminalStart terminal = desktop_apps().open_in_terminal(*script, settings.terminal_watch, [&] {
    return marked() || is_client_running(row, settings);
  });
  if (!terminal.found)
    return Status::fail("找不到终端，打不开 " + row.name + "：自己开一个终端，输入 " +
                        typed_command(row) + " 就行");
  if (!terminal.started) return Status::fail("终端打不开");
  if (marked()) return Status::fail(row.name + " 没启动起来，原因在刚打开的终端里");
  return Status();
}

}  // namespace dure
