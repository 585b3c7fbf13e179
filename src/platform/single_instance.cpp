/*
 * Lets one process per user own a Unix stream socket and passes the URLs of later launches to it.
 * acquire first tries to hand over to a listener and binds the socket itself when that fails;
 * serve then accepts hand-overs on its own thread. A message is the URLs, each ended by a NUL
 * byte, closed by the sender's end of input and answered with "ok". release gives the socket up,
 * and reclaim takes it back through acquire and the handler that serve stored.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace dure {

namespace {

constexpr size_t kMaxHandover = 64 * 1024;

// Bounds each single recv and send, not the whole exchange; a wait that runs out comes back as an
// error.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fill_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string s = p.string();
  // The closing NUL must fit too: with the 108 bytes of Linux a path of 107 passes and one of 108
  // is refused.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a peer that closed early into an error return instead of a SIGPIPE, which
    // would end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until end of input, at most limit bytes; false on error, time-out or overflow.
bool read_all(int fd, std::string& out, size_t limit) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) return false;
  }
}

}  // namespace

// Keeps what holds a colon and does not start with a dash: "x:1" passes, "--a=x:1" and "file" do
// not.
std::vector<std::string> url_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (const auto& a : args)
    if (!a.empty() && a[0] != '-' && a.find(':') != std::string::npos) urls.push_back(a);
  return urls;
}

std::filesystem::path SingleInstance::runtime_dir() {
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && d[0] == '/') return d;
  return std::filesystem::path("/tmp") / ("ai.brastonvik.helper-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(std::filesystem::path dir, std::string name)
    : dir_(std::move(dir)), path_(dir_ / name) {}

SingleInstance::~SingleInstance() {
  stop_serving();
  if (fd_ >= 0) ::close(fd_);
}

// The flag is set before the shutdown, so the woken thread sees it and ends instead of retrying.
// The join waits for a handler still running, so this must not be called from on_handover.
void SingleInstance::stop_serving() {
  if (!server_.joinable()) return;
  stopping_->store(true);
  // Wakes the accept of the serving thread, which then ends.
  ::shutdown(fd_, SHUT_RDWR);
  server_.join();
}

void SingleInstance::release() {
  if (fd_ < 0) return;
  stop_serving();
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

bool SingleInstance::reclaim() {
  if (fd_ >= 0) return true;
  if (acquire({}) != Role::Primary) return false;
  // Without an earlier serve there is no handler, and the socket is held but not served.
  if (on_handover_) serve(on_handover_);
  return true;
}

bool SingleInstance::hand_over(const std::vector<std::string>& urls) {
  sockaddr_un addr;
  if (!fill_address(path_, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeouts(fd, 5);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::string message;
    for (const auto& u : urls) message += u + '\0';
    std::string answer;
    // Shutting the write side gives the reader its end of input; without it both ends would wait
    // until a time-out.
    ok = write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0 && read_all(fd, answer, 16) &&
         answer == "ok";
  }
  ::close(fd);
  return ok;
}

SingleInstance::Role SingleInstance::acquire(const std::vector<std::string>& urls) {
  // The folder must be ours and closed to others; an outside one is refused.
  std::error_code ec;
  if (!std::filesystem::exists(dir_, ec)) {
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
      error_ = std::strerror(errno);
      return Role::Failed;
    }
  }
  struct stat st;
  // lstat does not follow a link at this path, so a link fails the folder test whatever it points
  // to. Mode 0700 passes, 0750 does not.
  if (::lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    error_ = "the runtime folder is not private: " + dir_.string();
    return Role::Failed;
  }
  sockaddr_un addr;
  if (!fill_address(path_, addr)) {
    error_ = "socket path too long";
    return Role::Failed;
  }
  // Only EADDRINUSE leads to another round, so the pauses add up to one second at most (20 times
  // 50 ms).
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (hand_over(urls)) return Role::HandedOver;
    // Nobody answered: a socket left by an ended process goes, then we bind.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error_ = std::strerror(errno);
      return Role::Failed;
    }
    struct stat sst;
    if (::lstat(path_.c_str(), &sst) == 0 && S_ISSOCK(sst.st_mode)) {
      sockaddr_un probe = addr;
      int pfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A connect can succeed although the hand-over just failed, for instance on its time-out;
      // the file of such a slow instance stays, and the bind below reports EADDRINUSE.
      bool alive =
          pfd >= 0 && ::connect(pfd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0;
      if (pfd >= 0) ::close(pfd);
      if (!alive) ::unlink(path_.c_str());
    }
    // bind creates the file under this umask, so it has mode 0600 from the start, before the
    // chmod. The umask belongs to the whole process and is put back at once.
    mode_t old = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc == 0 && ::chmod(path_.c_str(), 0600) == 0 && ::listen(fd, 16) == 0) {
      fd_ = fd;
      return Role::Primary;
    }
    // Saved first, since close may change errno.
    int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) {
      error_ = std::strerror(err);
      return Role::Failed;
    }
    // Another launch bound it a moment ago: hand over to that one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "no answer from the running instance";
  return Role::Failed;
}

void SingleInstance::serve(std::function<void(std::vector<std::string>)> on_handover) {
  if (fd_ < 0 || server_.joinable()) return;
  on_handover_ = on_handover;
  stopping_ = std::make_shared<std::atomic<bool>>(false);
  // The thread works on its own copies of the descriptor, the flag's pointer and the handler, and
  // does not touch the object.
  int listener = fd_;
  server_ = std::thread([listener, stopping = stopping_, on_handover = std::move(on_handover)] {
    while (!stopping->load()) {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping->load()) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Failures such as running out of descriptors can last; the pause keeps the loop from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      set_timeouts(c, 2);
      ucred cred{};
      socklen_t len = sizeof cred;
      std::string message;
      bool same_user =
          ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      if (same_user && read_all(c, message, kMaxHandover)) {
        std::vector<std::string> urls;
        size_t start = 0;
        // "a\0b\0" gives "a" and "b", an empty message gives an empty list, and text after the
        // last NUL is dropped.
        for (size_t nul = message.find('\0'); nul != std::string::npos;
             nul = message.find('\0', start)) {
          urls.push_back(message.substr(start, nul - start));
          start = nul + 1;
        }
        // Answered before the handler runs, so the sender does not wait for the handler's work.
        write_all(c, "ok");
        ::close(c);
        on_handover(std::move(urls));
        continue;
      }
      ::close(c);
    }
  });
}

}  // namespace dure
