/*
 * Decides whether the process at the far end of a connected IPv4 socket runs as this process's
 * user. Both socket addresses are turned into text keys in the kernel's table format, the IPv4
 * table and then the IPv6 one is searched for the peer's own socket, and the uid on that line is
 * compared with ours.
 */
#include "buddy/peer_user.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace dure {

namespace {

// The kernel prints each 32-bit word of an address as it lies in memory, and the port in host
// order, both in upper-case hex.
std::string words_key(const void* addr, size_t words, uint16_t port_host_order) {
  std::string key;
  char buf[16];
  for (size_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, static_cast<const char*>(addr) + 4 * i, 4);
    std::snprintf(buf, sizeof buf, "%08X", w);
    key += buf;
  }
  std::snprintf(buf, sizeof buf, ":%04X", port_host_order);
  return key + buf;
}

std::string v4_key(const sockaddr_in& a) { return words_key(&a.sin_addr, 1, ntohs(a.sin_port)); }

// A client that reaches an IPv4 address through an IPv6 socket is listed in tcp6 as
// ::ffff:a.b.c.d, so the same address needs this second, four-word spelling.
std::string v4_mapped_key(const sockaddr_in& a) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xFF;
  mapped.s6_addr[11] = 0xFF;
  std::memcpy(&mapped.s6_addr[12], &a.sin_addr, 4);
  return words_key(&mapped, 4, ntohs(a.sin_port));
}

// None means the file would not open, which check_peer_user tells apart from an opened table
// without a match.
std::optional<std::string> read_table(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace

// The first line matching both keys decides. The heading line and lines with fewer than eight
// columns are passed over; a non-digit in the uid column ends the search with none.
std::optional<uid_t> find_socket_uid(std::string_view table, std::string_view local_key,
                                     std::string_view remote_key) {
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    // Columns: sl local rem st tx:rx tr:when retrnsmt uid ...
    std::string_view cols[8];
    size_t n = 0, i = 0;
    while (n < 8) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      size_t e = line.find(' ', i);
      if (e == std::string_view::npos) e = line.size();
      cols[n++] = line.substr(i, e - i);
      i = e;
    }
    if (n < 8 || cols[1] != local_key || cols[2] != remote_key) continue;
    uid_t uid = 0;
    for (char c : cols[7]) {
      if (c < '0' || c > '9') return std::nullopt;
      uid = uid * 10 + static_cast<uid_t>(c - '0');
    }
    return uid;
  }
  return std::nullopt;
}

PeerUser check_peer_user(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  // Failing to read our own end, or a socket that is not IPv4, is Unknown; failing to name the
  // peer is already Other.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
      self.sin_family != AF_INET)
    return PeerUser::Unknown;
  len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return PeerUser::Other;
  // The peer's own socket has the peer as its local end and us as its remote end.
  auto v4 = read_table("/proc/net/tcp");
  auto v6 = read_table("/proc/net/tcp6");
  if (!v4 && !v6) return PeerUser::Unknown;
  std::optional<uid_t> uid;
  if (v4) uid = find_socket_uid(*v4, v4_key(peer), v4_key(self));
  if (!uid && v6) uid = find_socket_uid(*v6, v4_mapped_key(peer), v4_mapped_key(self));
  return uid && *uid == ::getuid() ? PeerUser::Same : PeerUser::Other;
}

}  // namespace dure
