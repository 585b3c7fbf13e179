/*
 * Finds the API host's addresses, polls each one for new activity and passes the results to the
 * app. A cycle takes the login token, gets a target list from the address cache, fetches from all
 * targets in parallel, then merges the answers on the calling thread and works out the pause
 * before the next cycle. A cursor per target carries the sequence number from one cycle to the
 * next, so a fetch can ask for what came after it. The cycle reaches the app only through
 * replaceable function parts, which are wired to the real session, network and events at the end.
 */
#include "activity/poller.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>

#include "account/api.h"
#include "account/session.h"

namespace dure {

namespace {

// A dotted quad of four numbers 0 to 255, none with a leading zero.
std::optional<std::array<uint8_t, 4>> dotted_quad(std::string_view text) {
  std::array<uint8_t, 4> quad{};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    size_t len = pos - start;
    // "0" passes, while "01" and "1234" fail. At most three digits get through, so the conversion
    // below cannot overflow.
    if (len == 0 || len > 3 || (len > 1 && text[start] == '0')) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data() + start, text.data() + pos, value);
    if (value > 255) return std::nullopt;
    quad[i] = static_cast<uint8_t>(value);
  }
  // Text left after the fourth number, as in "1.2.3.4.", rejects the whole string.
  if (pos != text.size()) return std::nullopt;
  return quad;
}

}  // namespace

std::vector<SocketAddress> read_doh_answer(std::string_view body, uint16_t port) {
  std::vector<SocketAddress> out;
  Result<Json> value = read_outside_json(body);
  if (!value || !value->is_object()) return out;
  auto answer = value->find("Answer");
  if (answer == value->end() || !answer->is_array()) return out;
  for (const Json& record : *answer) {
    if (!record.is_object()) continue;
    auto type = record.find("type");
    // The integer 1 only: 1.0 is a float and does not count.
    if (type == record.end() || !type->is_number_integer() || type->get<int64_t>() != 1) continue;
    auto data = record.find("data");
    if (data == record.end() || !data->is_string()) continue;
    if (auto quad = dotted_quad(data->get_ref<const std::string&>()))
      out.push_back(SocketAddress::v4(*quad, port));
  }
  return out;
}

std::vector<SocketAddress> drop_fake_ip_range(std::vector<SocketAddress> addresses) {
  // A /15 leaves the lowest bit of the second byte free, so the range covers both 198.18.x.x and
  // 198.19.x.x.
  std::erase_if(addresses, [](const SocketAddress& a) {
    return !a.v6 && a.bytes[0] == 198 && (a.bytes[1] == 18 || a.bytes[1] == 19);
  });
  return addresses;
}

std::vector<SocketAddress> AddressCache::resolve(Clock& clock, const AddressLookup& lookup) {
  // Held for the whole lookup: one lookup at a time, and the next cycle finds its result.
  std::lock_guard<std::mutex> l(mu_);
  auto now = clock.steady_now();
  // An empty list is served from the cache too, so a failed lookup is not repeated for 60 seconds.
  if (at_ && now - *at_ < std::chrono::seconds(60)) return list_;
  std::vector<SocketAddress> found;
  if (lookup.doh) {
    if (auto body = lookup.doh()) found = read_doh_answer(*body, lookup.port);
  }
  if (found.empty() && lookup.system) found = drop_fake_ip_range(lookup.system());
  // unique() only removes neighbours that are equal, so the sort must come first. It also makes
  // the cut below keep the same addresses when a resolver merely shuffles its answer, and with
  // them their cursors.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() > kMaxApiAddresses) found.resize(kMaxApiAddresses);
  list_ = std::move(found);
  // The clock is read again so that the 60 seconds count from the end of a slow lookup, not from
  // its start.
  at_ = clock.steady_now();
  return list_;
}

AddressLookup api_host_lookup(const Settings& settings) {
  AddressLookup lookup;
  std::string host = api_host(settings);
  uint16_t port = api_port(settings);
  std::string resolver = settings.doh_resolver;
  while (!resolver.empty() && resolver.back() == '/') resolver.pop_back();
  // Host and resolver are captured by value because the lambda outlives this function's locals.
  lookup.doh = [host, resolver]() -> std::optional<std::string> {
    HttpRequest req;
    req.url = resolver + "/resolve?name=" + host + "&type=1";
    // A DNS message holds at most 64 KiB; its JSON form a few times that.
    req.max_body = 256u << 10;
    HttpOutcome outcome = shared_agent().send(req);
    if (!outcome.ok()) return std::nullopt;
    return std::move(outcome.response->body);
  };
  lookup.system = [host, port] {
    std::vector<SocketAddress> out;
    addrinfo hints{};
    // Both address families are asked for. The stream hint keeps getaddrinfo from listing an
    // address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
      if (auto a = SocketAddress::from_sockaddr(p->ai_addr)) out.push_back(*a);
    }
    freeaddrinfo(res);
    return out;
  };
  lookup.port = port;
  return lookup;
}

AgentEvent build_api_event(const Json& item, int64_t now_millis) {
  AgentEvent e;
  e.source = "api";
  e.client = "api";
  // A clock before 1970 gives 0, since casting a negative value would wrap to a huge one.
  e.at = now_millis > 0 ? static_cast<uint64_t>(now_millis) : 0;
  if (!item.is_object()) return e;
  auto text = [&](const char* name) -> const std::string* {
    auto it = item.find(name);
    return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  auto nonempty = [&](const char* name) -> std::optional<std::string> {
    const std::string* s = text(name);
    if (!s || s->empty()) return std::nullopt;
    return *s;
  };
  if (const std::string* phase = text("phase")) e.event = *phase;
  e.model = nonempty("model");
  if (auto it = item.find("status"); it != item.end() && it->is_number_unsigned()) {
    uint64_t status = it->get<uint64_t>();
    // Without this bound the cast would cut 70000 down to 4464.
    if (status < 65536) e.status = static_cast<uint16_t>(status);
  }
  e.error = nonempty("error");
  e.request = nonempty("request_id");
  // The item's own time replaces the local one set above.
  if (auto it = item.find("at"); it != item.end() && it->is_number_unsigned())
    e.at = it->get<uint64_t>();
  return e;
}

std::chrono::seconds ActivityPoller::cycle() {
  using std::chrono::seconds;
  Clock& clk = parts_.clock ? *parts_.clock : clock();
  std::optional<std::string> token = parts_.session();
  if (!token) {
    // Signing out forgets the cursors and reports zero in flight, so the next sign-in starts
    // afresh.
    previous_token_.reset();
    cursors_.clear();
    parts_.emit_inflight(0);
    return seconds(10);
  }
  // Cursors belong to one login: a changed token starts without them.
  if (!previous_token_ || *previous_token_ != *token) cursors_.clear();

  std::vector<Target> targets;
  for (const auto& a : parts_.resolve()) targets.emplace_back(a);
  // With no address known, one fetch still goes out with no address given, and its cursor is kept
  // under the empty key.
  if (targets.empty()) targets.emplace_back(std::nullopt);

  struct Outcome {
    std::optional<Result<ActivityAnswer>> result;
  };
  // Sized before any thread starts, so each thread writes its own slot without a lock, and the
  // joins below make the results visible here.
  std::vector<Outcome> outcomes(targets.size());
  std::vector<std::thread> threads;
  threads.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    std::optional<uint64_t> after;
    if (auto it = cursors_.find(targets[i]); it != cursors_.end()) after = it->second;
    try {
      // The index and cursor are copied because the loop moves on. The rest is captured by
      // reference, which holds because every started thread is joined within this cycle.
      threads.emplace_back([&, i, after] {
        try {
          // An exception leaving a thread would end the process, so it becomes an empty result.
          outcomes[i].result = parts_.fetch(*token, after, targets[i]);
        } catch (...) {
          outcomes[i].result.reset();
        }
      });
    } catch (const std::exception&) {
      threads.emplace_back();  // not started: counts as a failed fetch
    }
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }

  // Built from the current targets only, so the cursor of an address that is no longer listed is
  // dropped.
  std::map<Target, uint64_t> next;
  std::vector<Json> items;
  uint64_t inflight = 0;
  bool any_success = false;
  std::optional<std::string> kept_error;
  for (size_t i = 0; i < targets.size(); ++i) {
    const auto& r = outcomes[i].result;
    if (r && r->ok()) {
      const ActivityAnswer& page = r->value();
      next[targets[i]] = page.seq;
      items.insert(items.end(), page.items.begin(), page.items.end());
      inflight += page.inflight;
      any_success = true;
    } else {
      // A failed target keeps its old cursor, and the next cycle asks again from the same place.
      if (auto it = cursors_.find(targets[i]); it != cursors_.end()) next[targets[i]] = it->second;
      if (!kept_error) kept_error = r ? r->error() : std::string();
    }
  }
  cursors_ = std::move(next);
  previous_token_ = std::move(token);
  // The newest items decide what the windows show; a flood beyond that is not passed on.
  if (items.size() > kMaxEventsPerCycle)
    items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kMaxEventsPerCycle));

  if (!items.empty()) {
    last_activity_ = clk.steady_now();
    for (const Json& item : items) parts_.emit_agent(build_api_event(item, clk.unix_millis()));
  }
  // Without one answer the cycle knows nothing of what is in flight; a zero would read as "all
  // done" to the pages and end their "working" on a passing network failure.
  if (any_success) parts_.emit_inflight(inflight);

  // The first failed target in list order decides between the two pauses.
  if (!any_success) return kept_error == kNotDeployed ? seconds(600) : seconds(30);
  if (inflight != 0) return seconds(3);
  if (!last_activity_) return seconds(10);
  auto quiet = std::chrono::duration_cast<seconds>(clk.steady_now() - *last_activity_);
  // Whole seconds are compared after truncation: 119.9 seconds of quiet still gives the short
  // pause, 120 the long one.
  return quiet.count() <= 119 ? seconds(3) : seconds(10);
}

void ActivityPoller::run() {
  Clock& clk = parts_.clock ? *parts_.clock : clock();
  while (true) clk.sleep_for(cycle());
}

// The parts hold references to the app, its settings and the cache, so all three must outlive the
// poller. The lookup is copied.
PollerParts app_poller_parts(App& app, AddressCache& cache) {
  const Settings& settings = app.settings;
  AddressLookup lookup = api_host_lookup(settings);
  PollerParts parts;
  parts.session = [&app] { return session_token(app); };
  parts.resolve = [&cache, lookup] {
    std::vector<SocketAddress> addresses = cache.resolve(clock(), lookup);
    keep_pinned_clients(addresses);
    return addresses;
  };
  parts.fetch = [&settings](const std::string& token, std::optional<uint64_t> after,
                            const std::optional<SocketAddress>& target) {
    return fetch_activity(settings, token, after, target);
  };
  parts.emit_agent = [&app](const AgentEvent& e) { emit_agent_event(app, e); };
  parts.emit_inflight = [&app](uint64_t n) { emit_inflight(app, n); };
  return parts;
}

void inflight_poller(App& app) {
  static auto* cache = new AddressCache();
  ActivityPoller(app_poller_parts(app, *cache)).run();
}

}  // namespace dure
