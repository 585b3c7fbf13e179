// The hook lines the ZCode and WorkBuddy writers put into those clients' files, run as the clients
// run them (sh -c, the hook's JSON on standard input) against the helper's endpoint in
// tools/dure-endpoint on its own port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "clients/writers/workbuddy.h"
#include "clients/writers/zcode.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// dure-endpoint on 127.0.0.1:41837, its printed lines read as they come. Closing its standard
// input ends it.
class Endpoint {
 public:
  // Starts the program with its standard input and output on two pipes. O_CLOEXEC closes the
  // original descriptors at exec, while the copies made by dup2 stay open. Without it the child
  // would hold the write end of its own input and never see it end. If a pipe cannot be made, the
  // descriptors keep -1 and next() gives null.
  Endpoint() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    // If exec fails, the child leaves through _exit, so it does not run the test program's exit
    // handlers or flush its copied buffers.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(DURE_ENDPOINT, DURE_ENDPOINT, "--port", "41837", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  // Closing the input comes first, as that is what tells the program to end. Its output stays open
  // until it is gone, so a last line does not hit a broken pipe.
  ~Endpoint() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      // It ends at the end of its input; a stuck one is stopped after 5 s.
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(50'000);
      // Signal 0 only asks whether the process exists. Once the loop has reaped it this fails, and
      // the forced stop is skipped.
      if (::kill(pid_, 0) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The next printed JSON line, or null after 5 s without one.
  Json next() {
    // One deadline for the whole call: output that arrives in small pieces does not start the 5 s
    // again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
      // One read may bring several lines or part of one. A finished line is taken from the buffer
      // before waiting, and the rest stays for the next call.
      if (size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // Text that is not JSON gives a discarded value instead of an exception, which the
        // caller's is_object() check then rejects.
        return Json::parse(line, nullptr, false);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return nullptr;
      char chunk[4096];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      // 0 means the program closed its output, so no further line can come.
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buffer_;
};

// Takes the first hook of the last group listed for an event.
std::string command_of(const Json& groups) {
  return groups.back()["hooks"][0]["command"].get<std::string>();
}

TEST(DesktopHookLines, DeliverEventsOfZcodeAndWorkBuddy) {
  test::TempDir dir;
  const fs::path home = dir.path();
  WriterContext ctx;
  ctx.home = home;
  ASSERT_TRUE(install_zcode_hooks(ctx).ok());
  ASSERT_TRUE(install_workbuddy_hooks(ctx).ok());
  // The commands are read back from the written files, so what runs below has been through the
  // same JSON quoting the clients have to undo.
  const Json zcode = Json::parse(test::read_file(home / ".zcode/cli/config.json"));
  const Json workbuddy = Json::parse(test::read_file(home / ".workbuddy/settings.json"));

  Endpoint endpoint;
  // Waiting for this line ensures the port is open before the first hook tries to reach it.
  ASSERT_EQ(endpoint.next(), Json({{"listening", 41837}}));

  struct Case {
    std::string client, event;
    std::string body;
    Json expected;  // the agent event, without its time
  };
  // Used both as the assistant's last message and as the expected error. The number it begins with
  // must also come out as the status 429.
  const std::string stopped = "429 Too Many Requests";
  for (const Case& c : std::vector<Case>{
           {"zcode",
            "UserPromptSubmit",
            R"({"session_id":"z-1","prompt":"写个脚本"})",
            {{"source", "hook"},
             {"client", "zcode"},
             {"event", "UserPromptSubmit"},
             {"session", "z-1"}}},
           {"zcode",
            "PermissionRequest",
            R"({"session_id":"z-1","tool_name":"Bash"})",
            {{"source", "hook"},
             {"client", "zcode"},
             {"event", "PermissionRequest"},
             {"session", "z-1"},
             {"tool", "Bash"}}},
           {"zcode",
            "Stop",
            R"({"session_id":"z-1"})",
            {{"source", "hook"}, {"client", "zcode"}, {"event", "Stop"}, {"session", "z-1"}}},
           {"workbuddy",
            "UserPromptSubmit",
            R"({"session_id":"w-1","prompt":"做个表"})",
            {{"source", "hook"},
             {"client", "workbuddy"},
             {"event", "UserPromptSubmit"},
             {"session", "w-1"}}},
           {"workbuddy",
            "PermissionRequest",
            R"({"session_id":"w-1","tool_name":"Write"})",
            {{"source", "hook"},
             {"client", "workbuddy"},
             {"event", "PermissionRequest"},
             {"session", "w-1"},
             {"tool", "Write"}}},
           {"workbuddy",
            "Stop",
            R"({"session_id":"w-1","last_assistant_message":")" + stopped + R"("})",
            {{"source", "hook"},
             {"client", "workbuddy"},
             {"event", "Stop"},
             {"session", "w-1"},
             {"status", 429},
             {"error", stopped}}},
       }) {
    SCOPED_TRACE(c.client + " " + c.event);
    // The two files nest their events differently: under hooks.events for zcode, directly under
    // hooks for workbuddy.
    const Json& events = c.client == "zcode" ? zcode["hooks"]["events"] : workbuddy["hooks"];
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", command_of(events[c.event])};
    spec.input = c.body;
    spec.timeout = std::chrono::seconds(3);  // the handler's own limit
    ProcessResult run = run_process(spec);
    EXPECT_TRUE(run.success()) << run.exit_code;

    Json line = endpoint.next();
    ASSERT_TRUE(line.is_object()) << "no event";
    EXPECT_EQ(line["event"], "agent");
    Json payload = line["payload"];
    ASSERT_TRUE(payload.is_object()) << line.dump();
    // The time changes from run to run. All other fields are compared exactly, so a prompt text
    // passed on with the event would fail the test.
    payload.erase("at");
    EXPECT_EQ(payload, c.expected);
  }
}

}  // namespace
}  // namespace dure
