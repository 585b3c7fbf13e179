#pragma once
// The server side of HTTP on loopback, shared by the local endpoint and the sign-in callback:
// listening on 127.0.0.1, taking connections, the peer's user, reading a request within a size
// limit and a deadline, and writing whole answers that close the connection. One request per
// connection; what a server answers stays with the server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dure {

// Binds 127.0.0.1 on the port (0: any free port) and listens, close-on-exec. While the address
// is still in use, retries every 200 ms until `retry` is over. The system's error text on
// failure. A quick restart does not wait for the last run's TIME_WAIT connections; the port is
// never shared with a second listener.
inline constexpr int kSystemBacklog = -1;  // the longest queue the system allows
Result<int> open_loopback_listener(uint16_t port, int backlog,
                                   std::chrono::milliseconds retry = std::chrono::milliseconds(0));
// The port a listener is bound to; 0 when it cannot be read.
uint16_t listener_port(int fd);
// The next connection, close-on-exec; -1 with errno set when there is none (a non-blocking
// listener) or accepting failed.
int accept_connection(int listen_fd);

// Makes accept_connection on a blocking listener give up after the time with EAGAIN.
void set_accept_limit(int listen_fd, std::chrono::seconds limit);

// Makes accept_connection on the listener return at once when nobody is waiting.
Status set_nonblocking(int listen_fd);

// Whether the connected peer may be served: any local process can connect to a loopback port,
// only the user running the helper may use it. True also when the kernel cannot tell.
bool peer_may_connect(int fd);

// Writes all bytes; false when a write fails or blocks past the socket's send limit. Never
// raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);
// How long one send may block before send_all gives up.
void set_send_limit(int fd, std::chrono::seconds limit);

// Reads a request from one connection through a single buffer (head and body both come
// through it, so body bytes that arrived with the head are kept), each receive bounded by the
// deadline.
class RequestReader {
 public:
  static constexpr size_t kBuffer = 8192;
  RequestReader(int fd, std::chrono::steady_clock::time_point deadline)
      : fd_(fd), deadline_(deadline) {}

  // Appends one line (up to and including LF, at most limit bytes); the count appended, 0 at
  // end of stream, at the limit, or on an error (what arrived before stays appended).
  size_t read_line(std::string& out, size_t limit);
  // Reads up to n bytes, appended to out, or dropped when out is null; stops early at end of
  // stream, on an error or at the deadline.
  void read_bytes(std::string* out, uint64_t n);

 private:
  bool fill();

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  char buf_[kBuffer];
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false, ended_ = false;
};

// The head up to and including the empty line; none when it does not arrive whole, in time, as
// UTF-8 and within limit bytes.
std::optional<std::string> read_head(RequestReader& reader, size_t limit);

// The method and the request target of a request line ("POST /hook?x HTTP/1.1"): the text up to
// the first space and the text from there up to the next; both empty when there is no space.
struct RequestLine {
  std::string method;
  std::string target;
};
RequestLine read_request_line(std::string_view head);

// The trimmed value of the first header line with this name (given in lower case).
std::optional<std::string> find_header(std::string_view head, std::string_view name);

// The declared body length: unsigned decimal with at most one leading "+"; anything else is 0.
uint64_t read_content_length(const std::optional<std::string>& value);

// A whole answer that closes the connection: the status line ("200 OK"), the content type, the
// length and "Connection: close", then the body.
std::string http_answer(std::string_view status, std::string_view content_type,
                        std::string_view body);

}  // namespace dure
