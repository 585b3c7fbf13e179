#include "platform/open_thread.h"

#include <gtest/gtest.h>

#include "account/account_fixture.h"
#include "platform/headless/recording_desktop_apps.h"

namespace dure {
namespace {

// A link goes to its default handler two seconds later; nothing may be opened for a target that
// could be taken for a file.
TEST(OpenThread, OpensALinkTwoSecondsLaterAndRefusesAnythingElse) {
  RecordingDesktopApps desktop;
  set_desktop_apps(&desktop);
  test::ScopedTestClock time;

  for (const char* refused :
       {"-a", "--args", "", "x", "1abc:x", "/Applications/X.app", "a b:c", "-a workbuddy://x"}) {
    open_thread(refused);
    EXPECT_TRUE(time.clock.sleeps().empty()) << refused;
  }

  for (const char* link : {"workbuddy://x", "a+b.c-d:rest"}) {
    auto before = time.clock.sleeps().size();
    open_thread(link);
    auto sleeps = time.clock.sleeps();
    ASSERT_EQ(sleeps.size(), before + 1);
    EXPECT_EQ(sleeps.back(), std::chrono::seconds(2));
  }
  set_desktop_apps(nullptr);
  EXPECT_EQ(desktop.calls(), (std::vector<Json>{{{"op", "open_uri"}, {"uri", "workbuddy://x"}},
                                                {{"op", "open_uri"}, {"uri", "a+b.c-d:rest"}}}));
}

}  // namespace
}  // namespace dure
