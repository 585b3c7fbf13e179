/*
 * Starts one program with posix_spawn, feeds and drains its pipes, and turns its end into a
 * ProcessResult. run_process checks the argument list, merges the environment, makes the pipes it
 * needs and spawns; a failure up to there comes back in start_error with started still false. A
 * detached child is left to a background thread that reports through a shared ChildEnd. For other
 * children the calling thread runs one poll loop and then collects the child, both under a single
 * deadline.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace dure {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The index maps each name to its place in the list, so an extra variable replaces the inherited
// one in place: A=1, B=2 with an extra A=3 gives A=3, B=2. Inherited entries without "=" are
// dropped.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  std::map<std::string, size_t> index;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    index[kv.substr(0, eq)] = out.size();
    out.push_back(kv);
  }
  for (const auto& [k, v] : extra) {
    auto it = index.find(k);
    if (it != index.end()) {
      out[it->second] = k + "=" + v;
    } else {
      index[k] = out.size();
      out.push_back(k + "=" + v);
    }
  }
  return out;
}

}  // namespace

bool is_refused_program(const std::string& program) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is compared;
  // "/usr/bin/open" is cut to "open".
  const std::string name = program.substr(program.rfind('/') + 1);
  return name == "open" || name == "mdfind" || name == "lsappinfo";
}

std::optional<int> ChildEnd::status() const {
  // The reaper thread sets the status while other threads may be asking for it.
  std::lock_guard<std::mutex> l(mu_);
  return status_;
}

void ChildEnd::set(int status) {
  std::lock_guard<std::mutex> l(mu_);
  status_ = status;
}

ProcessResult run_process(const ProcessSpec& spec) {
  // Done once, for the whole process: writing to a child that has closed its input then fails with
  // EPIPE instead of ending this process.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  ProcessResult result;
  if (spec.argv.empty()) {
    result.start_error = errno_text(EINVAL);
    return result;
  }
  if (is_refused_program(spec.argv[0])) {
    std::fprintf(stderr, "process: refused to start %s (a tool of another system)\n",
                 spec.argv[0].c_str());
    result.start_error = errno_text(EPERM);
    return result;
  }
  // envp holds pointers into these strings, so they must live until the spawn has returned.
  std::vector<std::string> env_strings = merged_environment(spec.env);
  std::vector<char*> argv, envp;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string cwd = spec.cwd ? spec.cwd->string() : std::string();

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  bool want_in = spec.input.has_value() && !spec.detach;
  bool want_out = spec.capture_stdout && !spec.detach;
  bool want_err = spec.capture_stderr && !spec.detach;
  auto close_pipes = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  auto fail_start = [&](int e) {
    close_pipes();
    result.start_error = errno_text(e);
    return result;
  };
  // Close-on-exec keeps this process's pipe ends out of the child, which would otherwise hold its
  // own input open and never see its end. The copies made by dup2 lose the flag and stay open.
  if ((want_in && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (want_out && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (want_err && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    return fail_start(errno);
  }

  // The child is started without copying this process's memory map (the C library starts it the
  // way vfork does); a failure to change directory or to execute comes back as the error number.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGDEF;
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the child gets the default SIGPIPE back.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (!(spec.detach && spec.inherit_streams)) {
    auto stream = [&](int target, int pipe_end, bool wanted) {
      if (wanted)
        posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
      else
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    };
    stream(0, in_pipe[0], want_in);
    stream(1, out_pipe[1], want_out);
    stream(2, err_pipe[1], want_err);
    if (spec.detach) flags |= POSIX_SPAWN_SETSID;
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return fail_start(spawned);
  // While this process held a write end of the output pipes, reading them would never reach the
  // end.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  result.started = true;

  if (spec.detach) {
    auto end = std::make_shared<ChildEnd>();
    std::thread([pid, end] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      end->set(status);
    }).detach();
    result.detached_end = std::move(end);
    // For a detached child this says only that it started; its real end arrives in detached_end.
    result.exited = true;
    result.exit_code = 0;
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  size_t written = 0;
  const std::string empty;
  const std::string& input = spec.input ? *spec.input : empty;
  if (in_pipe[1] >= 0) {
    set_nonblocking(in_pipe[1]);
    // Input that is present but empty has nothing to write, so the child sees the end of its input
    // at once.
    if (input.empty()) close_fd(in_pipe[1]);
  }
  if (out_pipe[0] >= 0) set_nonblocking(out_pipe[0]);
  if (err_pipe[0] >= 0) set_nonblocking(err_pipe[0]);

  // All streams share one loop, so a child that fills its output while its input is still being
  // written cannot block both sides. Output ends only when its last writer closes it, which may be
  // a grandchild.
  while (in_pipe[1] >= 0 || out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // The cast rounds down, so with 0.4 ms left the wait would be 0 and the loop would spin; the
    // extra 1 prevents that.
    int wait_ms =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
        1;
    pollfd fds[3];
    int n = 0;
    int in_i = -1, out_i = -1, err_i = -1;
    if (in_pipe[1] >= 0) {
      in_i = n;
      fds[n++] = {in_pipe[1], POLLOUT, 0};
    }
    if (out_pipe[0] >= 0) {
      out_i = n;
      fds[n++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_pipe[0] >= 0) {
      err_i = n;
      fds[n++] = {err_pipe[0], POLLIN, 0};
    }
    int r = ::poll(fds, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t w = ::write(in_pipe[1], input.data() + written, input.size() - written);
      if (w > 0) {
        written += static_cast<size_t>(w);
        if (written == input.size()) close_fd(in_pipe[1]);
      } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
        // try again
      } else {
        // A failed write ends only the input; what the child prints is still collected.
        result.write_error = errno_text(w < 0 ? errno : EPIPE);
        close_fd(in_pipe[1]);
      }
    }
    char buf[65536];
    for (auto [idx, fdp, sink] : {std::tuple{out_i, &out_pipe[0], &result.out},
                                  std::tuple{err_i, &err_pipe[0], &result.err}}) {
      if (idx < 0 || !fds[idx].revents) continue;
      ssize_t rd = ::read(*fdp, buf, sizeof buf);
      if (rd > 0) {
        sink->append(buf, static_cast<size_t>(rd));
      } else if (rd == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(*fdp);
      }
    }
  }
  close_fd(in_pipe[1]);
  close_fd(out_pipe[0]);
  close_fd(err_pipe[0]);

  // Wait for the end of the child, within what is left of the deadline.
  int status = 0;
  // Closed streams do not mean the child has ended, and waitpid takes no timeout, so it is asked
  // every millisecond.
  while (!result.timed_out) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (result.timed_out) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait needs no deadline of its own.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) {
    // A child may exit by itself just before the kill; its code is kept, but the run still counts
    // as timed out.
    result.exited = !result.timed_out;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace dure
