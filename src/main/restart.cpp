/*
 * Replaces the running helper with a fresh process, passing on the single-instance claim.
 */
#include "main/restart.h"

#include <cerrno>

#include "platform/executable.h"
#include "platform/process.h"
#include "platform/safe_files.h"

namespace dure {

Status restart_app(App& app) { return restart_app(app, executable_path()); }

Status restart_app(App& app, const std::filesystem::path& executable) {
  if (executable.empty()) return Status::fail(system_error_text(ENOENT));
  // Must come before the start: a new process that finds the claim still held would hand over to
  // this one and exit.
  app.shell.release_instance();
  ProcessSpec spec;
  spec.argv = {executable.string()};
  spec.detach = true;
  spec.inherit_streams = true;
  ProcessResult started = run_process(spec);
  if (!started.started) {
    app.shell.reclaim_instance();
    return Status::fail("新版本打不开：" + started.start_error);
  }
  app.shell.exit_process(0);
  return {};  // not reached: the shell ends the process
}

}  // namespace dure
