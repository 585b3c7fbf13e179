#pragma once
// Shared test helpers: a temporary HOME, the fake tools first on PATH, running dure-cli.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/settings.h"

namespace dure::test {

// A fresh temporary folder, removed (without following links) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The permission bits of a path itself (not of a link's target); a failed expectation where it
// cannot be read.
unsigned mode_of(const std::filesystem::path& p);

// The website origin tests use unless they start the fake service: a closed loopback port.
inline constexpr const char* kClosedOrigin = "http://127.0.0.1:9";

// Settings for a test: HOME and the data folder inside a temporary folder; updates verified with
// the tests' own key.
Settings settings_for(const std::filesystem::path& home);

// The process locale (every category) set as GTK sets it from the desktop, for the object's
// lifetime; ok is false when the machine lacks it.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok = false;

 private:
  std::string previous_;
};

// A locale whose number format writes a decimal comma (scripts/setup generates it).
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Puts tests/fakebin first on PATH for this process (and so its children).
void use_fakebin();

// Checks `condition` every few milliseconds until it holds (true) or `limit` has passed (false).
// The limit only ends a test that would otherwise hang; it is never what a test waits for.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs `call` on a thread of its own and waits for it to return: the check that a call never
// hangs. One still running after `limit` ends the test program with `what` (its thread may
// still use the test's objects, and a wait for it would hold the test until CTest's timeout).
template <class Call>
void must_return(Call call, const std::string& what,
                 std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([call = std::move(call), done]() mutable {
    call();
    done->set_value();
  }).detach();
  if (returned.wait_for(limit) == std::future_status::ready) return;
  std::fprintf(stderr, "hung: %s\n", what.c_str());
  std::abort();
}

// The number of threads this process has now.
size_t thread_count();

// Whether this process has no child left, running or unreaped.
bool no_child_left();

// Runs the body in a child process and answers its exit status: what the body passed to _exit
// (a kill at a chosen point of the code under test), 3 when the body returned, -1 when the child
// did not exit.
int in_child(const std::function<void()>& body);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// A desktop application as a package or an AppImage installs it: the program (a small script
// that writes its arguments, one a line, to "<program>.args") and the desktop entry `entry` that
// starts it, with `extra` lines added to the entry.
void install_desktop_app(const std::filesystem::path& entry, const std::string& name,
                         const std::filesystem::path& program, const std::string& extra = "");

struct CliRun {
  int status = -1;
  std::vector<Json> lines;  // every JSON line printed
  std::string err;          // standard error
  // The "result" or "error" line, and the events.
  Json result() const;
  std::string error() const;
  std::vector<Json> events() const;
  // The addresses the command opened through the shell, in order.
  std::vector<std::string> opened_urls() const;
};

// Runs dure-cli with --home and the given settings and arguments.
CliRun run_cli(const std::filesystem::path& home, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace dure::test
