// The activity poller against two fake API servers over HTTPS on 127.0.0.2 and 127.0.0.3, with a
// certificate for the test API host name made here by openssl, and a fake DNS-over-HTTPS resolver
// that names both addresses. Loopback only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "account/account_fixture.h"
#include "account/session.h"
#include "activity/poller.h"
#include "platform/process.h"

namespace dure {
namespace {

using fake::FakeService;
using fake::Scripted;

// Names under .test are reserved and do not resolve in public DNS, so the addresses for this one
// have to come from the fake resolver. The same name goes into the certificate, the API address
// and the lookup.
const char kHost[] = "api.brastonvik.test";

// A CA and two server certificates it signed: one for the API host, one for another name.
struct Certificates {
  std::filesystem::path dir;
  // True only once every openssl command has succeeded; SetUp refuses to go on otherwise.
  bool ok = false;
  std::string ca() const { return (dir / "ca.pem").string(); }
  std::string cert(const std::string& name) const { return (dir / (name + ".pem")).string(); }
  std::string key(const std::string& name) const { return (dir / (name + ".key")).string(); }
};

// Made on the first call and shared by all tests in the process, since running openssl for each
// test would be slow. The object is never deleted, so the reference stays valid until the process
// ends.
const Certificates& certificates() {
  static Certificates* made = [] {
    auto* c = new Certificates();
    // The process id keeps test programs that run at the same time out of each other's
    // directories.
    c->dir = std::filesystem::temp_directory_path() / ("dure-certs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(c->dir);
    std::string d = c->dir.string();
    // Counts only exit status 0 as success and hides openssl's progress output on standard error.
    auto run = [](const std::string& cmd) {
      return std::system((cmd + " 2>/dev/null").c_str()) == 0;
    };
    // A self-signed CA. -nodes leaves the key unencrypted, so openssl does not stop to ask for a
    // passphrase.
    c->ok =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout " +
            d + "/ca.key -out " + d + "/ca.pem -days 2 -subj '/CN=DUre test CA'");
    for (const std::string& name : {std::string(kHost), std::string("other.brastonvik.test")}) {
      // The host name goes into subjectAltName, where TLS clients look for it, and is handed to
      // the signing step as an extension file. The temporary stream is closed at the end of this
      // statement, so openssl finds the file complete.
      std::ofstream(d + "/" + name + ".ext") << "subjectAltName=DNS:" << name << "\n";
      // After one failure the && chain runs no further openssl commands, and `ok` stays false for
      // good.
      c->ok = c->ok &&
              run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                  d + "/" + name + ".key -out " + d + "/" + name + ".csr -subj /CN=" + name) &&
              run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " +
                  d + "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " +
                  d + "/" + name + ".ext");
    }
    return c;
  }();
  return *made;
}

class ActivityFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the developer's environment would otherwise catch requests meant for the
    // fakes.
    test::clear_proxy_env();
    ASSERT_TRUE(certificates().ok) << "openssl could not make the test certificates";
    ASSERT_GT(site.start(), 0);
    ASSERT_GT(other.start(), 0);
    // The poller sends one login to every address, so the token issued by `site` must also be
    // valid at `other`, which is told to accept it for its own copy of the user.
    login = site.add_user({"alice", "Alice", "AFF1", 3000000, 0});
    other.add_user({"alice", "Alice", "AFF1", 3000000, 0});
    other.accept_login(login, "alice");
    // The resolver names the addresses out of order; the poller sorts them.
    site.set_doh(kHost, {"127.0.0.3", "127.0.0.2"});
  }
  void TearDown() override {
    // The shared client outlives a single test and keeps the proxy settings it was built with, so
    // it is dropped here and the next test starts with a new one.
    drop_shared_agent();
    site.stop();
    other.stop();
    test::clear_proxy_env();
  }

  // The API on 127.0.0.2 (site) and `other_address` (other) on one port; `other_name` is the
  // name in the certificate of other.
  void listen(const std::string& other_name = kHost,
              const std::string& other_address = "127.0.0.3") {
    const Certificates& c = certificates();
    // Port 0 lets the system pick a free port. `other` must then get the same number on its own
    // address, because the API address carries a single port and the resolver supplies only IP
    // addresses.
    port = site.listen_tls("127.0.0.2", 0, c.cert(kHost), c.key(kHost));
    ASSERT_GT(port, 0);
    ASSERT_EQ(other.listen_tls(other_address, port, c.cert(other_name), c.key(other_name)), port);
    Settings s = test::settings_for(home.path());
    s.website_origin = site.origin();
    // The API is addressed by name, so reaching either fake depends on the lookup, and the
    // certificate is checked against that name.
    s.api_base = "https://" + std::string(kHost) + ":" + std::to_string(port) + "/v1";
    s.doh_resolver = site.origin();
    // Makes the client accept certificates signed by the CA made above.
    s.ca_file = c.ca();
    app = std::make_unique<App>(shell, s);
    shell.create_window({.label = "main", .page = "index.html"});
    app->session.set(login);
    poller = std::make_unique<ActivityPoller>(app_poller_parts(*app, cache));
  }

  // The events of one cycle as "agent:<phase>" and "inflight:<n>", and its pause.
  std::pair<std::vector<std::string>, int> cycle() {
    // Leaves only the events of the coming cycle to be read.
    shell.clear_records();
    int pause = static_cast<int>(poller->cycle().count());
    std::vector<std::string> out;
    for (const auto& e : shell.emitted()) {
      if (e.event == "agent") {
        EXPECT_EQ(e.payload["source"], "api");
        out.push_back("agent:" + e.payload["event"].get<std::string>());
      } else if (e.event == "inflight") {
        out.push_back("inflight:" + std::to_string(e.payload.get<uint64_t>()));
      }
    }
    return {out, pause};
  }

  // The targets keep their query string, so they show which cursor each request carried.
  static std::vector<std::string> targets(const FakeService& f) {
    std::vector<std::string> out;
    for (const auto& r : f.requests_to("/api/user/helper/activity")) out.push_back(r.target);
    return out;
  }

  // Members are destroyed in reverse order: the poller goes first, then the cache, the app and the
  // shell it was built on.
  test::TempDir home;
  test::ScopedTestClock time;
  FakeService site, other;
  test::BrowserShell shell;
  std::unique_ptr<App> app;
  AddressCache cache;
  std::unique_ptr<ActivityPoller> poller;
  std::string login;
  int port = 0;
};

TEST_F(ActivityFeed, EveryAddressIsAskedWithItsOwnCursorAndTheSumIsSent) {
  // One item here and two on `other`, so that the cursors of the two services differ later on.
  site.add_activity({{"phase", "start"}, {"request_id", "r1"}, {"model", "glm-4.6"}});
  site.set_inflight(1);
  other.add_activity({{"phase", "end"}, {"request_id", "r0"}});
  other.add_activity({{"phase", "start"}, {"request_id", "r2"}});
  other.set_inflight(2);
  listen();

  auto [events, pause] = cycle();
  EXPECT_EQ(events,
            (std::vector<std::string>{"agent:start", "agent:end", "agent:start", "inflight:3"}));
  EXPECT_EQ(pause, 3);
  // Over TLS to the API host name, with the login as bearer.
  auto first = site.requests_to("/api/user/helper/activity");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].target, "/api/user/helper/activity");
  // The connection goes to a fixed IP address, yet the request must still name the API host.
  EXPECT_EQ(first[0].header("Host"), std::string(kHost) + ":" + std::to_string(port));
  EXPECT_EQ(first[0].header("Authorization"), "Bearer " + login);
  EXPECT_EQ(first[0].local_address, "127.0.0.2");

  site.set_inflight(0);
  other.set_inflight(0);
  time.clock.advance(std::chrono::seconds(3));
  std::tie(events, pause) = cycle();
  // Without new items only the count is sent, and a count of 0 is sent too, since both addresses
  // answered.
  EXPECT_EQ(events, std::vector<std::string>{"inflight:0"});
  EXPECT_EQ(pause, 3);  // items came 3 s ago
  // Each cursor follows its own service: after=1 behind one item here, after=2 behind two on
  // `other`. A shared cursor would skip or repeat items.
  EXPECT_EQ(targets(site), (std::vector<std::string>{"/api/user/helper/activity",
                                                     "/api/user/helper/activity?after=1"}));
  EXPECT_EQ(targets(other), (std::vector<std::string>{"/api/user/helper/activity",
                                                      "/api/user/helper/activity?after=2"}));

  // The resolver is asked once per 60 s, whatever the cycles do meanwhile.
  time.clock.advance(std::chrono::seconds(50));
  // The clock is now 3 + 50 = 53 s past the lookup, so the stored addresses still serve. The next
  // step makes it 63 s, and the resolver is asked again.
  cycle();
  EXPECT_EQ(site.requests_to("/resolve").size(), 1u);
  time.clock.advance(std::chrono::seconds(10));
  cycle();
  EXPECT_EQ(site.requests_to("/resolve").size(), 2u);
  // type=1 asks for A records, that is IPv4 addresses.
  EXPECT_EQ(site.requests_to("/resolve")[0].target,
            std::string("/resolve?name=") + kHost + "&type=1");
}

// The same through tools/dure-poller, the runner for checking a service by hand: its settings
// and the stored login from the environment, the events as JSON lines.
TEST_F(ActivityFeed, TheRunnerPrintsEachCyclesEventsInAddressOrder) {
  site.add_activity({{"phase", "start"}, {"request_id", "r1"}});
  site.set_inflight(1);
  other.add_activity({{"phase", "end"}, {"request_id", "r0"}, {"status", 429}});
  other.set_inflight(2);
  listen();
  // The runner is another process and cannot see `app->session`, so the login is written to the
  // file store it reads. The change is made on a copy to leave the app's own settings alone.
  Settings stored = app->settings;
  stored.login_store = "file";
  ASSERT_TRUE(store_login(stored, login).ok());

  ProcessSpec spec;
  spec.argv = {DURE_POLLER, "--cycles", "2"};
  spec.env = {{"HOME", home.path().string()},
              {"XDG_DATA_HOME", app->settings.data_home.string()},
              {"DURE_LOGIN_STORE", "file"},
              {"DURE_WEBSITE_ORIGIN", site.origin()},
              {"DURE_API_BASE", app->settings.api_base.openai()},
              {"DURE_DOH_RESOLVER", site.origin()},
              {"DURE_CA_FILE", certificates().ca()}};
  // The test clock does not reach into the child process, so the limit has to leave room for
  // pauses in real time.
  spec.timeout = std::chrono::seconds(60);
  ProcessResult run = run_process(spec);
  ASSERT_TRUE(run.success()) << run.err;
  std::vector<std::string> lines;
  // Takes one line at a time from `at` to the next newline. Text after the last newline is not a
  // finished line and is left out.
  for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    Json j = Json::parse(run.out.substr(at, end - at));
    if (j.contains("pause")) {
      lines.push_back("pause:" + std::to_string(j["pause"].get<int>()));
    } else if (j["event"] == "agent") {
      lines.push_back("agent:" + j["payload"]["source"].get<std::string>() + ":" +
                      j["payload"]["request"].get<std::string>());
    } else {
      lines.push_back(j["event"].get<std::string>() + ":" + to_json_text(j["payload"]));
    }
  }
  // The first cycle gives both items and the sum. The second has no new items but repeats the sum,
  // as both services still report their requests.
  EXPECT_EQ(lines, (std::vector<std::string>{"agent:api:r1", "agent:api:r0", "inflight:3",
                                             "pause:3", "inflight:3", "pause:3"}));
  EXPECT_EQ(targets(site), (std::vector<std::string>{"/api/user/helper/activity",
                                                     "/api/user/helper/activity?after=1"}));
  EXPECT_EQ(targets(other), (std::vector<std::string>{"/api/user/helper/activity",
                                                      "/api/user/helper/activity?after=1"}));
  EXPECT_EQ(site.requests_to("/resolve").size(), 1u);
}

TEST_F(ActivityFeed, AServiceBehindManyAddressesHasTheRequestsOfEachCounted) {
  // Fifteen addresses, the second fake the last of them; nothing listens on the others.
  std::vector<std::string> named;
  // 2 to 16 makes fifteen addresses, thirteen of which have no listener.
  for (int i = 2; i <= 16; ++i) named.push_back("127.0.0." + std::to_string(i));
  site.set_doh(kHost, named);
  site.set_inflight(1);
  other.set_inflight(2);
  listen(kHost, "127.0.0.16");
  auto [events, pause] = cycle();
  // The addresses that refuse the connection add nothing, but they must not keep the sum 1 + 2
  // from being sent.
  EXPECT_EQ(events, std::vector<std::string>{"inflight:3"});
  EXPECT_EQ(other.requests_to("/api/user/helper/activity").size(), 1u);
}

TEST_F(ActivityFeed, AResolverNamingThousandsOfAddressesGetsSixteenFetchesAndNoLastingClients) {
  // 2,000 addresses; after sorting, the two fakes and fourteen loopback addresses where nothing
  // listens come first.
  std::vector<std::string> named = {"127.0.0.3", "127.0.0.2"};
  for (int i = 0; i < 1998; ++i)
    named.push_back("127.0." + std::to_string(8 + i / 256) + "." + std::to_string(i % 256));
  site.set_doh(kHost, named);
  site.set_inflight(1);
  other.set_inflight(2);
  listen();
  // The counter covers the whole process, earlier tests included, so only differences from here
  // mean anything.
  uint64_t built = pinned_clients_built();
  auto [events, pause] = cycle();
  EXPECT_EQ(events, std::vector<std::string>{"inflight:3"});
  EXPECT_EQ(pinned_clients_built() - built, 16u);
  EXPECT_EQ(site.requests_to("/api/user/helper/activity").size(), 1u);
  EXPECT_EQ(other.requests_to("/api/user/helper/activity").size(), 1u);

  // The next lookup names 1,000 other addresses: the clients of the first ones are gone.
  named.clear();
  for (int i = 0; i < 1000; ++i)
    named.push_back("127.0." + std::to_string(40 + i / 256) + "." + std::to_string(i % 256));
  site.set_doh(kHost, named);
  // Sixty seconds is enough for the stored lookup to run out, so the next cycle sees the new list.
  time.clock.advance(std::chrono::seconds(60));
  cycle();
  EXPECT_EQ(site.requests_to("/resolve").size(), 2u);
  // Sixteen more were built for the new addresses, but only sixteen are kept: a changing list must
  // not pile up clients.
  EXPECT_EQ(pinned_clients_built() - built, 32u);
  EXPECT_EQ(pinned_clients_kept(), 16u);
}

TEST_F(ActivityFeed, AnAddressWhoseCertificateNamesAnotherHostNeverSeesTheLogin) {
  site.add_activity({{"phase", "start"}, {"request_id", "r1"}});
  site.set_inflight(1);
  other.add_activity({{"phase", "start"}, {"request_id", "stolen"}});
  other.set_inflight(5);
  // The certificate comes from the accepted CA and is wrong only in its name, so nothing but the
  // host name check can turn this address away.
  listen("other.brastonvik.test");

  auto [events, pause] = cycle();
  // Neither the item nor the count of 5 from the refused address may appear.
  EXPECT_EQ(events, (std::vector<std::string>{"agent:start", "inflight:1"}));
  EXPECT_EQ(pause, 3);
  EXPECT_EQ(site.requests_to("/api/user/helper/activity").size(), 1u);
  // Looks at every request `other` received, whatever its path, as the login must not leak through
  // another one either.
  for (const auto& r : other.requests()) {
    EXPECT_EQ(r.header("Authorization").find(login), std::string::npos) << r.target;
  }
  EXPECT_TRUE(other.requests_to("/api/user/helper/activity").empty());
}

TEST_F(ActivityFeed, TheLookupGoesThroughTheProxyAndTheFetchesNever) {
  FakeService proxy;
  ASSERT_GT(proxy.start(), 0);
  // The proxy answers the resolver's question itself, so only it can have been asked.
  proxy.script(site.origin() + "/resolve",
               Scripted::json(200, Json::parse(R"({"Answer":[{"type":1,"data":"127.0.0.2"},
                                                             {"type":1,"data":"127.0.0.3"}]})")));
  // The proxy is a third fake on plain HTTP. Through a proxy a request carries the whole URL as
  // its target, which is why the script above is keyed by the full address.
  std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("HTTPS_PROXY", address.c_str(), 1);
  // A shared client built earlier would not know of the proxy, so it is dropped after the variable
  // is set and before the lookup needs one.
  drop_shared_agent();
  site.set_inflight(1);
  other.set_inflight(1);
  listen();

  auto [events, pause] = cycle();
  EXPECT_EQ(events, std::vector<std::string>{"inflight:2"});
  // Exactly one request, the lookup: a fetch through the proxy would show up here as a second.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, site.origin() + "/resolve?name=" + kHost + "&type=1");
  EXPECT_TRUE(site.requests_to("/resolve").empty());
  EXPECT_EQ(site.requests_to("/api/user/helper/activity").size(), 1u);
  EXPECT_EQ(other.requests_to("/api/user/helper/activity").size(), 1u);
  proxy.stop();
}

TEST_F(ActivityFeed, AServiceWithoutTheFeedPausesTenMinutes) {
  // Both addresses answer 404, so none of them has the feed, even though the body is valid JSON.
  site.script("/api/user/helper/activity", Scripted::json(404, Json{{"success", true}}));
  other.script("/api/user/helper/activity", Scripted::json(404, Json{{"success", true}}));
  listen();
  auto [events, pause] = cycle();
  // No answer, so nothing is known of the requests in flight: no "inflight" at all.
  EXPECT_EQ(events, std::vector<std::string>{});
  EXPECT_EQ(pause, 600);
}

// ---- one fetch ----

TEST_F(ActivityFeed, OneFetchReadsCursorItemsAndCountAsTheServiceGivesThem) {
  listen();
  // `after` is the cursor held before the answer. A missing or negative "seq" keeps it, so 41
  // stays 41, and without a cursor it becomes 0. Entries of an "items" array are counted whatever
  // their type, while an object in its place counts as none. A negative or fractional "inflight"
  // becomes 0.
  struct Case {
    const char* data;
    std::optional<uint64_t> after;
    size_t items;
    uint64_t seq, inflight;
  } cases[] = {
      {R"({"items":[1,{"a":2}],"seq":9,"inflight":3})", std::nullopt, 2, 9, 3},
      {R"({})", std::nullopt, 0, 0, 0},
      {R"({"items":{"a":1},"inflight":-2})", 41, 0, 41, 0},
      {R"({"items":[],"seq":-1,"inflight":1.5})", 41, 0, 41, 0},
      {R"(null)", 7, 0, 7, 0},
  };
  for (const auto& c : cases) {
    ActivityAnswer page = activity_answer(Json::parse(c.data), c.after);
    EXPECT_EQ(page.items.size(), c.items) << c.data;
    EXPECT_EQ(page.seq, c.seq) << c.data;
    EXPECT_EQ(page.inflight, c.inflight) << c.data;
  }

  const SocketAddress two = SocketAddress::v4({127, 0, 0, 2}, static_cast<uint16_t>(port));
  // A feed answer beyond its limit is not read, however valid it is.
  Json flood = Json::array();
  while (flood.size() < 200000) flood.push_back(Json{{"phase", "start"}});
  // 200,000 entries of some 18 bytes make about 3.6 MB. The answer is scripted twice, once for the
  // fetch to a given address and once for the one through the website, as the limit holds for
  // both.
  site.script("/api/user/helper/activity",
              Scripted::json(200, {{"success", true}, {"data", {{"items", flood}}}}, 2));
  EXPECT_EQ(fetch_activity(app->settings, login, 41, two).error(),
            "Brastonvik 返回了看不懂的内容（200）");
  EXPECT_EQ(fetch_activity(app->settings, login, 41, std::nullopt).error(),
            "Brastonvik 返回了看不懂的内容（200）");
  site.script("/api/user/helper/activity", Scripted::html(404, "<p>gone</p>", 1));
  EXPECT_EQ(fetch_activity(app->settings, login, 41, two).error(), "NOT_DEPLOYED");
  // Only one refusal is queued, so a repeat would succeed. EXPIRED shows that a single fetch does
  // not retry by itself.
  site.unauthorized_for_next("/api/user/helper/activity", 1);
  EXPECT_EQ(fetch_activity(app->settings, login, std::nullopt, two).error(), EXPIRED);
  // Without an address: the website, through the shared client.
  auto plain = fetch_activity(app->settings, login, 5, std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(site.requests_to("/api/user/helper/activity").back().local_address, "127.0.0.1");
  EXPECT_EQ(site.requests_to("/api/user/helper/activity").back().target,
            "/api/user/helper/activity?after=5");
}

TEST_F(ActivityFeed, APinnedClientLivesWhileUsedWithinSixtySecondsAndTakesNoProxy) {
  listen();
  FakeService proxy;
  ASSERT_GT(proxy.start(), 0);
  std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("HTTPS_PROXY", address.c_str(), 1);
  // Makes the shared client pick up the proxy, so that the last fetch below can show the
  // difference.
  drop_shared_agent();

  const SocketAddress two = SocketAddress::v4({127, 0, 0, 2}, static_cast<uint16_t>(port));
  uint64_t built = pinned_clients_built();
  ASSERT_TRUE(fetch_activity(app->settings, login, std::nullopt, two).ok());
  EXPECT_EQ(pinned_clients_built(), built + 1);
  // 30 s after its last use the client is reused, so the count stays the same.
  time.clock.advance(std::chrono::seconds(30));
  ASSERT_TRUE(fetch_activity(app->settings, login, std::nullopt, two).ok());
  EXPECT_EQ(pinned_clients_built(), built + 1);
  // A gap of exactly 60 s is already too long, and a second client is built.
  time.clock.advance(std::chrono::seconds(60));
  ASSERT_TRUE(fetch_activity(app->settings, login, std::nullopt, two).ok());
  EXPECT_EQ(pinned_clients_built(), built + 2);
  // Three fetches to the pinned address went past a proxy that the environment names.
  EXPECT_TRUE(proxy.requests().empty());

  // The unpinned fetch takes the proxy of the environment.
  fetch_activity(app->settings, login, std::nullopt, std::nullopt);
  // The result of the fetch is ignored because the proxy has no answer scripted for it; what
  // counts is that the request arrived there.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, site.origin() + "/api/user/helper/activity");
  proxy.stop();
}

}  // namespace
}  // namespace dure
