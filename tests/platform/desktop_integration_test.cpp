/*
 * Checks desktop integration against the real system: files on disk, Unix sockets, started
 * programs and /proc. The Exec quoting is tested in both directions, by reading it back with a
 * small parser and by launching entries that were written and listed. The single-instance tests
 * run several instances on one socket folder inside this process, with a thread playing the later
 * launch. Work done by other processes or threads is waited for with a time limit before its
 * result is compared.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/autostart_file.h"
#include "platform/desktop_apps.h"
#include "platform/single_instance.h"
#include "support/test_env.h"

namespace dure {
namespace {

// Reads one Exec argument back as a desktop environment does: string escapes first, then the
// quoting rules.
std::string read_exec_argument(const std::string& value) {
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      char c = value[++i];
      // A character without a special meaning stands for itself, so two backslashes become one
      // here and the quoting pass below sees just that one.
      unescaped += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      unescaped += value[i];
    }
  }
  EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"');
  std::string arg;
  // Starts after the opening quote and stops before the closing one, which were checked above.
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '\\') {
      // For a dollar sign the file holds two backslashes and the sign; the first pass leaves one
      // backslash, and this step drops it.
      c = unescaped[++i];
      EXPECT_TRUE(c == '"' || c == '`' || c == '$' || c == '\\') << value;
    } else if (c == '%') {
      // A literal percent is written twice. The second is skipped and c still holds one, so
      // "100%%" reads back as "100%".
      EXPECT_EQ(unescaped[++i], '%') << value;
    } else {
      EXPECT_TRUE(c != '"' && c != '`' && c != '$') << "unescaped reserved character: " << value;
    }
    arg += c;
  }
  return arg;
}

TEST(Autostart, ExecLineKeepsAnyProgramPathIntact) {
  for (std::string path :
       {"/usr/bin/dure", "/Applications/Brastonvik 小助手.app/dure", "/tmp/a \"b\" $HOME `id`",
        "/tmp/back\\slash/100%/x", "/tmp/new\nline;rm -rf ~&|<>*?#()'"}) {
    std::string quoted = desktop_exec_argument(path);
    // A raw line break would end the Exec line and turn the rest of the path into another line of
    // the entry.
    EXPECT_EQ(quoted.find('\n'), std::string::npos) << quoted;
    EXPECT_EQ(read_exec_argument(quoted), path);
  }
  EXPECT_EQ(desktop_exec_argument("/Applications/Brastonvik 小助手.app/dure"),
            "\"/Applications/Brastonvik 小助手.app/dure\"");
  std::string entry = autostart_entry("/opt/Brastonvik 小助手/dure", "--hidden");
  EXPECT_NE(entry.find("\nExec=\"/opt/Brastonvik 小助手/dure\" --hidden\n"), std::string::npos);
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));
}

// A bundle renamed with "%" in its name keeps both its entries: the desktop lists them and they
// start that very program with the entry's argument.
TEST(Autostart, EntriesOfAProgramWithPercentInItsPathAreListedAndStart) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  LinuxDesktopApps desktop;
  int n = 0;
  for (const std::string bundle : {"Brastonvik 100%.app", "a=b %u %% $x \"q\".app"}) {
    const fs::path program = dir.path() / bundle / "bv-helper";
    // Writes its arguments one per line beside itself. Without arguments printf still prints one
    // empty line, hence the expected "\n" for the application entry.
    test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
    fs::permissions(program, fs::perms(0755));
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {application_entry(program), "\n"},
             {autostart_entry(program, "--hidden"), "--hidden\n"}}) {
      SCOPED_TRACE(bundle + ": " + text);
      // A new folder for each entry, so the listing below holds exactly the one just written.
      const fs::path folder = dir.path() / ("entries" + std::to_string(n++));
      test::write_file(folder / "dure-percent.desktop", text);
      std::vector<DesktopEntry> listed = read_desktop_entries({folder});
      ASSERT_EQ(listed.size(), 1u);
      ASSERT_TRUE(desktop.launch(listed[0]).ok());
      const std::string args = expected;
      // The program runs as a separate process, so its file is polled for instead of being read
      // once.
      ASSERT_TRUE(
          test::wait_until([&] { return test::read_file(program.string() + ".args") == args; }));
      // Both entries start the same program, so the file must go before the next launch is judged
      // by it.
      fs::remove(program.string() + ".args");
    }
  }
}

TEST(Autostart, FileSwitchesLaunchAtLoginOnAndOff) {
  test::TempDir home;
  Settings s = test::settings_for(home.path());
  s.config_home = home.path() / "cfg";
  auto file = autostart_file(s);
  EXPECT_EQ(file, home.path() / "cfg" / "autostart" / "ai.brastonvik.helper.desktop");
  // No file has been written yet, and that reads as off rather than as an error.
  EXPECT_EQ(autostart_enabled_at(file), false);
  ASSERT_TRUE(set_autostart_at(file, true, "/opt/Brastonvik 小助手/dure", "--hidden").ok);
  EXPECT_EQ(autostart_enabled_at(file), true);
  EXPECT_EQ(test::read_file(file), autostart_entry("/opt/Brastonvik 小助手/dure", "--hidden"));
  // The path given here differs from the one in the file; switching off works all the same.
  ASSERT_TRUE(set_autostart_at(file, false, "/opt/x", "--hidden").ok);
  EXPECT_EQ(autostart_enabled_at(file), false);
  EXPECT_TRUE(set_autostart_at(file, false, "/opt/x", "--hidden").ok);  // already off
  // The file exists, but Hidden=true makes the entry count as off.
  test::write_file(file, "[Desktop Entry]\nExec=x\nHidden=true\n");
  EXPECT_EQ(autostart_enabled_at(file), false);
  // With no configuration folder set, the path falls back to .config under the home folder.
  s.config_home.clear();
  EXPECT_EQ(autostart_file(s),
            home.path() / ".config" / "autostart" / "ai.brastonvik.helper.desktop");
}

// Queue between the serving callback, which appends under mu and signals cv, and the test, which
// takes the oldest list. An empty list is a real delivery, from a launch without URLs, so a
// timeout is reported as "<nothing>" instead.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> lists;
  std::vector<std::string> wait_next() {
    std::unique_lock<std::mutex> l(mu);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !lists.empty(); }));
    // The failed wait above does not stop the test, and front() on an empty vector would be
    // undefined.
    if (lists.empty()) return {"<nothing>"};
    auto v = lists.front();
    lists.erase(lists.begin());
    return v;
  }
};

TEST(SingleInstance, LaterLaunchesHandTheirUrlsToTheFirst) {
  test::TempDir dir;
  auto run = dir.path() / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  SingleInstance first(run, "app.sock");
  ASSERT_EQ(first.acquire({}), SingleInstance::Role::Primary) << first.error();
  struct stat st;
  ASSERT_EQ(::stat(first.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A launch during start-up waits in the backlog until the first one serves.
  std::vector<std::string> link = {"brastonvik://setup?key=sk-1&models=a", "brastonvik://second"};
  SingleInstance::Role early = SingleInstance::Role::Failed;
  // Started before serve is called, so this launch may connect while nobody is accepting yet.
  std::thread second([&] { early = SingleInstance(run, "app.sock").acquire(link); });
  Received got;
  first.serve([&](std::vector<std::string> urls) {
    std::lock_guard<std::mutex> l(got.mu);
    got.lists.push_back(std::move(urls));
    got.cv.notify_all();
  });
  // The join must come before early is read, since the other thread writes it without a lock.
  second.join();
  EXPECT_EQ(early, SingleInstance::Role::HandedOver);
  EXPECT_EQ(got.wait_next(), link);

  // A launch without URLs is still announced to the first instance, as an empty list.
  EXPECT_EQ(SingleInstance(run, "app.sock").acquire({}), SingleInstance::Role::HandedOver);
  EXPECT_EQ(got.wait_next(), std::vector<std::string>{});
}

TEST(SingleInstance, TakesOverALeftSocketAndRefusesAnOpenFolder) {
  test::TempDir dir;
  auto run = dir.path() / "run";
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  {
    // A socket file left by a process that ended.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = (run / "app.sock").string();
    // The extra byte copies the terminating null. The path must fit sun_path, which holds 108
    // bytes on Linux.
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // a file that nobody listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  SingleInstance again(run, "app.sock");
  EXPECT_EQ(again.acquire({}), SingleInstance::Role::Primary) << again.error();

  auto open_dir = dir.path() / "open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  // The mode given to mkdir is cut by the umask, while chmod sets it exactly, so the folder is
  // open to others on any machine.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0755), 0);
  SingleInstance exposed(open_dir, "app.sock");
  EXPECT_EQ(exposed.acquire({}), SingleInstance::Role::Failed);
  // The refusal must leave no socket file in the folder.
  EXPECT_FALSE(std::filesystem::exists(open_dir / "app.sock"));
}

TEST(SingleInstance, OnlyUrlArgumentsAreHandedOver) {
  EXPECT_EQ(url_arguments({"--hidden", "brastonvik://setup?a=1", "-x", "plain", "https://a/b"}),
            (std::vector<std::string>{"brastonvik://setup?a=1", "https://a/b"}));
}

// The process listing: a name is read whole whatever it holds, and a child that has ended but is
// not yet collected by its parent (a zombie) runs no more.
TEST(Processes, NamesAsTheyAreAndNoEndedChild) {
  // The stat line puts the name in parentheses before the state, so this one reads "(a) Z (b) S".
  // Stopping at the first closing parenthesis would give the name "a" and the state Z; only the
  // last one ends the name.
  const std::string odd = "a) Z (b";
  pid_t running = ::fork();
  if (running == 0) {
    ::prctl(PR_SET_NAME, odd.c_str());
    ::pause();
    ::_exit(0);
  }
  pid_t ended = ::fork();
  // Nobody waits for this child until the end of the test, so it stays a zombie while the
  // processes are listed.
  if (ended == 0) ::_exit(0);
  ASSERT_GT(running, 0);
  ASSERT_GT(ended, 0);
  const auto stat_of = [](pid_t pid) {
    return test::read_file("/proc/" + std::to_string(pid) + "/stat");
  };
  // Both children act on their own time: one has to rename itself and the other has to exit before
  // the listing means anything.
  ASSERT_TRUE(test::wait_until([&] {
    return stat_of(running).find(odd) != std::string::npos &&
           stat_of(ended).find(") Z ") != std::string::npos;
  }));
  // Stays empty if the process is not listed at all, which the comparison below tells apart from a
  // wrong name.
  std::optional<std::string> running_name;
  bool ended_listed = false;
  for (const ProcessInfo& p : read_processes()) {
    if (p.pid == running) running_name = p.name;
    ended_listed |= p.pid == ended;
  }
  EXPECT_EQ(running_name, odd);
  EXPECT_FALSE(ended_listed);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  ::waitpid(ended, nullptr, 0);
}

}  // namespace
}  // namespace dure
