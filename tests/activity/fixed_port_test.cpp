// What must run on the helper's own port 41837: the curl check, the hook command as the clients
// run it, and a port that is already taken.
#include <gtest/gtest.h>

#include "clients/hook_entries.h"
#include "endpoint_support.h"
#include "platform/process.h"

namespace dure::test {
namespace {

using namespace std::chrono_literals;

// One endpoint on 41837 for this program; the port cannot be bound twice.
LiveEndpoint& product_endpoint() {
  static auto* ep = new LiveEndpoint({}, true);
  ep->shell->clear_records();
  return *ep;
}

TEST(ProductPort, CurlPostGivesNoContentAndTheEvent) {
  auto& ep = product_endpoint();
  ASSERT_EQ(ep.port, kEndpointPort);
  auto run = run_process({.argv = {"curl", "-si", "--noproxy", "*", "--data-binary",
                                   R"({"session_id":"s1","tool_name":"Bash"})",
                                   "http://127.0.0.1:41837/hook?c=claude&e=Stop"}});
  ASSERT_TRUE(run.success()) << run.err;
  EXPECT_EQ(run.out, kNoContent);
  auto events = ep.agent_events();
  ASSERT_EQ(events.size(), 1u);
  Json expected = Json::parse(R"({"source":"hook","client":"claude","event":"Stop",)"
                              R"("session":"s1","tool":"Bash","at":0})");
  expected["at"] = events[0]["at"];
  EXPECT_EQ(events[0].dump(), expected.dump());
  EXPECT_GT(events[0]["at"].get<uint64_t>(), 1700000000000u);
}

TEST(ProductPort, HookCommandWithTwoMegabytesOnStandardInput) {
  auto& ep = product_endpoint();
  ASSERT_EQ(ep.port, kEndpointPort);
  Json payload{{"session_id", "big-1"},
               {"hook_event_name", "Stop"},
               {"tool_name", "Bash"},
               {"transcript", std::string(2 * 1024 * 1024, 'x')}};
  std::string input = payload.dump();
  const std::string url = hook_url("claude", "Stop");
  // The command as it is written into the clients' hook settings.
  std::string command = hook_command_line("claude", "Stop");
  auto run = run_process({.argv = {"/bin/sh", "-c", command}, .input = input, .timeout = 30s});
  ASSERT_TRUE(run.success());
  auto events = ep.agent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["session"], "big-1");
  EXPECT_EQ(events[0]["tool"], "Bash");
  // The same request with its status shown (how fast it comes is for the benchmarks).
  auto checked = run_process({.argv = {"curl", "-s", "--noproxy", "*", "--data-binary", "@-", "-o",
                                       "/dev/null", "-w", "%{http_code}", url},
                              .input = input,
                              .timeout = 30s});
  EXPECT_TRUE(checked.success()) << checked.exit_code;
  EXPECT_EQ(checked.out, "204");
}

TEST(ProductPort, PortAlreadyTaken) {
  // Held by this program's own endpoint, or by whatever else already has it.
  product_endpoint();
  HeadlessShell shell;
  App app(shell, Settings{});
  EndpointOptions options;
  options.bind_retry = 300ms;
  testing::internal::CaptureStderr();
  hook_listener(app, options);  // returns: the bind failed
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "任务进度端口 41837 开不了：Address already in use\n");
  // The helper runs on, and the endpoint that holds the port still answers.
  EXPECT_EQ(round_trip(kEndpointPort, "GET /mcp HTTP/1.1\r\n\r\n"), kNotAllowed);
}

}  // namespace
}  // namespace dure::test
