/*
 * Carries one HTTP request and its answer over a loopback connection. Bytes go from the socket
 * into the buffer of RequestReader, from there into read_head, and the finished head is then
 * searched by read_request_line and find_header. The body must be read through the same reader
 * after the head, because the buffer may already hold its start. The deadline is one fixed moment
 * for the whole reader, so a peer that sends a few bytes at a time gains no extra time.
 */
#include "platform/loopback_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/peer_user.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace dure {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One receive that gives up at the deadline: -1 with errno on failure, 0 at end of stream.
ssize_t read_with_deadline(int fd, SteadyClock::time_point deadline, char* buf, size_t cap) {
  // The time left is worked out anew for each receive: with 2.5 s to go, the socket gets 2 s and
  // 500000 µs.
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
  // A time of zero must be caught here, since a zero SO_RCVTIMEO means waiting without end.
  if (left.count() <= 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  timeval tv{static_cast<time_t>(left.count() / 1000000),
             static_cast<suseconds_t>(left.count() % 1000000)};
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
  return ::recv(fd, buf, cap, 0);
}

}  // namespace

Result<int> open_loopback_listener(uint16_t port, int backlog, std::chrono::milliseconds retry) {
  // As many tries as fit in `retry`, counted rather than timed so any clock ends them.
  constexpr std::chrono::milliseconds kStep{200};
  // Whole steps only: 500 ms gives 2 retries, so 3 tries in all, and 0 gives a single try.
  const auto retries = retry / kStep;
  for (std::chrono::milliseconds::rep tried = 0;; ++tried) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = errno;
    if (fd >= 0) {
      // Never SO_REUSEPORT: a second helper must not share the port.
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // A negative backlog becomes SOMAXCONN. On success the descriptor stays open and belongs to
      // the caller.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd, backlog < 0 ? SOMAXCONN : backlog) == 0)
        return fd;
      // Saved before close, which may change errno.
      err = errno;
      ::close(fd);
    }
    // Waiting can only help when the port is in use, so other errors end the loop at once.
    if (err != EADDRINUSE || tried >= retries) return Result<int>::fail(std::strerror(err));
    clock().sleep_for(kStep);
  }
}

uint16_t listener_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

int accept_connection(int listen_fd) {
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void set_accept_limit(int listen_fd, std::chrono::seconds limit) {
  // On Linux the receive timeout also bounds accept; a limit of 0 would switch it off.
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(listen_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Status set_nonblocking(int listen_fd) {
  // F_SETFL replaces the flags as a whole, so the present ones are read first and kept.
  int flags = ::fcntl(listen_fd, F_GETFL);
  if (flags < 0 || ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return Status::fail(std::strerror(errno));
  return {};
}

bool peer_may_connect(int fd) { return check_peer_user(fd) != PeerUser::Other; }

bool send_all(int fd, std::string_view bytes) {
  // A send may take only part of the bytes, so the rest goes round again. The send limit therefore
  // holds for each send, not for the whole answer.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void set_send_limit(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

size_t RequestReader::read_line(std::string& out, size_t limit) {
  size_t taken = 0;
  while (taken < limit) {
    if (pos_ == len_ && !fill()) break;
    // The search stops at the limit: with 10 bytes buffered and 4 still allowed, a line feed in
    // sixth place is left for a later call.
    size_t avail = std::min(len_ - pos_, limit - taken);
    const char* start = buf_ + pos_;
    const void* lf = std::memchr(start, '\n', avail);
    size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
    out.append(start, n);
    pos_ += n;
    taken += n;
    if (lf) break;
  }
  // After a failed receive the count is 0 even if bytes were appended, so a cut line is not taken
  // for a whole one. End of stream keeps the count, so a last line without a line feed still comes
  // through.
  return failed_ ? 0 : taken;
}

void RequestReader::read_bytes(std::string* out, uint64_t n) {
  while (n > 0) {
    if (pos_ == len_ && !fill()) return;
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
    if (out) out->append(buf_ + pos_, take);
    pos_ += take;
    n -= take;
  }
}

// Overwrites the buffer from its start, so it may be called only once all buffered bytes are used.
// Failure and end of stream are remembered, and later calls return false without touching the
// socket.
bool RequestReader::fill() {
  if (failed_ || ended_) return false;
  ssize_t got = read_with_deadline(fd_, deadline_, buf_, sizeof buf_);
  if (got < 0) failed_ = true;
  if (got == 0) ended_ = true;
  if (got <= 0) return false;
  pos_ = 0;
  len_ = static_cast<size_t>(got);
  return true;
}

std::optional<std::string> read_head(RequestReader& reader, size_t limit) {
  std::string head;
  while (true) {
    size_t start = head.size();
    // The allowance shrinks by what is already held, so the limit covers the whole head. Once it
    // is used up, read_line may take 0 bytes, returns 0, and the head is refused.
    if (reader.read_line(head, limit - head.size()) == 0) return std::nullopt;
    // No UTF-8 character contains the line feed byte, so checking line by line cannot split one.
    if (!is_valid_utf8(std::string_view(head).substr(start))) return std::nullopt;
    if (head.size() > 3 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
}

RequestLine read_request_line(std::string_view head) {
  RequestLine line;
  size_t space = head.find(' ');
  if (space == std::string_view::npos) return line;
  line.method = head.substr(0, space);
  size_t end = head.find(' ', space + 1);
  // For "POST /hook?x HTTP/1.1" the spaces are at 4 and 12, so the target starts at 5 and is 7
  // long.
  line.target = head.substr(
      space + 1, end == std::string_view::npos ? std::string_view::npos : end - space - 1);
  return line;
}

std::optional<std::string> find_header(std::string_view head, std::string_view name) {
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequals(trim_unicode_space(line.substr(0, colon)), name))
      return std::string(trim_unicode_space(line.substr(colon + 1)));
  }
  return std::nullopt;
}

uint64_t read_content_length(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    auto d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps. With n at 1844674407370955161, a next digit of
    // 5 gives exactly UINT64_MAX, while 6 makes the result 0.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::string http_answer(std::string_view status, std::string_view content_type,
                        std::string_view body) {
  std::string answer = "HTTP/1.1 ";
  answer.append(status);
  answer += "\r\nContent-Type: ";
  answer.append(content_type);
  answer += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  answer.append(body);
  return answer;
}

}  // namespace dure
