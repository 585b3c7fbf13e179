#include "platform/open_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "account/account_fixture.h"
#include "support/test_env.h"

namespace dure {
namespace {

// The fake "open" records its arguments; nothing may run for a target that could read as an
// option.
TEST(OpenThread, OpensALinkTwoSecondsLaterAndRefusesAnythingElse) {
  test::use_fakebin();
  test::TempDir dir;
  const std::string log = (dir.path() / "calls").string();
  ::setenv("DURE_FAKEBIN_LOG", log.c_str(), 1);
  test::ScopedTestClock time;

  for (const char* refused : {"-a", "--args", "", "x", "1abc:x", "/Applications/X.app", "a b:c",
                              "-a workbuddy://x"}) {
    open_thread(refused);
    EXPECT_TRUE(time.clock.sleeps().empty()) << refused;
  }

  for (const char* link : {"workbuddy://x", "a+b.c-d:rest"}) {
    auto before = time.clock.sleeps().size();
    open_thread(link);
    auto sleeps = time.clock.sleeps();
    ASSERT_EQ(sleeps.size(), before + 1);
    EXPECT_EQ(sleeps.back(), std::chrono::seconds(2));
    std::string want = std::string("open\t") + link + "\n";
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(log).find(want) != std::string::npos; }));
  }
  ::unsetenv("DURE_FAKEBIN_LOG");
  // Only the two links reached "open", each as its one argument.
  EXPECT_EQ(test::read_file(log), "open\tworkbuddy://x\nopen\ta+b.c-d:rest\n");
}

}  // namespace
}  // namespace dure
