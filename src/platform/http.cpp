#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/url.h"

namespace dure {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodyTarget {
  std::string* body;
  const std::function<bool(std::string_view)>* sink;
  uint64_t max_body;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  auto* t = static_cast<BodyTarget*>(target);
  if (*t->sink) return (*t->sink)(std::string_view(data, size * count)) ? size * count : 0;
  if (size * count > t->max_body - t->body->size()) {
    t->too_large = true;
    return 0;  // libcurl stops with a write error
  }
  t->body->append(data, size * count);
  return size * count;
}

// Plain http leaves the machine only in the clear; it is allowed for loopback hosts alone, unless
// the caller fetches public pictures.
std::optional<std::string> refuse_url(const std::string& url, bool plain_http_anywhere = false) {
  auto u = parse_any_url(url);
  if (!u || u->host.empty()) return "网址不对";
  if (u->scheme == "https") return std::nullopt;
  if (u->scheme == "http" && (plain_http_anywhere || is_loopback_host(u->host)))
    return std::nullopt;
  if (u->scheme == "http") return "不加密的 http 只能连本机";
  return "不支持 " + u->scheme + " 网址";
}

std::string without_brackets(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// The failure of a transfer as one line in the user's words (libcurl's own are English).
std::string describe_failure(CURL* h, CURLcode rc) {
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  return transfer_failure_text(rc, os_errno);
}

}  // namespace

std::string transfer_failure_text(int code, long os_errno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "等了太久没有回应（超时了）";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "找不到服务器的地址（域名解析失败）";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "找不到代理服务器的地址";
    case CURLE_COULDNT_CONNECT:
      // The system's error number tells a refusal (often a proxy or security program on this
      // machine) from a network that is down.
      switch (os_errno) {
        case ECONNREFUSED:
          return "连接被拒绝了";
        case ENETUNREACH:
        case ENETDOWN:
          return "网络不通";
        case EHOSTUNREACH:
          return "到不了服务器";
        case ETIMEDOUT:
          return "连接超时了";
        case EACCES:
        case EPERM:
          return "连接被本机拦下了";
        default:
          return "连不上服务器";
      }
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (os_errno == ECONNRESET || os_errno == EPIPE) return "连接被对方断开了";
      if (os_errno == ETIMEDOUT) return "连接超时了";
      return code == CURLE_SEND_ERROR ? "发送数据时网络出错" : "接收数据时网络出错";
    case CURLE_GOT_NOTHING:
      return "服务器什么也没回就断开了";
    case CURLE_PARTIAL_FILE:
      return "数据没收全连接就断了";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_CLIENTCERT:
      return "安全连接（TLS）建立不起来";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "服务器的证书验证不过，连接可能被拦截了";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
      return "服务器的回应看不懂";
    case CURLE_PROXY:
      return "代理出错了";
    case CURLE_TOO_MANY_REDIRECTS:
      return "跳转次数太多";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "网址不对";
    case CURLE_OUT_OF_MEMORY:
      return "内存不够";
    case CURLE_WRITE_ERROR:
      return "收到的数据存不下";
    case CURLE_READ_ERROR:
      return "要发送的数据读不出来";
    case CURLE_ABORTED_BY_CALLBACK:
      return "传输被中止了";
    case CURLE_FILESIZE_EXCEEDED:
      return "内容太大了";
    default:
      return "网络出错了（错误码 " + std::to_string(code) + "）";
  }
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  std::string h = without_brackets(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::optional<std::pair<std::string, int>> proxy_host_port(const std::string& address) {
  // An address without "scheme://" is an http proxy's "host:port".
  std::string normalized;
  auto scheme = url_scheme(address, &normalized);
  bool has_scheme = scheme && normalized.compare(scheme->size(), 3, "://") == 0;
  auto u = parse_any_url(has_scheme ? address : "http://" + address);
  if (!u) return std::nullopt;
  int default_port = 0;
  if (u->scheme == "http") default_port = 80;
  if (u->scheme == "https") default_port = 443;
  if (u->scheme == "socks4" || u->scheme == "socks4a" || u->scheme == "socks5" ||
      u->scheme == "socks5h")
    default_port = 1080;
  if (!default_port || u->host.empty()) return std::nullopt;
  return std::make_pair(without_brackets(u->host), u->port ? int{*u->port} : default_port);
}

std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> all;
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    all.push_back(s);
    // The user part of an address such as scheme://user:password@host.
    auto at = s.rfind('@');
    if (at != std::string::npos) {
      auto start = s.find("://");
      start = start == std::string::npos ? 0 : start + 3;
      if (at > start) all.push_back(s.substr(start, at - start));
    }
  }
  for (const auto& s : all) {
    for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos)) {
      text.replace(pos, s.size(), "***");
      pos += 3;
    }
  }
  return text;
}

// The shared part of a client: libcurl's share handle with its connection cache, DNS cache and
// TLS sessions, locked per kind of data so any number of threads can use it.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    global_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Pool() { curl_share_cleanup(share); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks[data].unlock();
  }
};

HttpClient::HttpClient(HttpOptions options)
    : pool_(std::make_shared<Pool>()), options_(std::move(options)) {}

HttpOutcome HttpClient::send(const HttpRequest& request) const {
  HttpOutcome outcome;
  if (auto why = refuse_url(request.url)) {
    outcome.error = *why;
    return outcome;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    outcome.error = "内存不够";
    return outcome;
  }
  std::string body;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;

  curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  BodyTarget target{&body, &request.body_sink, request.max_body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // Always explicit: "" means no proxy, and keeps libcurl away from the environment's variables.
  curl_easy_setopt(h, CURLOPT_PROXY, options_.proxy ? options_.proxy->c_str() : "");
  if (options_.pin) {
    bool v6 = options_.pin->find(':') != std::string::npos;
    std::string rule = "::" + (v6 ? "[" + *options_.pin + "]" : *options_.pin) + ":";
    connect_to = curl_slist_append(connect_to, rule.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  }
  if (options_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
    if (strcasecmp(name.c_str(), "Content-Type") == 0) has_content_type = true;
  }
  headers = curl_slist_append(headers, "Expect:");
  if (!has_content_type) headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "DELETE" && !request.body) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    const std::string& payload = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK || target.too_large) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    outcome.response =
        HttpResponse{status, target.too_large ? std::string() : std::move(body), target.too_large};
  } else {
    outcome.error = describe_failure(h, rc);
    outcome.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(h);
  return outcome;
}

namespace {

struct Transfer {
  const TransferRequest* request;
  const TransferOptions* options;
  std::string body;
  bool too_large = false;
  size_t piece = 0, offset = 0;  // the upload's position
  std::string refused;           // the address a connection was refused to
};

size_t take_body(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  size_t n = size * count;
  if (t->body.size() + n > t->options->max_body) {
    t->too_large = true;
    return 0;  // libcurl stops with a write error
  }
  t->body.append(data, n);
  return n;
}

size_t give_body(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const auto& pieces = *t->request->body;
  size_t room = size * count, given = 0;
  while (given < room && t->piece < pieces.size()) {
    std::string_view p = pieces[t->piece];
    size_t n = std::min(room - given, p.size() - t->offset);
    std::memcpy(buffer + given, p.data() + t->offset, n);
    given += n;
    t->offset += n;
    if (t->offset == p.size()) {
      ++t->piece;
      t->offset = 0;
    }
  }
  return given;
}

curl_socket_t open_checked(void* self, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(self);
  if (t->options->allow_address && !t->options->allow_address(&address->addr)) {
    t->refused = address_text(&address->addr);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf,
              sizeof buf);
  return buf;
}

TransferOutcome transfer_once(const TransferRequest& request, const TransferOptions& options) {
  TransferOutcome outcome;
  if (auto why = refuse_url(request.url, options.plain_http_anywhere)) {
    outcome.error = *why;
    return outcome;
  }
  global_init();
  CURL* h = curl_easy_init();
  if (!h) {
    outcome.error = "内存不够";
    return outcome;
  }
  Transfer t{&request, &options, {}, false, 0, 0, {}};
  curl_slist* headers = nullptr;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROXY, options.proxy ? options.proxy->c_str() : "");
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (!options.proxy) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  }
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request.body) {
    curl_off_t size = 0;
    for (auto p : *request.body) size += static_cast<curl_off_t>(p.size());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &give_body);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
  }
  if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (rc == CURLE_OK) {
    outcome.body = std::move(t.body);
    char* location = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      outcome.location = location;
  } else if (t.too_large) {
    outcome.error = "内容超过 " + std::to_string(options.max_body) + " 字节";
  } else if (!t.refused.empty()) {
    outcome.error = "不能连 " + t.refused + " 这个地址";
  } else {
    outcome.error = describe_failure(h, rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return outcome;
}

}  // namespace dure
