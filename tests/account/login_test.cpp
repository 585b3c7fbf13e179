// The test replaces the random source through the older method interface, which still works.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/browser_login.h"
#include "account/login_page.h"
#include "account_fixture.h"
#include "main/composition.h"
#include "main/shell_commands.h"
#include "platform/crypto.h"
#include "platform/form.h"
#include "support/loopback_client.h"

namespace dure {
namespace {

using fake::SignInMode;
using test::AccountTest;

// Status 0 means that no HTTP answer came at all, which is what get() returns on a failed request.
struct Page {
  int status = 0;
  std::string body;
};

// Port and target of a loopback URL.
std::pair<int, std::string> split_loopback(const std::string& url) {
  const std::string head = "http://127.0.0.1:";
  size_t slash = url.find('/', head.size());
  return {std::stoi(url.substr(head.size(), slash - head.size())), url.substr(slash)};
}

Page get(int port, const std::string& target) {
  httplib::Client c("127.0.0.1", port);
  // A callback that never answers ends as status 0 after five seconds and does not hang the test.
  c.set_read_timeout(5, 0);
  auto res = c.Get(target.c_str());
  if (!res) return {};
  return {res->status, res->body};
}

// The fake browser: opens the sign-in page on the fake service and follows its redirect back to
// the helper's callback. Records what the callback answered.
class LoginTest : public AccountTest {
 protected:
  // The open call comes from within the login, so the page is visited on a thread of its own and
  // the login is free to go on and wait for its callback.
  void SetUp() override {
    AccountTest::SetUp();
    shell.on_open = [this](const std::string& url) {
      if (!follow) return;
      // Raised before the thread starts; otherwise wait_browsers could see zero while a visit is
      // still about to begin.
      ++browsing;
      std::thread([this, url] {
        browse(url);
        --browsing;
      }).detach();
    };
  }
  // The detached threads use this object and the fake service, so they must be finished before
  // either is taken down.
  void TearDown() override {
    wait_browsers();
    AccountTest::TearDown();
  }
  // Once the count is back at zero the visits have stored their pages, and callback_pages can be
  // read without the lock.
  void wait_browsers() {
    EXPECT_TRUE(test::wait_until([&] { return browsing == 0; }));
  }

  // The redirect is followed by hand because it leads from the port of the service to that of the
  // helper. The lock is held only to store the answer, not during the requests.
  void browse(const std::string& url) {
    auto [site_port, site_target] = split_loopback(url);
    httplib::Client site("127.0.0.1", site_port);
    auto page = site.Get(site_target.c_str());
    if (page && page->status == 302) {
      auto [port, target] = split_loopback(page->get_header_value("Location"));
      Page answer = get(port, target);
      std::lock_guard<std::mutex> l(mu);
      callback_pages.push_back(answer);
    }
  }

  // Uses the slot of this fixture; the `login` command uses the one from login_page() instead.
  Result<std::optional<std::string>> run_login() { return browser_login(*app, page_slot); }

  // When false, opening a page does nothing and the login keeps waiting, so a test can act as the
  // browser itself.
  bool follow = true;
  std::atomic<int> browsing{0};
  std::mutex mu;
  std::vector<Page> callback_pages;
  LoginPageSlot page_slot;
};

// The callback page is compared byte for byte, so a change to its markup has to be made here as
// well.
std::string page_html(const std::string& message) {
  return "<!doctype html><meta charset=utf-8><title>DUre</title><body "
         "style=\"font:16px system-ui;text-align:center;padding-top:30vh\">" +
         message + "</body>";
}

TEST_F(LoginTest, ApprovedSignInStoresTheLogin) {
  service.set_welcome_quota(1000000);
  auto r = run_login();
  ASSERT_TRUE(r.ok()) << r.error();
  // 1000000 units at 500000 to the dollar.
  EXPECT_EQ(*r, std::optional<std::string>("$2.00"));
  // The login can return before the browser thread has recorded its page, so wait before looking
  // at callback_pages.
  wait_browsers();
  auto stored = load_stored_login(app->settings);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(app->session.get(), stored);
  EXPECT_TRUE(service.login_valid(*stored));
  struct stat st {};
  ::stat((data_dir() / "session").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(callback_pages.size(), 1u);
  EXPECT_EQ(callback_pages[0].status, 200);
  EXPECT_EQ(callback_pages[0].body, page_html("登录好了，可以关掉这个页面，回到 DUre。"));

  // The page address, and the exchange with its keys in order and the matching verifier.
  auto opened = shell.opened_urls();
  ASSERT_EQ(opened.size(), 1u);
  const std::string prefix = service.origin() + "/helper-login?code_challenge=";
  ASSERT_EQ(opened[0].rfind(prefix, 0), 0u);
  std::string query = opened[0].substr(opened[0].find('?') + 1);
  auto exchange = service.requests_to("/api/user/helper/token", "POST");
  ASSERT_EQ(exchange.size(), 1u);
  // There is no login yet at this point, so the exchange carries no authorization.
  EXPECT_TRUE(exchange[0].header("Authorization").empty());
  Json body = exchange[0].json();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_verifier", "device_id"}));
  // The page address carries only the hash, and the verifier follows in the exchange. The two must
  // match for the service to tie the code to this helper.
  EXPECT_EQ(query_param(query, "code_challenge"),
            base64_url(sha256_bytes(body["code_verifier"].get<std::string>())));
  // 43 characters are 32 bytes in base64url without padding: 256 bits at 6 bits a character,
  // rounded up.
  EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 43u);
  EXPECT_EQ(query_param(query, "state")->size(), 43u);
  EXPECT_EQ(page_slot.get(), std::nullopt);  // emptied when the attempt ended

  // No ioreg here: the device id is the random one kept in "device", the same next time.
  std::string device = test::read_file(data_dir() / "device");
  EXPECT_EQ(device.size(), 43u);
  EXPECT_EQ(body["device_id"], device);
}

TEST_F(LoginTest, DenyStaleAndStrayRequests) {
  service.set_sign_in("alice", SignInMode::Deny);
  EXPECT_EQ(run_login().error(), "你在网页上取消了授权");
  wait_browsers();
  ASSERT_EQ(callback_pages.size(), 1u);
  EXPECT_EQ(callback_pages[0].body, page_html("已取消，可以关掉这个页面。"));
  EXPECT_EQ(app->session.get(), std::nullopt);
  // After a refusal there is no code to exchange, so no such request may go out.
  EXPECT_TRUE(service.requests_to("/api/user/helper/token").empty());

  // A stale page and a stray icon request do not end the attempt; the right callback does.
  callback_pages.clear();
  follow = false;
  std::atomic<bool> done{false};
  Result<std::optional<std::string>> r = Result<std::optional<std::string>>::fail("");
  // The login blocks until its callback comes, so it runs beside the test. `done` is atomic
  // because it is read meanwhile; `r` is read only after the join.
  std::thread runner([&] {
    r = run_login();
    done = true;
  });
  std::string page;
  ASSERT_TRUE(test::wait_until([&] { return page_slot.get().has_value(); }));
  page = *page_slot.get();
  EXPECT_EQ(shell.opened_urls().back(), page);  // what a second click would reopen
  // The page address tells the site which loopback port the helper listens on.
  int port = std::stoi(*query_param(page.substr(page.find('?') + 1), "port"));
  EXPECT_EQ(get(port, "/favicon.ico").status, 404);
  service.set_sign_in("alice", SignInMode::Stale);
  browse(page);
  EXPECT_EQ(callback_pages.back().status, 400);
  EXPECT_EQ(callback_pages.back().body, page_html("这个授权页已经过时了，回到 DUre重新点登录。"));
  // Neither the 404 nor the 400 may have ended the attempt.
  EXPECT_FALSE(done.load());
  service.set_sign_in("alice", SignInMode::Approve);

  // The request line split over two writes still carries the code.
  auto [site_port, site_target] = split_loopback(page);
  httplib::Client site("127.0.0.1", site_port);
  auto redirect = site.Get(site_target.c_str());
  ASSERT_TRUE(redirect);
  auto [cb_port, cb_target] = split_loopback(redirect->get_header_value("Location"));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(cb_port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string line = "GET " + cb_target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Cuts inside the parameter name: the first half ends in "cod". A reader that parsed after its
  // first read would miss the code.
  size_t half = line.find("code=") + 3;
  ::send(fd, line.data(), half, 0);
  // Without this wait both halves could arrive in a single read and the split would test nothing.
  ASSERT_TRUE(test::wait_until([&] { return test::peer_has_read(fd); }));  // the first half alone
  ::send(fd, line.data() + half, line.size() - half, 0);
  std::string reply;
  char buf[4096];
  // Reads until the other side closes, so this loop also depends on the helper ending the
  // connection after its answer.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  ::close(fd);
  runner.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, std::nullopt);  // no welcome quota
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u);
  EXPECT_NE(reply.find("Connection: close\r\n\r\n"), std::string::npos);
  EXPECT_TRUE(app->session.get().has_value());
  EXPECT_EQ(page_slot.get(), std::nullopt);
}

TEST_F(LoginTest, LoginCommandReopensTheWaitingPageAndShowsTheWindow) {
  install_shell_commands(*dispatcher);
  connect_features(*app);  // a completed sign-in shows the main window
  shell.create_window({"main", "index.html"});
  // Nothing is waiting yet, so there is no page to open again.
  EXPECT_EQ(call("login_again").error, "授权页已经过期了，点「登录」重新开");
  follow = false;
  std::atomic<bool> done{false};
  Reply result;
  // `login` does not return until the page is answered, so `login_again` has to be called from
  // another thread than this one.
  std::thread runner([&] {
    result = call("login");
    done = true;
  });
  test::wait_until([&] { return login_page().get().has_value(); });
  auto page = login_page().get();
  ASSERT_TRUE(page.has_value());
  ASSERT_TRUE(call("login_again").ok);
  // The same address twice: the second click opens the waiting page again and does not start an
  // attempt with a new state and challenge.
  EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{*page, *page}));
  browse(*page);
  runner.join();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value, nullptr);
  EXPECT_TRUE(shell.window("main")->visible);
  EXPECT_EQ(login_page().get(), std::nullopt);
  EXPECT_EQ(app->session.get(), load_stored_login(app->settings));
}

TEST_F(LoginTest, FailuresKeepTheSessionAsItWas) {
  // A token of the wrong form.
  service.set_exchange_token(Json("sk-notalogin"));
  // A token that does not look like a login is refused before anything is stored.
  EXPECT_EQ(run_login().error(), "Brastonvik 没给访问令牌");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));
  service.set_exchange_token(std::nullopt);

  // The exchange refused: the service's text.
  service.script(
      "/api/user/helper/token",
      fake::Scripted::json(200, {{"success", false}, {"code", "HELPER_DEVICE_BLOCKED"}}));
  // The scripted answer has a code but no message, so this text is chosen by the code.
  EXPECT_EQ(run_login().error(), "这台电脑不能再登录 DUre");
  service.clear_scripts();

  // The browser cannot be opened.
  shell.set_open_failure(std::string("no opener"));
  // A failed open ends the attempt at once, with the reason in the text, and does not wait out the
  // five minutes.
  EXPECT_EQ(run_login().error(), "打不开浏览器：no opener");
  EXPECT_EQ(page_slot.get(), std::nullopt);
  shell.set_open_failure(std::nullopt);

  // Nobody comes back within five minutes (time moves only in the test clock).
  follow = false;
  test::ScopedTestClock t;
  EXPECT_EQ(run_login().error(), "等了 5 分钟没等到浏览器授权，再点一次登录");
  EXPECT_EQ(page_slot.get(), std::nullopt);
  EXPECT_EQ(app->session.get(), std::nullopt);
}

TEST_F(LoginTest, DeviceIdFromThePlatformUuidOrTheDeviceFile) {
  test::TempDir bin;
  // Writes a script that prints a serial number line and then the given one, so the reader has to
  // pick the right line. The text goes inside single quotes in the script and must not contain
  // any.
  auto fake_ioreg = [&](const std::string& uuid_line) {
    std::string path = (bin.path() / "ioreg").string();
    test::write_file(
        path, "#!/bin/sh\necho '  \"IOPlatformSerialNumber\" = \"X\"'\necho '" + uuid_line + "'\n");
    ::chmod(path.c_str(), 0755);
    app->settings.ioreg_path = path;
  };
  fake_ioreg("  \"IOPlatformUUID\" = \"6A1C2E3B-1111-4A2B-9C3D-ABCDEF012345\"");
  // The id is a hash of a fixed prefix and the UUID, so it stays the same between runs without a
  // file.
  EXPECT_EQ(device_id(app->settings, data_dir()),
            base64_url(sha256_bytes("brastonvik-device:6A1C2E3B-1111-4A2B-9C3D-ABCDEF012345")));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "device"));

  // Without a usable UUID a random id is kept, private like every state file; the app data
  // directory it may have to make is private too.
  fake_ioreg("");
  // Removes the directory as well, so that device_id has to create it and its mode can be checked.
  std::filesystem::remove_all(data_dir());
  std::string kept = device_id(app->settings, data_dir()).value();
  EXPECT_EQ(test::read_file(data_dir() / "device"), kept);
  struct stat st {};
  ASSERT_EQ(::stat((data_dir() / "device").c_str(), &st), 0);
  // The mask 07777 includes the setuid, setgid and sticky bits, so the mode must match exactly.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  fake_ioreg("  \"IOPlatformUUID\" = \"00000000-0000-0000-0000-000000000000\"");
  // Two unusable sources at once: a UUID of zeros and a kept id of 15 characters. A new id is made
  // and replaces the file.
  test::write_file(data_dir() / "device", "short-15-chars!");
  std::string fresh = device_id(app->settings, data_dir()).value();
  EXPECT_EQ(fresh.size(), 43u);
  EXPECT_EQ(test::read_file(data_dir() / "device"), fresh);
  // Blanks and the line end are trimmed before use, and the remaining 17 characters are long
  // enough to be kept.
  test::write_file(data_dir() / "device", "  a-device-id-of-16  \n");
  EXPECT_EQ(device_id(app->settings, data_dir()), "a-device-id-of-16");
}

// A random source that always fails, in place of the system one while a test runs.
struct FailingRandom {
  // In the OpenSSL interface 0 means failure and the buffer stays untouched, so a caller that
  // ignored the result would use bytes that were never random.
  static int no_bytes(unsigned char*, int) { return 0; }
  static int status() { return 0; }
  RAND_METHOD method{nullptr, no_bytes, nullptr, nullptr, no_bytes, status};
  // OpenSSL keeps the pointer for the whole process, so this object must live until the destructor
  // puts the built-in method back.
  FailingRandom() { RAND_set_rand_method(&method); }
  ~FailingRandom() { RAND_set_rand_method(RAND_OpenSSL()); }
};

TEST_F(LoginTest, NoDeviceIdIsStoredWhenTheRandomSourceFails) {
  // With a platform UUID the id would be a hash and need no random bytes, so that way has to be
  // closed first.
  app->settings.ioreg_path = "/nonexistent/ioreg";  // no platform UUID
  FailingRandom failing;
  EXPECT_EQ(device_id(app->settings, data_dir()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "device"));
  // The login reports the failure as its error and leaves no device file behind either.
  Reply r = call("login");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "系统随机数不可用");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "device"));
}

TEST_F(LoginTest, LogoutTellsTheServiceAndForgets) {
  sign_in();
  ASSERT_TRUE(call("logout").ok);
  auto out = service.requests_to("/api/user/helper/logout", "POST");
  ASSERT_EQ(out.size(), 1u);
  // The service needs the login to know which one to end, so the request goes out with the value
  // that is then forgotten.
  EXPECT_EQ(out[0].header("Authorization"), "Bearer " + login);
  EXPECT_TRUE(out[0].body.empty());
  EXPECT_FALSE(service.login_valid(login));
  EXPECT_EQ(app->session.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));

  // Signed out with a stale file: no request, the file goes.
  test::write_file(data_dir() / "session", login);
  service.clear_log();
  ASSERT_TRUE(call("logout").ok);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "session"));
}

TEST(QueryParam, DecodesFormPairs) {
  // %2B is a real plus sign while a bare + is a space, and of two equal names the first counts.
  EXPECT_EQ(query_param("a=1&state=x%2By+z&state=2", "state"), "x+y z");
  // A name without "=" is present with an empty value, which differs from the nullopt of an absent
  // name. Empty pieces between the ampersands are skipped.
  EXPECT_EQ(query_param("&&code&state=s", "code"), "");
  // Names are decoded too: %61 is the letter a.
  EXPECT_EQ(query_param("st%61te=v", "state"), "v");
  EXPECT_EQ(query_param("state=v", "code"), std::nullopt);
}

}  // namespace
}  // namespace dure
