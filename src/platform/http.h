#pragma once
// The HTTP client (libcurl). One request per call, on the calling thread, bounded by an overall
// time limit. HTTP error statuses are answers, not failures; a failure means no answer at all and
// comes with one line describing it. TLS verification is always on, and plain http is refused for
// every host that is not a loopback address. The proxy is always set explicitly (a proxy or none),
// so libcurl never reads the proxy variables of the environment on its own.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dure {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as it is. POST, PUT and DELETE without a body send an empty one.
  std::optional<std::string> body;
  // When set, the answer's body is handed here piece by piece instead of being kept in
  // HttpResponse::body; answering false stops the transfer, which then fails.
  std::function<bool(std::string_view)> body_sink;
  // The most body bytes kept (without a sink): a longer answer is not read further and comes back
  // as an answer whose body is too large. The default fits the service's account answers; calls
  // that expect less set less.
  static constexpr uint64_t kDefaultMaxBody = 8u << 20;
  uint64_t max_body = kDefaultMaxBody;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The body went past the request's max_body: `body` is empty and the answer unreadable.
  bool too_large = false;
};

// Either an answer (any status) or a transport failure with its description.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::string error;
  bool timed_out = false;  // the failure is the time limit running out
  bool ok() const { return response.has_value(); }
};

struct HttpOptions {
  // The proxy address, or none for a direct connection.
  std::optional<std::string> proxy;
  // Connecting, sending and reading the whole answer.
  std::chrono::milliseconds timeout{20000};
  // When set (an IPv4 or IPv6 address), every connection goes to this address and the port of the
  // URL, while the URL keeps its host name (so SNI, the certificate check and Host stay).
  std::optional<std::string> pin;
  // A file of trusted CA certificates in place of the system's (tests trust their own CA).
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  // Copies share one connection pool; requests on copies may run at the same time.
  HttpOutcome send(const HttpRequest& request) const;
  bool shares_pool_with(const HttpClient& other) const { return pool_ == other.pool_; }
  const HttpOptions& options() const { return options_; }

 private:
  struct Pool;
  std::shared_ptr<Pool> pool_;
  HttpOptions options_;
};

// One request on a handle of its own, for large bodies: nothing is pooled or reused, the upload is
// read from the caller's buffers without a copy, the answer body is cut off at a limit while it
// arrives, redirects are answers (never followed), and each address a direct connection is about
// to open can be refused.
struct TransferRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, sent piece after piece; none for a request without one.
  std::optional<std::vector<std::string_view>> body;
};

struct TransferOptions {
  std::optional<std::string> proxy;  // none: direct connections
  std::chrono::milliseconds timeout{300000};
  uint64_t max_body = UINT64_MAX;
  // Plain http to any host (pictures); otherwise only to loopback hosts, as HttpClient.
  bool plain_http_anywhere = false;
  // Asked before each direct connection with the address it would open; false refuses it.
  std::function<bool(const sockaddr* address)> allow_address;
};

struct TransferOutcome {
  long status = 0;       // 0 when no answer arrived
  std::string body;      // the whole body (only when error is empty)
  std::string location;  // a redirect answer's target, made absolute
  std::string error;     // the failure; with a status, the body could not be read whole
};

TransferOutcome transfer_once(const TransferRequest& request, const TransferOptions& options);

// A transport failure in the user's words: one short text per kind of libcurl failure (`code`, a
// CURLcode), the system's error number telling a refusal or a reset from other failures.
std::string transfer_failure_text(int code, long os_errno);

// The text form of an IPv4 or IPv6 socket address (no port).
std::string address_text(const sockaddr* address);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// The host (without IPv6 brackets) and port of a proxy address read as a URL: http (also
// when no scheme is given), https or socks, the port defaulting by scheme; none otherwise.
std::optional<std::pair<std::string, int>> proxy_host_port(const std::string& address);

// Removes every occurrence of each secret (and of the user part of a proxy address) from a text.
std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace dure
