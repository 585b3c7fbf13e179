/*
 * Fetches one page of the activity feed and keeps the HTTP clients that are pinned to single
 * addresses of the API host. A fetch without an address uses the shared client; one with an
 * address takes its client from a process-wide list guarded by a mutex. The answer is unwrapped
 * and read leniently into items, cursor and running count. The caller passes the returned cursor
 * to the next fetch and trims the list after each lookup with keep_pinned_clients.
 */
#include "account/activity.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "account/api.h"
#include "platform/clock.h"
#include "platform/url.h"

namespace dure {

SocketAddress SocketAddress::v4(std::array<uint8_t, 4> quad, uint16_t port) {
  SocketAddress a;
  // Bytes 4 to 15 stay zero, and have to: the defaulted comparison covers all 16, so leftovers
  // would make equal IPv4 addresses differ.
  std::copy(quad.begin(), quad.end(), a.bytes.begin());
  a.port = port;
  return a;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address) {
  SocketAddress a;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(a.bytes.data(), &in->sin_addr, 4);
    a.port = ntohs(in->sin_port);
    return a;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    a.v6 = true;
    std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    a.port = ntohs(in6->sin6_port);
    a.flow = ntohl(in6->sin6_flowinfo);
    a.scope = in6->sin6_scope_id;
    return a;
  }
  return std::nullopt;
}

std::string SocketAddress::host() const {
  // The buffer fits either family and starts zeroed, so a failed conversion gives an empty string.
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::string api_origin(const Settings& settings) { return settings.api_base.origin(); }

uint16_t api_port(const Settings& settings) { return settings.api_base.port(); }

std::string api_host(const Settings& settings) { return settings.api_base.host(); }

namespace {

struct PinnedClient {
  SocketAddress address;
  HttpClient client;
  int64_t last_used_ms;
};

struct PinnedList {
  std::mutex mu;
  std::vector<PinnedClient> entries;
  uint64_t built = 0;
};

PinnedList& pinned_list() {
  // Never deleted, so a thread still running while statics are destroyed can go on using the list.
  static auto* list = new PinnedList();
  return *list;
}

// The client of an address: reused while it was handed out less than 60 s ago, else built anew
// (replacing every entry of that address). Entries of addresses that a later lookup no longer
// names are dropped by keep_pinned_clients.
HttpClient pinned_client(const Settings& settings, const SocketAddress& address) {
  int64_t now = clock().unix_millis();
  PinnedList& list = pinned_list();
  // Held only while a client is picked or built; the caller sends after this function has
  // returned, so a slow request does not block the others.
  std::lock_guard<std::mutex> l(list.mu);
  for (auto& e : list.entries) {
    // Each reuse renews the 60 s. A client handed out at 100000 ms is reused at 159999 but rebuilt
    // at 160000. A clock set back, say to 99000, also leads to a rebuild, since the stored time
    // then lies in the future.
    if (e.address == address && e.last_used_ms <= now && now - e.last_used_ms < 60000) {
      e.last_used_ms = now;
      return e.client;
    }
  }
  HttpOptions options;
  // The login token goes to an address found by a lookup of our own, so nothing may stand
  // between: no proxy (not even one from the environment), and the certificate is checked
  // against the API host name as always.
  options.proxy = std::nullopt;
  options.timeout = std::chrono::seconds(8);
  options.pin = address.host();
  if (!settings.ca_file.empty()) options.ca_file = settings.ca_file;
  std::erase_if(list.entries, [&](const PinnedClient& e) { return e.address == address; });
  list.entries.push_back({address, HttpClient(options), now});
  ++list.built;
  return list.entries.back().client;
}

// A member that is a non-negative integer that fits 64 bits.
std::optional<uint64_t> unsigned_member(const Json& data, const char* name) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(name);
  // 7 passes; -1, 7.5 and "7" count as missing.
  if (it == data.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

ActivityAnswer activity_answer(const Json& data, std::optional<uint64_t> after) {
  ActivityAnswer page;
  if (data.is_object()) {
    auto items = data.find("items");
    if (items != data.end() && items->is_array()) page.items.assign(items->begin(), items->end());
  }
  // With `after` 41 and no usable "seq" the cursor stays 41, so the next request asks from the
  // same place; without `after` it is 0.
  page.seq = unsigned_member(data, "seq").value_or(after.value_or(0));
  page.inflight = unsigned_member(data, "inflight").value_or(0);
  return page;
}

Result<ActivityAnswer> fetch_activity(const Settings& settings, const std::string& token,
                                      std::optional<uint64_t> after,
                                      const std::optional<SocketAddress>& address) {
  std::string path = "/api/user/helper/activity";
  if (after) path += "?after=" + std::to_string(*after);
  HttpRequest req;
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.max_body = kMaxActivityAnswerBytes;
  HttpOutcome outcome;
  if (address) {
    req.url = api_origin(settings) + path;
    outcome = pinned_client(settings, *address).send(req);
  } else {
    req.url = website_origin(settings) + path;
    outcome = shared_agent().send(req);
  }
  // Tested before the envelope is unwrapped, so a missing feed gives this marker whatever the body
  // of the 404 holds.
  if (outcome.ok() && outcome.response->status == 404)
    return Result<ActivityAnswer>::fail(kNotDeployed);
  Result<Json> data = unwrap_envelope(outcome);
  if (!data) return Result<ActivityAnswer>::fail(data.error());
  return activity_answer(*data, after);
}

void keep_pinned_clients(const std::vector<SocketAddress>& addresses) {
  PinnedList& list = pinned_list();
  std::lock_guard<std::mutex> l(list.mu);
  // An empty list drops every client. An address that comes back later gets a new one on its next
  // fetch.
  std::erase_if(list.entries, [&](const PinnedClient& e) {
    return std::find(addresses.begin(), addresses.end(), e.address) == addresses.end();
  });
}

size_t pinned_clients_kept() {
  PinnedList& list = pinned_list();
  std::lock_guard<std::mutex> l(list.mu);
  return list.entries.size();
}

uint64_t pinned_clients_built() {
  PinnedList& list = pinned_list();
  std::lock_guard<std::mutex> l(list.mu);
  // Dropping clients does not lower this count, so the difference between two readings is the
  // number built in between.
  return list.built;
}

}  // namespace dure
