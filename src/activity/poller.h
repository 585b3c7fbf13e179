#pragma once
// The activity poller: every few seconds, while someone is signed in, it asks every address of the
// API host for the service's activity feed, sends each item as "agent" (source "api") and the
// summed count of requests in flight as "inflight" (only after a cycle that got an answer).
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/activity.h"
#include "activity/agent_event.h"
#include "core/app.h"
#include "platform/clock.h"

namespace dure {

// ---- the API host's addresses ----

// The IPv4 addresses of a DNS-over-HTTPS JSON answer, in answer order, each with `port`: the
// records of "Answer" whose "type" is the integer 1 and whose "data" is a dotted quad of numbers
// 0 to 255 without leading zeros. Anything else gives nothing.
std::vector<SocketAddress> read_doh_answer(std::string_view body, uint16_t port);

// Drops the IPv4 addresses in 198.18.0.0/15 (what proxy tools answer for every name); IPv6
// addresses stay.
std::vector<SocketAddress> drop_fake_ip_range(std::vector<SocketAddress> addresses);

struct AddressLookup {
  // The body of the DNS-over-HTTPS answer for the API host, or none when the request failed.
  std::function<std::optional<std::string>()> doh;
  // The system resolver's addresses of the API host, as it answered them.
  std::function<std::vector<SocketAddress>()> system;
  // The port of the addresses of a DNS-over-HTTPS answer: the API base's (443 in production).
  uint16_t port = 443;
};

// The most addresses one lookup gives: each is asked on a thread of its own in every cycle and
// gets the login token, so a resolver naming thousands must not start thousands. A service's own
// set of addresses fits, since the requests of an address left out would never be counted. The
// fetches run side by side, each within its client's time limit, so a cycle takes no longer
// with more of them.
inline constexpr size_t kMaxApiAddresses = 16;

// One unkeyed slot: the list of the last lookup (possibly empty) and when it was made.
class AddressCache {
 public:
  // The cached list while it is less than 60 s old, else a new lookup (DNS over HTTPS, the
  // system resolver when that gives nothing), sorted and without duplicates, the first
  // kMaxApiAddresses of it kept whatever it is.
  std::vector<SocketAddress> resolve(Clock& clock, const AddressLookup& lookup);

 private:
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> at_;
  std::vector<SocketAddress> list_;
};

// The lookups of the real API host: the resolver of the settings through the shared client, and
// getaddrinfo, both with the API base's port.
AddressLookup api_host_lookup(const Settings& settings);

// ---- the poller ----

// The most "agent" events one cycle emits: the last items of the cycle (targets in list order,
// each answer's items in the service's order).
inline constexpr size_t kMaxEventsPerCycle = 500;

// The "agent" event of one feed item.
AgentEvent build_api_event(const Json& item, int64_t now_millis);

struct PollerParts {
  std::function<std::optional<std::string>()> session;
  std::function<std::vector<SocketAddress>()> resolve;
  std::function<Result<ActivityAnswer>(const std::string& token, std::optional<uint64_t> after,
                                       const std::optional<SocketAddress>& target)>
      fetch;
  std::function<void(const AgentEvent&)> emit_agent;
  std::function<void(uint64_t)> emit_inflight;
  Clock* clock = nullptr;
};

class ActivityPoller {
 public:
  explicit ActivityPoller(PollerParts parts) : parts_(std::move(parts)) {}
  // One cycle; answers the pause before the next.
  std::chrono::seconds cycle();
  // Cycles forever, sleeping the pauses on the parts' clock.
  [[noreturn]] void run();

  using Target = std::optional<SocketAddress>;
  const std::map<Target, uint64_t>& cursors() const { return cursors_; }

 private:
  PollerParts parts_;
  std::optional<std::string> previous_token_;
  std::map<Target, uint64_t> cursors_;
  std::optional<std::chrono::steady_clock::time_point> last_activity_;
};

// The parts of the app: its session and events, the API host of its settings, the cache given.
// Pinned clients are kept only for the addresses of the latest lookup.
PollerParts app_poller_parts(App& app, AddressCache& cache);

// The thread body started by the setup step.
[[noreturn]] void inflight_poller(App& app);

}  // namespace dure
