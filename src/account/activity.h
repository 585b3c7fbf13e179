#pragma once
// The service's activity feed: one GET of "/api/user/helper/activity", either through the shared
// client to the website or pinned to one address of the API host, where the URL keeps the host
// name (so the TLS server name, the certificate check and the Host header stay that name).
#include <netinet/in.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/settings.h"

namespace dure {

// An IPv4 or IPv6 socket address with its port. Ordered IPv4 first, then by address bytes, port,
// flow information and scope id.
struct SocketAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first four
  uint16_t port = 0;
  uint32_t flow = 0;   // IPv6 only
  uint32_t scope = 0;  // IPv6 only

  static SocketAddress v4(std::array<uint8_t, 4> quad, uint16_t port);
  // From a socket address of the system resolver; none for other families.
  static std::optional<SocketAddress> from_sockaddr(const sockaddr* address);
  // The address as text, without the port ("1.2.3.4", "::1").
  std::string host() const;
  auto operator<=>(const SocketAddress&) const = default;
};

// One page of the activity feed.
struct ActivityAnswer {
  std::vector<Json> items;  // the service's items, in its order, unchanged
  uint64_t seq = 0;         // the cursor for the next request
  uint64_t inflight = 0;    // the user's requests running on the server asked
};

// The largest feed answer read: far above a few seconds of items, far below what could hold up
// the poller. A larger one fails like any unreadable answer.
inline constexpr uint64_t kMaxActivityAnswerBytes = 512u << 10;

// The failure text of a service without the feed (HTTP 404): a marker, not a sentence.
inline constexpr const char* kNotDeployed = "NOT_DEPLOYED";

// The API host's origin: the scheme, host and port of the API base, without its path.
std::string api_origin(const Settings& settings);
// The port connections to the API host go to: the API base's, else its scheme's default.
uint16_t api_port(const Settings& settings);
// The host name of the API base (the name the activity poller resolves).
std::string api_host(const Settings& settings);

// One fetch of the feed with the login token as bearer; "?after=<cursor>" when a cursor is given.
// Without an address through the shared client to the website origin; with one through the
// pinned client of that address (no proxy at all, 8 s, TLS verified against the API host name).
Result<ActivityAnswer> fetch_activity(const Settings& settings, const std::string& token,
                                      std::optional<uint64_t> after,
                                      const std::optional<SocketAddress>& address);

// The activity page of an envelope's data; `after` stands in for a missing cursor.
ActivityAnswer activity_answer(const Json& data, std::optional<uint64_t> after);

// Drops the pinned clients (and their connections) of every address not in the list: the poller
// keeps clients only for the addresses of the latest lookup.
void keep_pinned_clients(const std::vector<SocketAddress>& addresses);

// How many pinned clients were built so far (each build is a new connection pool), and how many
// are kept now.
uint64_t pinned_clients_built();
size_t pinned_clients_kept();

}  // namespace dure
