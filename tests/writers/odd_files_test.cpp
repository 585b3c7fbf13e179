// Something that is not a regular file where a client's configuration belongs (a FIFO, a link to a
// device): apply, read and restore answer at once, refuse it, and leave it where it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "clients/catalogue.h"
#include "writer_test_util.h"

namespace dure {
namespace {

namespace fs = std::filesystem;

// Runs the body in a child that must end within ten seconds; answers its exit status, or -1 when
// it had to be killed (it hung).
template <class Body>
int within_ten_seconds(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A configuration file of each of five clients, under the home folder.
const std::pair<std::string, std::string> kClientFiles[] = {
    {"claude", ".claude/settings.json"},
    {"codex", ".codex/config.toml"},
    {"opencode", ".config/opencode/opencode.json"},
    {"pi", ".pi/agent/settings.json"},
    {"hermes", ".hermes/config.yaml"},
};

TEST(OddFiles, AFifoOrADeviceAtAClientsConfigIsRefusedAtOnce) {
  for (const auto& [id, rel] : kClientFiles) {
    for (const bool fifo : {true, false}) {
      SCOPED_TRACE(id + (fifo ? ": a FIFO" : ": a link to /dev/zero"));
      test::TempDir dir;
      const fs::path file = dir.path() / rel;
      fs::create_directories(file.parent_path());
      if (fifo) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", file);
      }
      const Client* row = find_client(id);
      ASSERT_NE(row, nullptr);
      // 0: apply refused with the reason, read found nothing, restore answered.
      const int status = within_ten_seconds([&] {
        const WriterContext ctx = test::writer_ctx(dir.path());
        Result<std::string> applied = row->apply(ctx, test::sample_setup());
        if (applied || applied.error().find("不是普通文件") == std::string::npos) return 1;
        if (!row->read(ctx).empty()) return 2;
        (void)row->restore(ctx);
        return 0;
      });
      EXPECT_EQ(status, 0) << "-1: it hung; 1: the apply was not refused; 2: read found keys";
      struct stat st {};
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << "it was replaced";
    }
  }
}

// A link loop where a client's configuration belongs: the system's "Too many levels of symbolic
// links" alone would not say which file it is about; the answer names the file and what failed.
TEST(OddFiles, ALinkLoopAtAClientsConfigIsRefusedInTheAppsWords) {
  for (const auto& [id, rel] : kClientFiles) {
    SCOPED_TRACE(id);
    test::TempDir dir;
    const fs::path file = dir.path() / rel;
    fs::create_directories(file.parent_path());
    fs::create_symlink(file.filename(), file);
    const WriterContext ctx = test::writer_ctx(dir.path());
    Result<std::string> applied = find_client(id)->apply(ctx, test::sample_setup());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(),
              file.filename().string() + " 读不了：Too many levels of symbolic links");
    EXPECT_TRUE(fs::is_symlink(file));
  }
}

}  // namespace
}  // namespace dure
