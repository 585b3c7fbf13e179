#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "support/test_env.h"

namespace dure {
namespace {

ProcessResult run(std::vector<std::string> argv, void (*adjust)(ProcessSpec&) = nullptr) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(10);
  if (adjust) adjust(spec);
  return run_process(spec);
}

// The child is started without a copy of this process; what a fork used to give it must still
// hold: its streams, folder and variables, the errors of a start, the deadline.
TEST(RunProcess, StartsTheChildAsAsked) {
  test::TempDir dir;
  static std::filesystem::path folder;
  folder = dir.path();

  ProcessResult r =
      run({"sh", "-c", "pwd; printf '%s|' \"$DURE_X\"; cat; echo e >&2"}, [](ProcessSpec& s) {
        s.cwd = folder;
        s.env = {{"DURE_X", "x y"}};
        s.input = "typed";
        s.capture_stderr = true;
      });
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, folder.string() + "\nx y|typed");
  EXPECT_EQ(r.err, "e\n");

  // Without input the child reads nothing; without capture its output goes nowhere.
  r = run({"sh", "-c", "cat; echo out"}, [](ProcessSpec& s) { s.capture_stdout = false; });
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, "");

  r = run({"dure-no-such-program"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.start_error, "No such file or directory");

  r = run({"true"}, [](ProcessSpec& s) { s.cwd = folder / "missing"; });
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.start_error, "No such file or directory");

  r = run({"sh", "-c", "exit 3"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 3);

  // This process ignores SIGPIPE; the child gets the default back.
  r = run({"sh", "-c", "kill -PIPE $$; exit 0"});
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGPIPE);

  r = run({"sleep", "5"}, [](ProcessSpec& s) { s.timeout = std::chrono::milliseconds(100); });
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.success());
  EXPECT_TRUE(test::no_child_left());
}

// The other system's application tools never start, whatever PATH holds: a program of that
// name that is there and would succeed is refused all the same.
TEST(RunProcess, RefusesTheOtherSystemsApplicationTools) {
  test::TempDir dir;
  for (const char* name : {"open", "mdfind", "lsappinfo"}) {
    const auto tool = dir.path() / name;
    test::write_file(tool, "#!/bin/sh\ntouch \"$0.ran\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
    for (const std::string& program : {std::string(name), tool.string()}) {
      ProcessSpec spec;
      spec.argv = {program};
      spec.env = {{"PATH", dir.path().string()}};
      ProcessResult r = run_process(spec);
      EXPECT_FALSE(r.started) << program;
      EXPECT_EQ(r.start_error, std::strerror(EPERM)) << program;
    }
    EXPECT_FALSE(std::filesystem::exists(tool.string() + ".ran")) << name;
  }
  // Only the whole name: a program that merely starts with one is run.
  EXPECT_TRUE(run({"sh", "-c", "exit 0"}).success());
  EXPECT_FALSE(is_refused_program("openbox"));
  EXPECT_FALSE(is_refused_program("xdg-open"));
}

}  // namespace
}  // namespace dure
