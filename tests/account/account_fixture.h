#pragma once
// The account tests' fixture: a temporary HOME, the proxy variables cleared, the fake service on
// 127.0.0.1 with one user, an App on the headless shell with the account commands installed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "account/api.h"
#include "account/commands.h"
#include "account/session.h"
#include "core/dispatcher.h"
#include "fake-service/fake_service.h"
#include "platform/clock.h"
#include "platform/headless/headless_shell.h"
#include "support/app_pages.h"
#include "support/test_env.h"

namespace dure::test {

inline void clear_proxy_env() {
  for (const char* name :
       {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
    ::unsetenv(name);
  drop_shared_agent();
}

// Time that moves only when someone sleeps (each sleep also yields 1 ms of real time).
class TestClock : public Clock {
 public:
  int64_t unix_millis() override { return millis_.load(); }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_.load()));
  }
  void sleep_for(std::chrono::milliseconds d) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      sleeps_.push_back(d);
    }
    millis_ += d.count();
    steady_ += d.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void set_unix_millis(int64_t ms) { millis_ = ms; }
  void advance(std::chrono::milliseconds d) {
    millis_ += d.count();
    steady_ += d.count();
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }

 private:
  std::atomic<int64_t> millis_{1700000000000};
  std::atomic<int64_t> steady_{1000000};
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Installs a TestClock for the lifetime of the object.
struct ScopedTestClock {
  TestClock clock;
  ScopedTestClock() { set_clock(&clock); }
  ~ScopedTestClock() { set_clock(nullptr); }
};

// A headless shell whose URL opener can be hooked (the fake browser).
class BrowserShell : public HeadlessShell {
 public:
  BrowserShell() : HeadlessShell(&test::app_pages()) {}
  std::function<void(const std::string&)> on_open;
  ShellResult open_url(const std::string& url) override {
    ShellResult r = HeadlessShell::open_url(url);
    if (r.ok && on_open) on_open(url);
    return r;
  }
};

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_proxy_env();
    ASSERT_GT(service.start(), 0);
    Settings s = settings_for(home.path());
    s.website_origin = service.origin();
    s.api_base = service.api_base();
    s.login_store = "file";
    app = std::make_unique<App>(shell, s);
    dispatcher = std::make_unique<Dispatcher>(*app);
    install_account_commands(*dispatcher);
    login = service.add_user({"alice", "Alice", "AFF1", 3000000, 500000});
  }
  void TearDown() override {
    drop_shared_agent();  // closes the kept-alive connections, so the fake stops at once
    service.stop();
  }

  std::filesystem::path data_dir() const { return *app_data_dir(app->settings).path; }

  // Signs in as the fake service's user: Session and the stored login.
  void sign_in() {
    ASSERT_TRUE(store_login(app->settings, login));
    app->session.set(login);
    app->session.refused = false;
  }

  Reply call(const std::string& name, Json args = Json::object()) {
    auto waited =
        dispatcher->invoke_and_wait("main", name, std::move(args), std::chrono::seconds(60));
    EXPECT_TRUE(waited.known) << name;
    EXPECT_TRUE(waited.reply) << name;
    return waited.reply.value_or(Reply{});
  }

  TempDir home;
  fake::FakeService service;
  BrowserShell shell;
  std::unique_ptr<App> app;
  std::unique_ptr<Dispatcher> dispatcher;
  std::string login;
};

}  // namespace dure::test
