// The endpoint on a free port: exact answers, routing, limits, time limits, and the faults of
// sockets (a port still held, another user, exit with connections in flight).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "endpoint_support.h"
#include "image/mcp_handler.h"
#include "platform/clock.h"

namespace dure::test {
namespace {

using namespace std::chrono_literals;

// "/mcp" answers with what it was given, so the body reading shows.
EndpointOptions echo_options(std::chrono::milliseconds deadline = kEndpointReadDeadline) {
  EndpointOptions o;
  o.read_deadline = deadline;
  o.handlers["/mcp"] = [](App&, const std::string& body,
                          const std::optional<std::string>& token) -> std::optional<Json> {
    if (body == "none") return std::nullopt;
    return Json{{"len", body.size()}, {"token", token ? Json(*token) : Json(nullptr)}};
  };
  return o;
}

std::string reply_200(const std::string& json) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
}

TEST(Endpoint, AnswersByPathMethodAndHeaders) {
  LiveEndpoint ep(echo_options());
  ASSERT_NE(ep.port, 0);
  const std::string hook = "/hook?c=claude&e=Stop";
  const std::string body = R"({"session_id":"s1"})";
  struct Case {
    const char* what;
    std::string request, answer;
  } cases[] = {
      {"hook", post(hook, body), kNoContent},
      {"GET hook", "GET /hook HTTP/1.1\r\n\r\n", kNotFound},
      {"GET mcp", "GET /mcp HTTP/1.1\r\n\r\n", kNotAllowed},
      {"GET mcp with Origin", "GET /mcp HTTP/1.1\r\nOrigin: https://a.example\r\n\r\n", kNotFound},
      {"Origin null", post(hook, body, "Origin: null\r\n"), kNotFound},
      {"empty Origin", post(hook, body, "oRiGiN:\r\n"), kNotFound},
      {"foreign Host", "POST /hook HTTP/1.1\r\nHost: evil.example:41837\r\n\r\n", kNotFound},
      {"rebound Host", "POST /hook HTTP/1.1\r\nHost: 127.0.0.1.nip.example\r\n\r\n", kNotFound},
      {"Host localhost", "POST /hook HTTP/1.1\r\nHost: LocalHost\r\n\r\n", kNoContent},
      {"no Host", "POST /hook HTTP/1.1\r\n\r\n", kNoContent},
      {"trailing slash", post("/hook/", body), kNotFound},
      {"capital letter", post("/Hook", body), kNotFound},
      {"dot segments", post("/x/../hook", body), kNoContent},
      {"query", post("/hook?x=1", body), kNoContent},
      {"fragment", post("/hook#x", body), kNoContent},
      {"encoded letter", post("/ho%6Fk", body), kNotFound},
      {"not a URL", post(":99999/hook", body), kNotFound},
      {"other path", post("/", body), kNotFound},
      {"lower-case method", "post /hook HTTP/1.1\r\n\r\n", kNotFound},
      {"no space at all", "\r\n\r\n", kNotFound},
      {"mcp, nothing to say", post("/mcp", "none"), kAccepted},
      {"mcp reply", post("/mcp", "{}"), reply_200(R"({"len":2,"token":null})")},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(ep.port, c.request), c.answer) << c.what;
  EXPECT_EQ(kAccepted.size(), 63u);
  EXPECT_EQ(kNotAllowed.size(), 86u);
}

TEST(Endpoint, ContentLengthForms) {
  LiveEndpoint ep(echo_options(300ms));
  ep.app->session.set("bvt_x");
  struct Case {
    const char* value;
    size_t length;
  } cases[] = {{"+5", 5}, {" 5 ", 5}, {"-5", 0},  {"0x5", 0},
               {"5a", 0}, {"", 0},    {"++5", 0}, {"18446744073709551616", 0},
               {"3", 3}};
  for (const auto& c : cases) {
    std::string req =
        "POST /mcp HTTP/1.1\r\nContent-Length:" + std::string(c.value) + "\r\n\r\nhello";
    EXPECT_EQ(round_trip(ep.port, req),
              reply_200(R"({"len":)" + std::to_string(c.length) + R"(,"token":"bvt_x"})"))
        << c.value;
  }
  // Without the header the body is empty.
  EXPECT_EQ(round_trip(ep.port, "POST /mcp HTTP/1.1\r\n\r\nhello"),
            reply_200(R"({"len":0,"token":"bvt_x"})"));
}

TEST(Endpoint, ExpectContinue) {
  LiveEndpoint ep(echo_options());
  int fd = connect_to(ep.port);
  send_bytes(fd, "POST /mcp HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n");
  // The interim answer comes before any body byte is sent.
  char buf[64];
  ASSERT_EQ(::recv(fd, buf, kContinue.size(), MSG_WAITALL), static_cast<ssize_t>(kContinue.size()));
  EXPECT_EQ(std::string(buf, kContinue.size()), kContinue);
  send_bytes(fd, "abc");
  EXPECT_EQ(read_all(fd), reply_200(R"({"len":3,"token":null})"));
  ::close(fd);
  // Anything after the token means no interim answer.
  EXPECT_EQ(round_trip(ep.port, post("/mcp", "abc", "Expect: 100-continue, x\r\n")),
            reply_200(R"({"len":3,"token":null})"));
}

TEST(Endpoint, HeadSizeLimit) {
  LiveEndpoint ep(echo_options(1000ms));
  auto head_of = [](size_t total) {
    std::string start = "POST /mcp HTTP/1.1\r\nX-Pad: ";
    return start + std::string(total - start.size() - 4, 'p') + "\r\n\r\n";
  };
  ASSERT_EQ(head_of(8192).size(), 8192u);
  EXPECT_EQ(round_trip(ep.port, head_of(8192)), reply_200(R"({"len":0,"token":null})"));
  EXPECT_EQ(round_trip(ep.port, head_of(8193)), "");
  // Line ends without CR never end the head; the client's close ends the connection.
  int fd = connect_to(ep.port);
  send_bytes(fd, "POST /hook HTTP/1.1\n\n");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  // A head that is not UTF-8 gets no answer.
  EXPECT_EQ(round_trip(ep.port, "POST /hook HTTP/1.1\r\nX: \xff\r\n\r\n"), "");
}

TEST(Endpoint, LargeBodyIsCutAndTheRestDropped) {
  std::atomic<size_t> seen{0};
  EndpointOptions o;
  o.handlers["/mcp"] = [&seen](App&, const std::string& body, const std::optional<std::string>&) {
    seen = body.size();
    return std::optional<Json>();
  };
  LiveEndpoint ep(o);
  std::string body =
      R"({"session_id":"big","tool_name":"Bash","x":")" + std::string(300000, 'a') + "\"}";
  EXPECT_EQ(round_trip(ep.port, post("/mcp", body)), kAccepted);
  EXPECT_EQ(seen.load(), 262144u);
  // On "/hook" the cut JSON is still read by its text.
  EXPECT_EQ(round_trip(ep.port, post("/hook?c=claude&e=Stop", body)), kNoContent);
  auto events = ep.agent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["session"], "big");
  EXPECT_EQ(events[0]["tool"], "Bash");
}

TEST(Endpoint, ShortBodyIsAnsweredAtTheDeadline) {
  LiveEndpoint ep(echo_options(400ms));
  int fd = connect_to(ep.port);
  send_bytes(fd, "POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  // The client keeps the connection open; the answer comes once the deadline has passed.
  EXPECT_EQ(read_all(fd, 3000ms), reply_200(R"({"len":3,"token":null})"));
  ::close(fd);
}

TEST(Endpoint, SlowHeadIsCutAtThreeSeconds) {
  LiveEndpoint ep;  // the product's read deadline
  int fd = connect_to(ep.port);
  auto start = std::chrono::steady_clock::now();
  // One byte every 200 ms: the deadline covers all reads together and is never renewed.
  std::string head = "POST /hook?c=claude&e=Stop HTTP/1.1\r\nX: aaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  bool closed = false;
  for (char ch : head) {
    send_bytes(fd, std::string(1, ch));
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char b;
      closed = ::recv(fd, &b, 1, 0) <= 0;
      if (closed) break;
    }
  }
  auto took = std::chrono::steady_clock::now() - start;
  // Cut before the head was whole (a renewed deadline would have let all of it in), and not
  // before the deadline.
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 2900ms);
  ::close(fd);
  EXPECT_TRUE(agent_events_before_marker(ep).empty());
}

TEST(Endpoint, SixteenConnectionsAtATime) {
  // A read deadline far beyond the test: the held connections stay open until it closes them.
  LiveEndpoint ep(echo_options(600s));
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(connect_to(ep.port));
  ASSERT_TRUE(wait_until([] { return open_endpoint_connections() == 16; }));
  // The 17th is closed without being read: a whole request on it gets no answer (a served one
  // would get its answer at once).
  EXPECT_EQ(round_trip(ep.port, post("/mcp", "none")), "");
  // Once one of the 16 is done, the next is served.
  send_bytes(held.back(), post("/mcp", "none"));
  EXPECT_EQ(read_all(held.back()), kAccepted);
  ::close(held.back());
  held.pop_back();
  ASSERT_TRUE(wait_until([] { return open_endpoint_connections() <= 15; }));
  EXPECT_EQ(round_trip(ep.port, post("/mcp", "none")), kAccepted);
  for (int fd : held) ::close(fd);
}

// Image calls hold their connections for minutes; only a few are made at once and the rest are
// answered busy at once, so the agents' hook reports always get in.
TEST(Endpoint, ImageCallsLeaveRoomForHookReports) {
  std::atomic<bool> on{true};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> generating{0};
  EndpointOptions o;
  o.handlers["/mcp"] = [&](App&, const std::string& body, const std::optional<std::string>&) {
    McpServices services;
    services.tool_switch = &on;
    services.generate = [&](const Json&, const std::string&) -> Result<GeneratedImages> {
      ++generating;
      released.wait();
      return GeneratedImages{"出好了", {}};
    };
    return handle_mcp_request(body, std::string("bvt_x"), services);
  };
  LiveEndpoint ep(o);
  const std::string call =
      post("/mcp", R"({"id":1,"method":"tools/call","params":{"name":"generate_image"}})");
  std::vector<std::future<std::string>> calls;
  for (uint64_t i = 0; i < kEndpointMaxConnections; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return round_trip(ep.port, call); }));
  // Every call is in: a few are making pictures, the others have their answer.
  auto answered = [&] {
    int n = 0;
    for (auto& c : calls) n += c.wait_for(0s) == std::future_status::ready;
    return n;
  };
  const int others = static_cast<int>(kEndpointMaxConnections) - kMaxImageCallsAtOnce;
  EXPECT_TRUE(
      wait_until([&] { return generating >= kMaxImageCallsAtOnce && answered() >= others; }));
  EXPECT_EQ(generating.load(), kMaxImageCallsAtOnce);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(round_trip(ep.port, post("/hook?c=claude&e=Stop", R"({"session_id":"s"})")),
              kNoContent)
        << i;
  release.set_value();
  int made = 0, busy = 0;
  for (auto& c : calls) {
    const std::string answer = c.get();
    made += answer.find("出好了") != std::string::npos;
    busy += answer.find("DUre 正同时出着 4 张图，等前面的出完再调用") != std::string::npos;
  }
  EXPECT_EQ(made, kMaxImageCallsAtOnce);
  EXPECT_EQ(busy, others);
  // The places are given back: the next call is made.
  EXPECT_NE(round_trip(ep.port, call).find("出好了"), std::string::npos);
}

// Many connections, a few at a time: every post answered and reported once, and the threads that
// serve them stay within the connections allowed at once.
TEST(Endpoint, ManyConnectionsFewThreads) {
  LiveEndpoint ep;
  size_t before = thread_count();
  ASSERT_GT(before, 0u);
  constexpr int kSenders = 6, kEach = 30;
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        std::string body = R"({"session_id":"p)" + std::to_string(s * kEach + i) + R"("})";
        if (round_trip(ep.port, post("/hook?c=claude&e=Stop", body)) == kNoContent) ++answered;
      }
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(answered.load(), kSenders * kEach);
  auto events = ep.agent_events(kSenders * kEach);
  std::set<std::string> sessions;
  for (const auto& e : events) sessions.insert(e.value("session", ""));
  EXPECT_EQ(sessions.size(), static_cast<size_t>(kSenders * kEach));
  EXPECT_LE(thread_count(), before + kEndpointMaxConnections);
}

struct FrozenClock : Clock {
  int64_t unix_millis() override { return 1000; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

TEST(Endpoint, IdsWithinOneMillisecondAreConsecutive) {
  LiveEndpoint ep;
  static FrozenClock frozen;
  set_clock(&frozen);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(round_trip(ep.port, post("/hook?c=claude&e=Stop", R"({"session_id":"s"})")),
              kNoContent);
  set_clock(nullptr);
  auto events = ep.agent_events(3);
  ASSERT_EQ(events.size(), 3u);
  std::vector<uint64_t> ids;
  for (auto& e : events) ids.push_back(e["at"].get<uint64_t>());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[1] + 1);
}

TEST(Endpoint, AgentEventsSkipThePaymentWindow) {
  LiveEndpoint ep;
  ep.shell->create_window({.label = "pay", .page = "https://pay.example/", .outside_page = true});
  EXPECT_EQ(round_trip(ep.port, post("/hook?c=zcode&e=Stop", R"({"session_id":"z"})")), kNoContent);
  ASSERT_EQ(ep.agent_events().size(), 1u);
  EXPECT_EQ(ep.shell->received("main").size(), 1u);
  EXPECT_TRUE(ep.shell->received("pay").empty());
}

// The real wall time; every sleep waits until the test lets it through. Never destroyed: a
// sleeper may still be in it after the test.
class HeldClock final : public Clock {
 public:
  int64_t unix_millis() override { return real_.unix_millis(); }
  std::chrono::steady_clock::time_point steady_now() override { return real_.steady_now(); }
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock<std::mutex> l(mu_);
    sleeps_.push_back(d);
    ++waiting_;
    cv_.wait(l, [&] { return passes_ > 0; });
    --passes_;
    --waiting_;
  }
  size_t waiting() {
    std::lock_guard<std::mutex> l(mu_);
    return waiting_;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }
  void let_through(size_t n) {
    std::lock_guard<std::mutex> l(mu_);
    passes_ += n;
    cv_.notify_all();
  }

 private:
  SystemClock real_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t waiting_ = 0, passes_ = 0;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST(Endpoint, BindRetriesWhileThePortIsHeld) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);

  auto* shell = new HeadlessShell;
  auto* app = new App(*shell, Settings{});
  EndpointOptions quick;
  quick.port = port;
  quick.bind_retry = 0ms;
  testing::internal::CaptureStderr();
  auto failed = start_endpoint(*app, quick);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(failed);
  EXPECT_EQ(err, "任务进度端口 " + std::to_string(port) + " 开不了：Address already in use\n");

  // The port is tried again every 200 ms, as long as the retry allows: a sleeper held by the
  // test has found it taken; once it is free, the next try takes it.
  static auto* held = new HeldClock;
  set_clock(held);
  EndpointOptions patient = quick;
  patient.bind_retry = 1000ms;
  testing::internal::CaptureStderr();
  auto gives_up = std::async(std::launch::async, [&] { return start_endpoint(*app, patient); });
  held->let_through(5);
  must_return([&] { EXPECT_FALSE(gives_up.get()); }, "the retries went on past their time");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
  EXPECT_EQ(held->sleeps(), std::vector<std::chrono::milliseconds>(5, 200ms));

  auto later = std::async(std::launch::async, [&] { return start_endpoint(*app, patient); });
  ASSERT_TRUE(wait_until([&] { return held->waiting() == 1; }));
  EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "gave up while the port was held";
  ::close(holder);
  held->let_through(1);
  auto started = later.get();
  set_clock(nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(round_trip(port, "GET /hook HTTP/1.1\r\n\r\n"), kNotFound);
}

// Runs an endpoint in a child process, which then does `then`; the child's id and port.
std::pair<pid_t, uint16_t> fork_endpoint(void (*then)()) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {-1, 0};
  pid_t child = ::fork();
  if (child == 0) {
    LiveEndpoint ep;
    ::write(pipefd[1], &ep.port, sizeof ep.port);
    then();
    ::_exit(9);
  }
  uint16_t port = 0;
  if (::read(pipefd[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  return {child, port};
}

TEST(Endpoint, RestartsOverTimeWait) {
  // A first run answers a request and closes first, which leaves TIME_WAIT on its port; then it
  // is gone. A second run must get the port at once.
  auto [first, port] = fork_endpoint([] {
    while (true) ::pause();
  });
  ASSERT_NE(port, 0);
  EXPECT_EQ(round_trip(port, "GET /hook HTTP/1.1\r\n\r\n"), kNotFound);
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);

  auto* shell = new HeadlessShell;
  auto* app = new App(*shell, Settings{});
  EndpointOptions o;
  o.port = port;
  o.bind_retry = 0ms;
  auto started = start_endpoint(*app, o);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(round_trip(port, "GET /hook HTTP/1.1\r\n\r\n"), kNotFound);
}

TEST(Endpoint, RefusesOtherUsers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  LiveEndpoint ep;
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = connect_to(ep.port);
    send_bytes(fd, post("/hook?c=claude&e=Stop", R"({"session_id":"other"})"));
    std::string got = read_all(fd);
    ::_exit(got.empty() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got an answer";
  // The helper's own user is served, and only its post reported.
  EXPECT_TRUE(agent_events_before_marker(ep).empty());
}

TEST(Endpoint, ExitWithConnectionsInFlight) {
  auto [child, port] = fork_endpoint([] {
    // The four posts short of their body stay open until the read deadline.
    wait_until([] { return open_endpoint_connections() >= 4; });
    std::exit(0);  // static destructors run while connection threads are mid-request
  });
  ASSERT_NE(port, 0);
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(port);
    send_bytes(fd, i % 2 ? "POST /hook?c=claude&e=Stop HTTP/1.1\r\nContent-Length: 99\r\n\r\n{"
                         : post("/hook?c=claude&e=Stop", R"({"session_id":"x"})"));
    fds.push_back(fd);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace dure::test
