#include "activity/endpoint.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "activity/agent_event.h"
#include "activity/hook_events.h"
#include "platform/clock.h"
#include "platform/loopback_http.h"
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
  return send_all(fd, http_answer("200 OK", "application/json", to_json_text(value)));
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
constexpr std::string_view kHookPath = "/hook";

std::optional<AgentEvent> hook_route(const RouteInput& in) {
  send_all(in.fd, kNoContent);
  return route_hook_report(in.url, in.body, in.id);
}

// Filled as the program starts, before main; never changed after that.
std::vector<EndpointRoute>& registered_routes() {
  static auto* routes = new std::vector<EndpointRoute>;
  return *routes;
}

const EndpointRoute* find_route(const std::string& path) {
  for (const auto& r : registered_routes())
    if (r.path == path) return &r;
  return nullptr;
}

std::optional<AgentEvent> feature_route(const EndpointRoute& route, const RouteInput& in) {
  set_send_limit(in.fd, route.send_limit);
  auto replaced = in.options.handlers.find(route.path);
  const EndpointHandler& handler =
      replaced != in.options.handlers.end() ? replaced->second : route.handler;
  std::optional<std::string> token = in.app.session.get();
  std::optional<Json> reply;
  try {
    reply = handler(in.app, in.body, token);
  } catch (...) {
    reply.reset();  // a failing handler answers like one that has nothing to say
  }
  if (reply)
    write_json_reply(in.fd, *reply);
  else
    send_all(in.fd, kAccepted);
  return std::nullopt;
}

std::optional<AgentEvent> serve_request(App& app, const EndpointOptions& options, int fd,
                                        uint64_t id) {
  set_send_limit(fd, kSendLimit);
  RequestReader reader(fd, SteadyClock::now() + options.read_deadline);
  auto head = read_head(reader, kEndpointMaxHead);
  if (!head) return std::nullopt;

  auto [method, target] = read_request_line(*head);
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
  const bool hook = url && url->path == kHookPath;
  const EndpointRoute* route = url && !hook ? find_route(url->path) : nullptr;
  if (!hook && !route) {
    send_all(fd, kNotFound);
    return std::nullopt;
  }
  if (method != "POST") {
    send_all(fd, hook ? kNotFound : kNotAllowed);
    return std::nullopt;
  }
  uint64_t length = read_content_length(find_header(*head, "content-length"));
  if (auto expect = find_header(*head, "expect"); expect && ascii_iequals(*expect, "100-continue"))
    send_all(fd, kContinue);
  std::string body;
  body.reserve(static_cast<size_t>(std::min<uint64_t>(length, kEndpointMaxBody)));
  reader.read_bytes(&body, std::min<uint64_t>(length, kEndpointMaxBody));
  if (length > kEndpointMaxBody) reader.read_bytes(nullptr, length - kEndpointMaxBody);
  RouteInput in{app, options, fd, *url, body, id};
  return hook ? hook_route(in) : feature_route(*route, in);
}

void serve_hook_connection(Connection c) {
  std::optional<AgentEvent> event;
  try {
    if (peer_may_connect(c.fd)) {
      event = serve_request(*c.app, *c.options, c.fd, c.id);
    }
  } catch (...) {
    event.reset();  // out of memory and the like: the connection just ends
  }
  ::close(c.fd);
  // The place is free once the connection is closed; the event goes out after that.
  counters().open.fetch_sub(1);
  if (event) emit_agent_event(*c.app, *event);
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

// One listening socket and the threads that take its connections. Each thread waits in accept
// itself and serves what it took, so a connection passes no queue and wakes one thread (a new
// thread per connection was most of the work under load, and it threw away the thread's kernel
// socket of the peer check each time). While a thread serves, another waits: the last one to
// leave accept starts the next, up to one more than the connections served at once, so the one
// beyond the limit is still taken and closed at once. After a quiet spell the extra threads end
// while another one waits. Never freed: its threads may run while the process exits.
struct Listener {
  App* app;
  int fd;
  const EndpointOptions* options;
  std::atomic<uint64_t> threads{1}, waiting{0};
};

constexpr std::chrono::seconds kQuietSpell{30};

void take_connections(Listener* l, bool first);

void start_taker(Listener* l) {
  uint64_t n = l->threads.load();
  do {
    if (n > kEndpointMaxConnections) return;
  } while (!l->threads.compare_exchange_weak(n, n + 1));
  try {
    std::thread(take_connections, l, false).detach();
  } catch (...) {
    l->threads.fetch_sub(1);
  }
}

void take_connections(Listener* l, bool first) {
  while (true) {
    l->waiting.fetch_add(1);
    int fd = accept_connection(l->fd);
    int err = errno;
    uint64_t others_waiting = l->waiting.fetch_sub(1) - 1;
    if (fd < 0) {
      if (err == EAGAIN || err == EWOULDBLOCK) {  // the quiet spell is over
        if (!first && others_waiting > 0) {
          l->threads.fetch_sub(1);
          return;
        }
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (others_waiting == 0) start_taker(l);
    if (counters().open.fetch_add(1) >= kEndpointMaxConnections) {
      counters().open.fetch_sub(1);
      ::close(fd);
      continue;
    }
    serve_hook_connection({l->app, l->options, fd, next_connection_id()});
  }
}

Listener* make_listener(App& app, int fd, EndpointOptions options) {
  set_accept_limit(fd, kQuietSpell);
  return new Listener{&app, fd, new EndpointOptions(std::move(options))};
}

// Binds 127.0.0.1 on the port; while the address is still in use, retries until the retry
// time is over. Writes the failure line to standard error.
Result<int> open_listener(uint16_t port, std::chrono::milliseconds retry) {
  auto fd = open_loopback_listener(port, kSystemBacklog, retry);
  if (!fd) {
    std::string line = "任务进度端口 " + std::to_string(port) + " 开不了：" + fd.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return fd;
}

}  // namespace

RegisteredRoute::RegisteredRoute(EndpointRoute route) {
  registered_routes().push_back(std::move(route));
}

uint64_t open_endpoint_connections() { return counters().open.load(); }

void hook_listener(App& app) { hook_listener(app, EndpointOptions{}); }

void hook_listener(App& app, EndpointOptions options) {
  auto fd = open_listener(options.port, options.bind_retry);
  if (!fd) return;
  take_connections(make_listener(app, *fd, std::move(options)), true);
}

Result<uint16_t> start_endpoint(App& app, EndpointOptions options) {
  auto fd = open_listener(options.port, options.bind_retry);
  if (!fd) return Result<uint16_t>::fail(fd.error());
  uint16_t port = listener_port(*fd);
  Listener* l = make_listener(app, *fd, std::move(options));
  std::thread(take_connections, l, true).detach();
  return port;
}

}  // namespace dure
