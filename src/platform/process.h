#pragma once
// Child processes: always an argument list (never a shell string), the program looked up on PATH
// when it has no slash, and always a bounded wait. A child still running at the deadline is
// killed and reaped; no zombie is left behind.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dure {

struct ProcessSpec {
  std::vector<std::string> argv;
  // Variables added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  // Bytes written to the child's standard input, which is then closed. Without it the child
  // reads /dev/null.
  std::optional<std::string> input;
  bool capture_stdout = true;
  bool capture_stderr = false;
  std::chrono::milliseconds timeout{10000};
  // Started and left running (stdin, stdout and stderr on /dev/null, in a session of its own);
  // reaped in the background.
  bool detach = false;
  // With detach: the child keeps this process's standard streams and session instead.
  bool inherit_streams = false;
};

// The end of a detached child, as its reaper saw it.
class ChildEnd {
 public:
  // The child's wait status once it has ended; none while it runs.
  std::optional<int> status() const;
  void set(int status);

 private:
  mutable std::mutex mu_;
  std::optional<int> status_;
};

struct ProcessResult {
  bool started = false;
  std::string start_error;  // strerror text when the child could not be started
  std::string write_error;  // strerror text when writing its input failed
  bool timed_out = false;
  bool exited = false;  // ended normally (then exit_code holds its status)
  int exit_code = -1;
  int signal = 0;
  std::string out, err;
  // A detached child's end, known once its reaper has collected it.
  std::shared_ptr<const ChildEnd> detached_end;
  bool success() const { return started && exited && exit_code == 0 && !timed_out; }
};

// Never started, whatever PATH holds: the other system's application tools ("open", "mdfind",
// "lsappinfo"). Here "open" is whatever the distribution put under that name (on Debian a
// mailcap opener that hands a script to a text editor); the desktop's own ways are in
// platform/desktop_apps.h.
bool is_refused_program(const std::string& program);

ProcessResult run_process(const ProcessSpec& spec);

}  // namespace dure
