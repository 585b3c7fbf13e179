/*
 * Runs code against throwaway homes and watches this process and its children. A test makes a
 * TempDir, then derives Settings from its path or hands it to run_cli, which starts the
 * command-line program there and parses its output lines into JSON for the CliRun methods to
 * search. PATH and the locale belong to the whole process, so use_fakebin and ScopedLocale act on
 * every thread in it.
 */
#include "support/test_env.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace dure::test {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // lstat looks at a link itself. The struct starts zeroed, so after a failed expectation the
  // answer is 0 and the test goes on.
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the clock, so it runs at least once even with a limit of zero,
  // and one that came true during the last sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

size_t thread_count() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    // Each thread of the process has an entry named by its id here; "." and ".." are skipped. The
    // count is 0 when the folder cannot be opened.
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

int in_child(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child must not return into the test runner it was copied from, and _exit also skips exit
    // handlers and the flushing of inherited output buffers.
    body();
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool no_child_left() {
  // With WNOHANG, waitpid answers 0 while children run and a process id when it has just reaped
  // one; only -1 with ECHILD means there are none. A finished child found here is reaped by the
  // call, so asking again can give another answer.
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dure-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has filled in the X's inside tmpl. Resolving links in the temporary folder's own path
  // lets tests compare it with paths that other code has resolved.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  // remove_all does not follow symbolic links; it removes the links themselves.
  std::filesystem::remove_all(path_, ec);
}

ScopedLocale::ScopedLocale(const char* name) {
  const char* now = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the next setlocale call may overwrite the text behind the pointer.
  previous_ = now ? now : "C";
  ok = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }

Settings settings_for(const std::filesystem::path& home) {
  Settings s;
  s.home = home;
  s.data_home = home / ".local" / "share";
  s.applications_dir = home / "SystemApplications";
  s.temp_dir = home / "tmp";
  // Nothing in a test may reach the real service: its website is a closed loopback port unless the
  // test points it at the fake service.
  s.website_origin = kClosedOrigin;
  s.doh_resolver = kClosedOrigin;
  // Updates are signed with the tests' key, which no shipped program trusts.
  s.update_pubkey = DURE_TEST_UPDATE_PUBKEY;
  return s;
}

void use_fakebin() {
  std::string path = DURE_FAKEBIN;
  if (const char* p = std::getenv("PATH")) {
    std::string current = p;
    // A second call finds the folder already in front and leaves PATH as it is, so it does not
    // grow.
    if (current.rfind(path + ":", 0) == 0) return;
    path += ":" + current;
  }
  ::setenv("PATH", path.c_str(), 1);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as empty text, without an error.
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void install_desktop_app(const std::filesystem::path& entry, const std::string& name,
                         const std::filesystem::path& program, const std::string& extra) {
  // printf repeats its format for each argument; started with none, the script still writes one
  // empty line.
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  write_file(entry, "[Desktop Entry]\nType=Application\nName=" + name +
                        "\nExec=" + program.string() + " %U\n" + extra);
}

Json CliRun::result() const {
  // The first line with a result wins; without one the answer is a null Json.
  for (const auto& l : lines)
    if (l.contains("result")) return l["result"];
  return Json();
}

std::string CliRun::error() const {
  for (const auto& l : lines)
    if (l.contains("error")) return l["error"].get<std::string>();
  return {};
}

std::vector<Json> CliRun::events() const {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains("event")) out.push_back(l);
  return out;
}

std::vector<std::string> CliRun::opened_urls() const {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.contains("shell") && l["shell"]["op"] == "open_url") out.push_back(l["shell"]["url"]);
  return out;
}

CliRun run_cli(const std::filesystem::path& home, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env) {
  ProcessSpec spec;
  spec.argv = {DURE_CLI, "--home", home.string(), "--set",
               "data_home=" + (home / ".local" / "share").string()};
  bool origin_given = false;
  // The closed origin is passed as an option only when the caller's variables name no origin, so a
  // fake service given there has no competing option.
  for (const auto& [name, value] : env) origin_given |= name == "DURE_WEBSITE_ORIGIN";
  if (!origin_given)
    spec.argv.insert(spec.argv.end(), {"--set", std::string("website_origin=") + kClosedOrigin});
  for (const auto& a : args) spec.argv.push_back(a);
  spec.env = env;
  spec.env.emplace_back("HOME", home.string());
  // The desktop's entries of the user are those of this home, as its data folder is.
  bool data_home_given = false;
  for (const auto& [name, value] : env) data_home_given |= name == "XDG_DATA_HOME";
  if (!data_home_given)
    spec.env.emplace_back("XDG_DATA_HOME", (home / ".local" / "share").string());
  spec.capture_stderr = true;
  spec.timeout = std::chrono::seconds(120);
  ProcessResult r = run_process(spec);
  CliRun run;
  run.status = r.exited ? r.exit_code : -1;
  run.err = r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Parsing without exceptions marks bad input as discarded, so output that is not JSON is
    // dropped and `lines` can be shorter than what was printed.
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) run.lines.push_back(j);
  }
  return run;
}

}  // namespace dure::test
