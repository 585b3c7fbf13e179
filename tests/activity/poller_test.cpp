// The activity poller's cycle with every part injected: the session, the resolver, the fetcher, the
// emitters and the clock. Each scenario is a list of cycles with what the fakes answer and what the
// poller must do.
#include "activity/poller.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace dure {
namespace {

using Target = ActivityPoller::Target;
using std::chrono::seconds;

// Both clocks run on one counter, so wall time and steady time always move by the same amount.
// sleep_for only moves the counter, so waiting costs the test no real time.
class ManualClock : public Clock {
 public:
  int64_t unix_millis() override { return 1700000000000 + ms_; }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(5000000 + ms_));
  }
  void sleep_for(std::chrono::milliseconds d) override { ms_ += d.count(); }
  void advance(std::chrono::milliseconds d) { ms_ += d.count(); }

 private:
  int64_t ms_ = 0;
};

// A Target holds one of these addresses, or nothing for the fetch through the shared client.
const SocketAddress A = SocketAddress::v4({10, 0, 0, 1}, 443);
const SocketAddress B = SocketAddress::v4({10, 0, 0, 2}, 443);
const SocketAddress C = SocketAddress::v4({10, 0, 0, 3}, 443);

// Takes the items last, unlike ActivityAnswer, because most answers have none. The seq is what the
// next fetch from the same target must send as `after`: page(5, 0) from A is followed by a fetch
// of {A, 5}.
ActivityAnswer page(uint64_t seq, uint64_t inflight, std::vector<Json> items = {}) {
  return ActivityAnswer{std::move(items), seq, inflight};
}

// What one cycle meets and what it must do.
struct Cycle {
  // The defaults describe a logged-in cycle with one address, so a row names only what differs.
  // Designated initializers must follow the order of the fields here, so moving a field breaks the
  // rows that name it.
  std::optional<std::string> token = "bvt_one";
  std::vector<SocketAddress> addresses = {A};
  // A target left out is a plain failure, different from an answer with no items: it must not move
  // the cursor of that target.
  std::map<Target, Result<ActivityAnswer>> answers;  // missing: fails with "boom"
  int64_t wait_before_ms = 0;                        // clock moves before the cycle
  // Expected:
  std::vector<std::pair<Target, std::optional<uint64_t>>> fetched;  // target, after
  // Compared in order and with repeats, unlike the fetches, which are sorted first.
  std::vector<std::string> events;       // the "agent" events' `event` field, in order
  std::optional<uint64_t> inflight = 0;  // none: no "inflight" event at all
  int pause = 0;
};

// The cycles of a scenario run on one poller and one clock, so cursors, the token and the time of
// the last items carry over from one to the next.
struct Scenario {
  const char* name;
  std::vector<Cycle> cycles;
};

Result<ActivityAnswer> fail(const char* text) { return Result<ActivityAnswer>::fail(text); }

// Builds a poller on fakes that answer from the current cycle and log what they are asked, then
// compares the logs and the pause after each cycle.
void run(const Scenario& s) {
  SCOPED_TRACE(s.name);
  ManualClock clock;
  // The fakes read the cycle through this pointer, so it must be set before poller.cycle().
  // Switching it changes what they answer without rebuilding the poller, which would lose its
  // cursors.
  const Cycle* now = nullptr;
  std::mutex mu;
  std::vector<std::pair<Target, std::optional<uint64_t>>> fetched;
  std::vector<AgentEvent> agents;
  std::vector<uint64_t> inflights;
  PollerParts parts;
  parts.clock = &clock;
  parts.session = [&] { return now->token; };
  parts.resolve = [&] { return now->addresses; };
  // Fetches for several addresses can run on different threads, so the log is written under the
  // lock. The two emitter fakes take no lock and therefore must not be called at the same time.
  parts.fetch = [&](const std::string&, std::optional<uint64_t> after, const Target& target) {
    std::lock_guard<std::mutex> l(mu);
    fetched.emplace_back(target, after);
    auto it = now->answers.find(target);
    return it == now->answers.end() ? fail("boom") : it->second;
  };
  parts.emit_agent = [&](const AgentEvent& e) { agents.push_back(e); };
  parts.emit_inflight = [&](uint64_t n) { inflights.push_back(n); };
  ActivityPoller poller(std::move(parts));
  for (size_t i = 0; i < s.cycles.size(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i + 1));
    now = &s.cycles[i];
    // Moved before the cycle runs, so wait_before_ms is the time since the previous cycle; the
    // clock stands still during the cycle itself.
    clock.advance(std::chrono::milliseconds(now->wait_before_ms));
    // Only the logs are emptied; each cycle is judged by its own calls while the poller keeps its
    // state.
    fetched.clear();
    agents.clear();
    inflights.clear();
    seconds pause = poller.cycle();
    std::sort(fetched.begin(), fetched.end());  // threads finish in any order
    // A copy, because the scenario is const and the expected list needs the same sorting as the
    // log.
    auto want = now->fetched;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fetched, want);
    std::vector<std::string> names;
    for (const auto& e : agents) {
      EXPECT_EQ(e.source, "api");
      names.push_back(e.event);
    }
    EXPECT_EQ(names, now->events);
    // Compares the whole list, so two inflight events in one cycle fail as well, and an empty
    // expectation means that none may be sent.
    EXPECT_EQ(inflights,
              now->inflight ? std::vector<uint64_t>{*now->inflight} : std::vector<uint64_t>{});
    EXPECT_EQ(pause, seconds(now->pause));
  }
}

TEST(ActivityPoller, Cycles) {
  // The pause is 3 s with requests in flight or items less than 120 s old, 10 s when idle or
  // logged out, 30 s when every fetch fails, and 600 s when the first address fails with
  // NOT_DEPLOYED. One answer is enough for a cycle not to count as failed. Inflight counts are
  // added up over the addresses: 1 from A and 1 from B give 2. In the items scenario the clock
  // moves 119999 ms and then 1 ms, so the last two successful cycles stand just before and exactly
  // at the 120 s limit.
  const std::vector<Scenario> scenarios = {
      {"logged out: inflight 0 and 10 s, nothing asked",
       {{.token = std::nullopt, .fetched = {}, .inflight = 0, .pause = 10}}},
      {"the first address answers inflight 2, the second fails and keeps its cursor",
       {{.addresses = {A, B},
         .answers = {{A, page(5, 0)}, {B, page(7, 0)}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .pause = 10},
        {.addresses = {A, B},
         .answers = {{A, page(6, 2)}},
         .fetched = {{A, 5}, {B, 7}},
         .inflight = 2,
         .pause = 3},
        {.addresses = {A, B},
         .answers = {{A, page(6, 0)}, {B, page(8, 0)}},
         .fetched = {{A, 6}, {B, 7}},
         .pause = 10}}},
      // A cycle without one answer knows nothing of what is in flight: it says nothing, so a
      // short network failure does not turn "working" into idle.
      {"every fetch fails, the first with NOT_DEPLOYED: 600 s, no inflight",
       {{.addresses = {A, B},
         .answers = {{A, fail("NOT_DEPLOYED")}, {B, fail("登录过期了，请重新登录")}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .inflight = std::nullopt,
         .pause = 600}}},
      {"another text first, NOT_DEPLOYED second: 30 s, no inflight",
       {{.addresses = {A, B},
         .answers = {{A, fail("登录过期了，请重新登录")}, {B, fail("NOT_DEPLOYED")}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .inflight = std::nullopt,
         .pause = 30}}},
      {"requests in flight, then a cycle where one address refuses and the other answers 404",
       {{.addresses = {A, B},
         .answers = {{A, page(5, 3)}, {B, page(7, 0)}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .inflight = 3,
         .pause = 3},
        {.addresses = {A, B},
         .answers = {{A, fail("连不上 Brastonvik")}, {B, fail("Brastonvik 返回了 404")}},
         .fetched = {{A, 5}, {B, 7}},
         .inflight = std::nullopt,
         .pause = 30}}},
      {"addresses [A, B] then [B, C]: B keeps its cursor, C has none, A's is gone",
       {{.addresses = {A, B},
         .answers = {{A, page(3, 0)}, {B, page(4, 0)}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .pause = 10},
        {.addresses = {B, C},
         .answers = {{B, page(9, 0)}, {C, page(1, 0)}},
         .fetched = {{B, 4}, {C, std::nullopt}},
         .pause = 10},
        {.addresses = {A, B},
         .answers = {{A, page(3, 0)}, {B, page(9, 0)}},
         .fetched = {{A, std::nullopt}, {B, 9}},
         .pause = 10}}},
      {"no address: one fetch through the shared client, with a cursor of its own",
       {{.addresses = {},
         .answers = {{std::nullopt, page(12, 0)}},
         .fetched = {{std::nullopt, std::nullopt}},
         .pause = 10},
        {.addresses = {},
         .answers = {{std::nullopt, page(12, 0)}},
         .fetched = {{std::nullopt, 12}},
         .pause = 10},
        {.addresses = {A},
         .answers = {{A, page(2, 0)}},
         .fetched = {{A, std::nullopt}},
         .pause = 10}}},
      {"a changed token starts without cursors",
       {{.answers = {{A, page(5, 0)}}, .fetched = {{A, std::nullopt}}, .pause = 10},
        {.token = "bvt_two",
         .answers = {{A, page(6, 0)}},
         .fetched = {{A, std::nullopt}},
         .pause = 10},
        {.token = "bvt_two", .answers = {{A, page(6, 0)}}, .fetched = {{A, 6}}, .pause = 10},
        {.token = std::nullopt, .fetched = {}, .pause = 10},
        {.token = "bvt_two",
         .answers = {{A, page(6, 0)}},
         .fetched = {{A, std::nullopt}},
         .pause = 10}}},
      {"items: 3 s while the last ones came less than 120 s ago, then 10 s",
       {{.answers = {{A, page(1, 0)}}, .fetched = {{A, std::nullopt}}, .pause = 10},
        {.answers = {{A, page(3, 0, {Json{{"phase", "start"}}, Json{{"phase", "end"}}})}},
         .fetched = {{A, 1}},
         .events = {"start", "end"},
         .pause = 3},
        {.answers = {{A, page(3, 0)}}, .wait_before_ms = 119999, .fetched = {{A, 3}}, .pause = 3},
        {.answers = {{A, page(3, 0)}}, .wait_before_ms = 1, .fetched = {{A, 3}}, .pause = 10},
        // Failures count only for the pause; the last activity time stays.
        {.answers = {}, .fetched = {{A, 3}}, .inflight = std::nullopt, .pause = 30}}},
      {"every address's items, in address order, none dropped when two report the same",
       {{.addresses = {A, B},
         .answers = {{A, page(2, 1, {Json{{"phase", "a1"}}, Json{{"phase", "a2"}}})},
                     {B, page(2, 1, {Json{{"phase", "a1"}}})}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .events = {"a1", "a2", "a1"},
         .inflight = 2,
         .pause = 3}}},
  };
  // A cursor lasts only while its address is in the list and the token stays the same. Logging out
  // drops it too: the same token after a logout starts with no `after`.
  for (const auto& s : scenarios) run(s);
}

TEST(ActivityPoller, AFloodOfItemsGivesTheNewestFiveHundredEvents) {
  // The items carry no time, so "newest" can only mean last in the joined list, with all of A's
  // items before B's.
  std::vector<Json> flood_a, flood_b;
  for (int i = 0; i < 100000; ++i) flood_a.push_back(Json{{"phase", "a" + std::to_string(i)}});
  for (int i = 0; i < 300; ++i) flood_b.push_back(Json{{"phase", "b" + std::to_string(i)}});
  std::vector<std::string> newest;
  // Of 100,300 items the first 99,800 are dropped. That leaves a99800 to a99999, which are 200,
  // and all 300 of B's.
  for (int i = 99800; i < 100000; ++i) newest.push_back("a" + std::to_string(i));
  for (int i = 0; i < 300; ++i) newest.push_back("b" + std::to_string(i));
  // The cursors still advance past the dropped items, since seq comes from the answer; the pause
  // is 3 s because items came.
  run({"two addresses with 100,300 items",
       {{.addresses = {A, B},
         .answers = {{A, page(100000, 0, flood_a)}, {B, page(300, 0, flood_b)}},
         .fetched = {{A, std::nullopt}, {B, std::nullopt}},
         .events = newest,
         .pause = 3}}});
}

TEST(ActivityPoller, FeedItemsBecomeApiEvents) {
  // Differs from the times in the items in its last three digits, so it shows whether a result
  // took the item's time or fell back to this one.
  const int64_t now = 1700000000123;
  // A field of the wrong kind is dropped without losing the event: a status of 404.5, 70000 or -1
  // vanishes, while the error beside -1 stays. Empty strings are dropped too, except the phase,
  // which becomes an empty event name. A time of 0 is kept; -5 and the floating 1.7e12 give way to
  // `now`.
  struct Case {
    const char* item;
    const char* json;  // agent_event_json of the result
  } cases[] = {
      {R"("just text")", R"({"source":"api","client":"api","event":"","at":1700000000123})"},
      {R"({"phase":"start","model":"glm-4.6","request_id":"r1","at":1700000000000,"seq":4})",
       R"({"source":"api","client":"api","event":"start","model":"glm-4.6","request":"r1","at":1700000000000})"},
      {R"({"phase":"","model":"","error":"","request_id":"","status":404.5,"at":1.7e12})",
       R"({"source":"api","client":"api","event":"","at":1700000000123})"},
      {R"({"phase":"end","status":70000,"at":-5})",
       R"({"source":"api","client":"api","event":"end","at":1700000000123})"},
      {R"({"phase":"end","status":-1,"error":"Too Many Requests"})",
       R"({"source":"api","client":"api","event":"end","error":"Too Many Requests","at":1700000000123})"},
      {R"({"phase":"end","status":429,"error":"Too Many Requests","at":0})",
       R"({"source":"api","client":"api","event":"end","status":429,"error":"Too Many Requests","at":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_event_json(build_api_event(Json::parse(c.item), now)), Json::parse(c.json))
        << c.item;
  }
}

// ---- resolution ----

TEST(ApiAddresses, DnsOverHttpsAnswersAreReadStrictly) {
  // The port is not in the DNS answer. 8443 shows that it comes from the argument and not from a
  // fixed 443.
  auto v4 = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return SocketAddress::v4({a, b, c, d}, 8443);
  };
  struct Case {
    const char* body;
    std::vector<SocketAddress> want;
  } cases[] = {
      {R"({"Answer":[{"type":5,"data":"edge.example."},{"type":1,"data":"1.2.3.4"},
                     {"type":1,"data":"1.2.3.4"}]})",
       {v4(1, 2, 3, 4), v4(1, 2, 3, 4)}},
      {R"({"Answer":[{"type":1,"data":"1.2.3.04"},{"type":1,"data":"2001:db8::1"},
                     {"type":1.0,"data":"5.6.7.8"},{"type":"1","data":"5.6.7.8"},
                     {"type":1,"data":"256.1.1.1"},{"type":1,"data":"1.2.3"},
                     {"type":1,"data":" 1.2.3.4"},{"type":1,"data":7},"1.2.3.4",
                     {"type":1,"data":"0.10.200.255"}]})",
       {v4(0, 10, 200, 255)}},
      {R"({"Status":0})", {}},
      {R"({"Answer":{"type":1,"data":"1.2.3.4"}})", {}},
      {R"([{"type":1,"data":"1.2.3.4"}])", {}},
      {"<html>", {}},
  };
  // A body of the wrong shape gives an empty list and not an error, so the caller can go on to the
  // system resolver.
  for (const auto& c : cases) EXPECT_EQ(read_doh_answer(c.body, 8443), c.want) << c.body;
}

// Fills the address from its end, as in the short written form: v6({1}) sets only the last byte
// and is ::1.
SocketAddress v6(std::initializer_list<uint8_t> tail) {
  SocketAddress a;
  a.v6 = true;
  std::copy(tail.begin(), tail.end(), a.bytes.end() - tail.size());
  a.port = 443;
  return a;
}

TEST(ApiAddresses, LookupOrderFallbackFilterAndCache) {
  ManualClock clock;
  int doh_calls = 0, system_calls = 0;
  std::optional<std::string> doh_body;
  std::vector<SocketAddress> system_answer;
  // Both resolvers read the variables above by reference, so a block changes the next answer by
  // assigning to them, and the counters tell which resolver was asked.
  AddressLookup lookup{.doh =
                           [&] {
                             ++doh_calls;
                             return doh_body;
                           },
                       .system =
                           [&] {
                             ++system_calls;
                             return system_answer;
                           },
                       .port = 443};
  auto q = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return SocketAddress::v4({a, b, c, d}, 443);
  };

  // One type-5 record and two equal type-1 records: one address; the system is not asked.
  {
    // Each block has a cache of its own; a list kept from the block before would hide the new
    // answers, because the clock hardly moves.
    AddressCache cache;
    doh_body = R"({"Answer":[{"type":5,"data":"x."},{"type":1,"data":"9.9.9.9"},
                             {"type":1,"data":"9.9.9.9"}]})";
    EXPECT_EQ(cache.resolve(clock, lookup), std::vector<SocketAddress>{q(9, 9, 9, 9)});
    EXPECT_EQ(system_calls, 0);
  }
  // An answer that is no object: the system resolver, without its fake-IP range, IPv4 first.
  {
    AddressCache cache;
    doh_body = "[1]";
    system_answer = {v6({1}), q(198, 18, 0, 7), q(198, 20, 0, 1), q(198, 19, 255, 1),
                     q(198, 17, 0, 1)};
    EXPECT_EQ(cache.resolve(clock, lookup),
              (std::vector<SocketAddress>{q(198, 17, 0, 1), q(198, 20, 0, 1), v6({1})}));
    EXPECT_EQ(system_calls, 1);
  }
  // Nothing usable anywhere: the empty list is kept for 60 s like any other.
  {
    AddressCache cache;
    doh_calls = system_calls = 0;
    doh_body = std::nullopt;
    // The system resolver does answer, but only with addresses the filter removes, so the result
    // is as empty as with no answer.
    system_answer = {q(198, 18, 0, 7), q(198, 19, 255, 1)};
    EXPECT_TRUE(cache.resolve(clock, lookup).empty());
    clock.advance(std::chrono::milliseconds(59999));
    EXPECT_TRUE(cache.resolve(clock, lookup).empty());
    // Still one call after 59999 ms: an empty list is kept too, so a network without usable
    // answers is not asked again on each cycle.
    EXPECT_EQ(doh_calls, 1);
    EXPECT_EQ(system_calls, 1);
    // Completes the 60000 ms, at which point the kept list is no longer used and the new answer
    // set below is fetched.
    clock.advance(std::chrono::milliseconds(1));
    doh_body = R"({"Answer":[{"type":1,"data":"8.8.4.4"}]})";
    EXPECT_EQ(cache.resolve(clock, lookup), std::vector<SocketAddress>{q(8, 8, 4, 4)});
    EXPECT_EQ(doh_calls, 2);
  }
  // Thousands of records, from either resolver: the first sixteen after sorting.
  {
    std::string records;
    system_answer.clear();
    for (int i = 2000; i > 0; --i) {
      records += std::string(records.empty() ? "" : ",") + R"({"type":1,"data":"10.0.)" +
                 std::to_string(i / 256) + "." + std::to_string(i % 256) + "\"}";
      // 10.1 here against 10.0 in the DNS-over-HTTPS records, so the result shows which resolver
      // it came from.
      system_answer.push_back(
          q(10, 1, static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i % 256)));
    }
    auto first_sixteen = [&](uint8_t b) {
      std::vector<SocketAddress> out;
      for (uint8_t d = 1; d <= 16; ++d) out.push_back(q(10, b, 0, d));
      return out;
    };
    // Two caches are needed: the clock does not move between the two calls, so a shared one would
    // give the first list again.
    AddressCache from_doh, from_system;
    doh_body = R"({"Answer":[)" + records + "]}";
    EXPECT_EQ(from_doh.resolve(clock, lookup), first_sixteen(0));
    doh_body = std::nullopt;
    EXPECT_EQ(from_system.resolve(clock, lookup), first_sixteen(1));
  }
}

}  // namespace
}  // namespace dure
