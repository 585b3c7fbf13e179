#include "buddy/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "buddy/agent_event.h"
#include "buddy/hook_events.h"
#include "buddy/peer_user.h"
#include "image/generate.h"
#include "image/mcp_handler.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/url.h"

namespace dure {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kNoContent =
    "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kNotAllowed =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

constexpr std::chrono::seconds kSendLimit{2};
constexpr std::chrono::seconds kMcpSendLimit{30};

// Process-wide and never freed: detached connection threads may still use them while the
// process exits.
struct Counters {
  std::atomic<uint64_t> open{0};
  std::atomic<uint64_t> last_id{0};
};
Counters& counters() {
  static auto* c = new Counters;
  return *c;
}

struct Connection {
  App* app;
  const EndpointOptions* options;
  int fd;
  uint64_t id;
};

void set_send_limit(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One receive that gives up at the deadline: -1 with errno on failure, 0 at end of stream.
ssize_t read_with_deadline(int fd, SteadyClock::time_point deadline, char* buf, size_t cap) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now());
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

// The connection's one read buffer: head and body both come through it, so body bytes that
// arrived with the head are kept.
class Reader {
 public:
  Reader(int fd, SteadyClock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // Appends one line (up to and including LF, at most limit bytes); the count appended, 0 at
  // end of stream, at the limit, or on an error.
  size_t read_line(std::string& out, size_t limit) {
    size_t taken = 0;
    while (taken < limit) {
      if (pos_ == len_ && !fill()) break;
      size_t avail = std::min(len_ - pos_, limit - taken);
      const char* start = buf_ + pos_;
      const void* lf = std::memchr(start, '\n', avail);
      size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : avail;
      out.append(start, n);
      pos_ += n;
      taken += n;
      if (lf) break;
    }
    return failed_ ? 0 : taken;
  }

  // Reads up to n bytes, appended to out, or dropped when out is null; stops early at end of
  // stream, on an error or at the deadline.
  void read_bytes(std::string* out, uint64_t n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return;
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
      if (out) out->append(buf_ + pos_, take);
      pos_ += take;
      n -= take;
    }
  }

 private:
  bool fill() {
    if (failed_ || ended_) return false;
    ssize_t got = read_with_deadline(fd_, deadline_, buf_, sizeof buf_);
    if (got < 0) failed_ = true;
    if (got == 0) ended_ = true;
    if (got <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(got);
    return true;
  }

  int fd_;
  SteadyClock::time_point deadline_;
  char buf_[kEndpointMaxHead];
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false, ended_ = false;
};

// The head up to and including the empty line; none when it does not arrive whole, in time, as
// UTF-8 and within 8192 bytes.
std::optional<std::string> read_head(Reader& reader) {
  std::string head;
  while (true) {
    size_t start = head.size();
    if (reader.read_line(head, kEndpointMaxHead - head.size()) == 0) return std::nullopt;
    if (!is_valid_utf8(std::string_view(head).substr(start))) return std::nullopt;
    if (head.size() > 3 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
  }
}

// DNS rebinding: a page on another name that resolves to 127.0.0.1 sends its own name here.
bool is_own_host(std::string_view value) {
  size_t colon = value.find(':');
  std::string_view host = value.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = value.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  }
  return host == "127.0.0.1" || ascii_iequals(host, "localhost");
}

bool write_json_reply(int fd, const Json& value) {
  std::string body = to_json_text(value);
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return send_all(fd, answer);
}

// What a route does once the request is read: writes its answer and may yield an event that is
// emitted after the connection is closed.
struct RouteInput {
  App& app;
  const EndpointOptions& options;
  int fd;
  const Url& url;
  const std::string& body;
  uint64_t id;
};
using RouteBody = std::optional<AgentEvent> (*)(const RouteInput&);

std::optional<AgentEvent> hook_route(const RouteInput& in) {
  send_all(in.fd, kNoContent);
  return route_hook_report(in.url, in.body, in.id);
}

std::optional<AgentEvent> mcp_route(const RouteInput& in) {
  set_send_limit(in.fd, kMcpSendLimit);
  std::optional<std::string> token = in.app.session.get();
  std::optional<Json> reply;
  try {
    reply = in.options.mcp ? in.options.mcp(in.app, in.body, token)
                           : answer_mcp(in.app, in.body, token);
  } catch (...) {
    reply.reset();  // a failing handler answers like one that has nothing to say
  }
  if (reply)
    write_json_reply(in.fd, *reply);
  else
    send_all(in.fd, kAccepted);
  return std::nullopt;
}

struct Route {
  std::string_view path;
  std::string_view not_post;  // the answer when the method is not POST
  RouteBody serve;
};
constexpr Route kRoutes[] = {
    {"/hook", kNotFound, hook_route},
    {"/mcp", kNotAllowed, mcp_route},
};

std::optional<AgentEvent> serve_request(App& app, const EndpointOptions& options, int fd,
                                        uint64_t id) {
  set_send_limit(fd, kSendLimit);
  Reader reader(fd, SteadyClock::now() + options.read_deadline);
  auto head = read_head(reader);
  if (!head) return std::nullopt;

  size_t space = head->find(' ');
  std::string method, target;
  if (space != std::string::npos) {
    method = head->substr(0, space);
    size_t end = head->find(' ', space + 1);
    target =
        head->substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  }
  // Web pages carry an Origin; no sender of ours does.
  if (find_header(*head, "origin")) {
    send_all(fd, kNotFound);
    return std::nullopt;
  }
  if (auto host = find_header(*head, "host"); host && !is_own_host(*host)) {
    send_all(fd, kNotFound);
    return std::nullopt;
  }
  auto url = parse_url("http://127.0.0.1" + target);
  const Route* route = nullptr;
  for (const auto& r : kRoutes)
    if (url && url->path == r.path) route = &r;
  if (!route) {
    send_all(fd, kNotFound);
    return std::nullopt;
  }
  if (method != "POST") {
    send_all(fd, route->not_post);
    return std::nullopt;
  }
  uint64_t length = read_content_length(find_header(*head, "content-length"));
  if (auto expect = find_header(*head, "expect"); expect && ascii_iequals(*expect, "100-continue"))
    send_all(fd, kContinue);
  std::string body;
  body.reserve(static_cast<size_t>(std::min<uint64_t>(length, kEndpointMaxBody)));
  reader.read_bytes(&body, std::min<uint64_t>(length, kEndpointMaxBody));
  if (length > kEndpointMaxBody) reader.read_bytes(nullptr, length - kEndpointMaxBody);
  return route->serve({app, options, fd, *url, body, id});
}

void serve_hook_connection(Connection c) {
  std::optional<AgentEvent> event;
  try {
    if (check_peer_user(c.fd) != PeerUser::Other) {
      event = serve_request(*c.app, *c.options, c.fd, c.id);
    }
  } catch (...) {
    event.reset();  // out of memory and the like: the connection just ends
  }
  ::close(c.fd);
  if (event) emit_agent_event(*c.app, *event);
  counters().open.fetch_sub(1);
}

uint64_t next_connection_id() {
  auto& last = counters().last_id;
  uint64_t prev = last.load();
  while (true) {
    auto now = static_cast<uint64_t>(std::max<int64_t>(0, clock().unix_millis()));
    uint64_t id = std::max(prev + 1, now);
    if (last.compare_exchange_weak(prev, id)) return id;
  }
}

[[noreturn]] void accept_forever(App& app, int listen_fd, const EndpointOptions* options) {
  while (true) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (counters().open.fetch_add(1) >= kEndpointMaxConnections) {
      counters().open.fetch_sub(1);
      ::close(fd);
      continue;
    }
    Connection c{&app, options, fd, next_connection_id()};
    try {
      std::thread(serve_hook_connection, c).detach();
    } catch (...) {
      ::close(fd);
      counters().open.fetch_sub(1);
    }
  }
}

// Binds 127.0.0.1 on the port; while the address is still in use, retries until the retry
// time is over. Writes the failure line to standard error.
Result<int> open_listener(uint16_t port, std::chrono::milliseconds retry) {
  auto give_up = SteadyClock::now() + retry;
  while (true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = errno;
    if (fd >= 0) {
      // A quick restart must not wait for the last run's TIME_WAIT connections. Never
      // SO_REUSEPORT: a second helper must not share the port.
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd, SOMAXCONN) == 0)
        return fd;
      err = errno;
      ::close(fd);
    }
    if (err != EADDRINUSE || SteadyClock::now() >= give_up) {
      std::string line =
          "任务进度端口 " + std::to_string(port) + " 开不了：" + std::strerror(err) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      return Result<int>::fail(std::strerror(err));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::optional<Json> answer_mcp(App& app, const std::string& body,
                               const std::optional<std::string>& token) {
  McpServices services{app.settings};
  services.tool_switch = &image_tool_switch();
  services.generate = [&app](const Json& arguments, const std::string& login) {
    return run_generate_image(app.settings, arguments, login);
  };
  return handle_mcp_request(body, token, services);
}

uint64_t open_endpoint_connections() { return counters().open.load(); }

void hook_listener(App& app) { hook_listener(app, EndpointOptions{}); }

void hook_listener(App& app, EndpointOptions options) {
  auto fd = open_listener(options.port, options.bind_retry);
  if (!fd) return;
  accept_forever(app, *fd, new EndpointOptions(std::move(options)));
}

Result<uint16_t> start_endpoint(App& app, EndpointOptions options) {
  auto fd = open_listener(options.port, options.bind_retry);
  if (!fd) return Result<uint16_t>::fail(fd.error());
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto* held = new EndpointOptions(std::move(options));
  int listen_fd = *fd;
  std::thread([&app, listen_fd, held] { accept_forever(app, listen_fd, held); }).detach();
  return ntohs(addr.sin_port);
}

}  // namespace dure
