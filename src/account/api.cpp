/*
 * Carries requests to the service's website and turns each outcome into either the wanted JSON or
 * one failure text. A call goes from api_get or api_send to website_call, which borrows the shared
 * client; the outcome then passes through read_api_json, which sorts out connection failures, 401
 * and unreadable bodies, and unwrap_envelope, which looks at the JSON itself. The state shared
 * between calls is one client slot under a mutex. The proxy is probed only while a client is being
 * built, so a changed environment counts from the next build on.
 */
#include "account/api.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"

namespace dure {

namespace {

struct AgentSlot {
  std::mutex mu;
  std::optional<HttpClient> client;
  // Wall-clock milliseconds of the last hand-out, not of the last finished request.
  int64_t last_used_ms = 0;
};

AgentSlot& agent_slot() {
  // Allocated once and not deleted, so threads still running at process exit can lock it.
  static auto* slot = new AgentSlot();
  return *slot;
}

// Opens a TCP connection to the first address of host within the limit.
bool tcp_opens(const std::string& host, int port, int limit_ms) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return false;
  bool ok = false;
  // Non-blocking, so connect returns at once and poll can bound the wait.
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int rc = connect(fd, res->ai_addr, res->ai_addrlen);
    if (rc == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, limit_ms) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection also wakes poll, so only SO_ERROR tells success from failure.
        ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
    }
    close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

const char kRefused[] =
    "连不上 Brastonvik：连接被本机拒绝了，多半是代理软件或安全软件拦着。打开或关掉代理软件试试，"
    "再不行把 DUre 加到安全软件的信任里";

}  // namespace

std::optional<std::string> probe_env_proxy() {
  // The first variable that is non-empty and parses decides alone: if its proxy does not answer,
  // the later names are not tried and the result is none.
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    auto hp = proxy_host_port(value);
    if (!hp) continue;
    if (tcp_opens(hp->first, hp->second, 800)) return std::string(value);
    return std::nullopt;
  }
  return std::nullopt;
}

HttpClient shared_agent() {
  int64_t now = clock().unix_millis();
  AgentSlot& slot = agent_slot();
  // Held during the probe too, so callers arriving together wait for one new client instead of
  // each building their own.
  std::lock_guard<std::mutex> l(slot.mu);
  // An idle time of 59,999 ms reuses the client, 60,000 ms rebuilds it. The first comparison
  // covers a clock that was set back: the negative difference would otherwise pass as recent use.
  if (slot.client && slot.last_used_ms <= now && now - slot.last_used_ms < 60000) {
    slot.last_used_ms = now;
    return *slot.client;
  }
  HttpOptions options;
  options.proxy = probe_env_proxy();
  slot.client.emplace(options);
  slot.last_used_ms = now;
  return *slot.client;
}

void drop_shared_agent() {
  AgentSlot& slot = agent_slot();
  std::lock_guard<std::mutex> l(slot.mu);
  slot.client.reset();
}

std::string website_origin(const Settings& settings) {
  std::string o = settings.website_origin;
  while (!o.empty() && o.back() == '/') o.pop_back();
  return o;
}

std::string describe_connect_error(const std::string& description) {
  // 10061 is the Windows socket error for a refused connection; the words catch the same failure
  // in text form.
  for (const char* word : {"10061", "refused", "拒绝"})
    if (description.find(word) != std::string::npos) return kRefused;
  return "连不上 Brastonvik：" + description;
}

Result<ApiAnswer> read_api_json(const HttpOutcome& outcome) {
  if (!outcome.ok()) return Result<ApiAnswer>::fail(describe_connect_error(outcome.error));
  const HttpResponse& r = *outcome.response;
  // Tested before the body is parsed, so a 401 with an unreadable body still gives the exact
  // EXPIRED text that chat_key_error_text compares.
  if (r.status == 401) return Result<ApiAnswer>::fail(std::string(EXPIRED));
  Result<Json> value = r.too_large ? Result<Json>::fail("too large") : read_outside_json(r.body);
  if (!value)
    return Result<ApiAnswer>::fail("Brastonvik 返回了看不懂的内容（" + std::to_string(r.status) +
                                   "）");
  // Other statuses count as success here: a 500 with a JSON body is passed on, and unwrap_envelope
  // judges it by its fields.
  return ApiAnswer{r.status, std::move(*value)};
}

Result<Json> unwrap_envelope(const HttpOutcome& outcome) {
  auto answer = read_api_json(outcome);
  if (!answer) return Result<Json>::fail(answer.error());
  const Json& v = answer->value;
  if (v.is_object()) {
    auto success = v.find("success");
    if (success != v.end() && success->is_boolean() && success->get<bool>()) {
      auto data = v.find("data");
      // Success without data becomes JSON null, so callers must check the type before reading
      // fields, as browser_login does.
      return data == v.end() ? Json(nullptr) : *data;
    }
    auto code = v.find("code");
    if (code != v.end() && code->is_string()) {
      // Known codes come before the message field, so these texts win over whatever the service
      // wrote there.
      const std::string& c = code->get_ref<const std::string&>();
      if (c == "ACCESS_TOKEN_LIMIT")
        return Result<Json>::fail(
            "访问令牌满了，去网站「安全与访问 → 访问令牌」删掉几个旧的再登录");
      if (c == "HELPER_DEVICE_BLOCKED") return Result<Json>::fail("这台电脑不能再登录 DUre");
      if (c == "HELPER_LOGIN_INVALID") return Result<Json>::fail("授权过期了，请重新登录");
    }
    auto message = v.find("message");
    if (message != v.end() && message->is_string() &&
        !message->get_ref<const std::string&>().empty())
      return Result<Json>::fail(message->get<std::string>());
  }
  return Result<Json>::fail("Brastonvik 出错了，稍后再试");
}

HttpOutcome website_call(const Settings& settings, const std::string& method,
                         const std::string& path, const std::optional<std::string>& token,
                         const std::optional<Json>& body) {
  HttpRequest req;
  req.method = method;
  // The origin has lost its trailing slashes, so path must bring its own leading one.
  req.url = website_origin(settings) + path;
  if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = to_json_text(*body);
  }
  return shared_agent().send(req);
}

Result<Json> api_get(const Settings& settings, const std::string& token, const std::string& path) {
  return unwrap_envelope(website_call(settings, "GET", path, token));
}

Result<Json> api_send(const Settings& settings, const std::string& method, const std::string& path,
                      const std::string& token, const std::optional<Json>& body) {
  return unwrap_envelope(website_call(settings, method, path, token, body));
}

double json_number_or_zero(const Json& value) {
  return value.is_number() ? value.get<double>() : 0.0;
}

std::string json_str_or_empty(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace dure
