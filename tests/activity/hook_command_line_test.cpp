// The hook command written into the clients, run the way a client runs it: /bin/sh -c with the
// hook's JSON on standard input, against a listener on the helper's port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "clients/hook_entries.h"
#include "platform/process.h"
#include "platform/settings.h"

namespace dure {
namespace {

struct Request {
  std::string head;  // request line and headers
  std::string body;
};

// A one-connection HTTP listener on 127.0.0.1:41837.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kEndpointPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }

  // Takes one request and answers 200, or (with `silence`) keeps the connection open unanswered
  // until the test releases it. Gives up after 30 s.
  Request serve_one(std::shared_future<void> silence = {}) {
    Request r;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return r;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return r;
    if (silence.valid()) {
      silence.wait_for(std::chrono::seconds(60));
      ::close(c);
      return r;
    }
    std::string data;
    size_t need = std::string::npos;
    char buf[4096];
    for (;;) {
      size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        r.head = data.substr(0, end);
        size_t cl = r.head.find("Content-Length: ");
        need = end + 4 + (cl == std::string::npos ? 0 : std::stoul(r.head.substr(cl + 16)));
      }
      if (need != std::string::npos && data.size() >= need) break;
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 30000) != 1) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    if (need != std::string::npos) r.body = data.substr(r.head.size() + 4);
    const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::write(c, answer, sizeof answer - 1);
    ::close(c);
    return r;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

ProcessResult run_hook(const std::string& line, const std::string& input) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", line};
  spec.input = input;
  spec.capture_stderr = true;
  // A proxy in the environment must not be used for the loopback call.
  spec.env = {{"http_proxy", "http://127.0.0.1:9"},
              {"HTTP_PROXY", "http://127.0.0.1:9"},
              {"ALL_PROXY", "http://127.0.0.1:9"}};
  // Far beyond the command's own 1 s limit: a command without one is still ended here (and the
  // silent listener below would hold it until then).
  spec.timeout = std::chrono::seconds(30);
  return run_process(spec);
}

TEST(HookCommandLine, PostsTheHookInputToTheEndpoint) {
  Listener listener;
  ASSERT_TRUE(listener.bound());
  const std::string body =
      R"J({"session_id":"s-1","hook_event_name":"PermissionRequest","tool":"Bash","x":"中文 'q' \"d\" $(id)"})J";
  auto served = std::async(std::launch::async, [&] { return listener.serve_one(); });
  const Json handler = hook_command("claude", "PermissionRequest");
  ProcessResult run = run_hook(handler["command"].get<std::string>(), body);
  Request got = served.get();
  EXPECT_TRUE(run.success()) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(got.head.substr(0, got.head.find("\r\n")),
            "POST /hook?c=claude&e=PermissionRequest HTTP/1.1");
  EXPECT_EQ(got.body, body);
}

TEST(HookCommandLine, SucceedsQuietlyWithoutAListenerOrAnAnswer) {
  // Nothing listens: the call fails to connect and the command still exits 0.
  ProcessResult alone = run_hook(hook_command_line("workbuddy", "Stop"), "{}");
  EXPECT_FALSE(alone.timed_out);
  EXPECT_TRUE(alone.success()) << alone.exit_code;
  EXPECT_TRUE(alone.out.empty());
  EXPECT_TRUE(alone.err.empty());

  // A listener that never answers: the 1 s limit ends the call, still with exit 0.
  Listener listener;
  ASSERT_TRUE(listener.bound());
  std::promise<void> silence;
  auto served = std::async(std::launch::async,
                           [&] { return listener.serve_one(silence.get_future().share()); });
  ProcessResult hung = run_hook(hook_command_line("zcode", "UserPromptSubmit"), "{}");
  silence.set_value();
  served.get();
  EXPECT_FALSE(hung.timed_out);
  EXPECT_TRUE(hung.success()) << hung.exit_code;
}

}  // namespace
}  // namespace dure
