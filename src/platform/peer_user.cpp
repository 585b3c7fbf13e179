#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

std::string v4_mapped_key(const sockaddr_in& a) {
  in6_addr mapped{};
  mapped.s6_addr[10] = 0xFF;
  mapped.s6_addr[11] = 0xFF;
  std::memcpy(&mapped.s6_addr[12], &a.sin_addr, 4);
  return words_key(&mapped, 4, ntohs(a.sin_port));
}

enum class Lookup { Found, Missing, Unavailable };

// One socket to the kernel per thread, kept: opening one per connection was a fifth of the
// endpoint's work under load. A socket whose answer did not come is closed, so a late answer is
// never read as the next one's; answers are matched by sequence number besides.
struct DiagSocket {
  int fd = -1;
  uint32_t seq = 0;
  ~DiagSocket() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};
thread_local DiagSocket diag_socket;

// Asks the kernel for the one socket with these ends (sock_diag): cheap however many sockets
// the machine holds, where the text tables cost a full listing per connection.
Lookup diag_uid(const sockaddr_in& local, const sockaddr_in& remote, uid_t* uid) {
  DiagSocket& nl = diag_socket;
  if (nl.fd < 0) {
    nl.fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl.fd < 0) return Lookup::Unavailable;
    timeval tv{1, 0};
    ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.header.nlmsg_seq = ++nl.seq;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = local.sin_port;
  msg.req.id.idiag_dport = remote.sin_port;
  std::memcpy(msg.req.id.idiag_src, &local.sin_addr, 4);
  std::memcpy(msg.req.id.idiag_dst, &remote.sin_addr, 4);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg)) {
    nl.reset();
    return Lookup::Unavailable;
  }
  for (int tries = 0; tries < 4; ++tries) {
    alignas(nlmsghdr) char buf[8192];
    ssize_t n = ::recv(nl.fd, buf, sizeof buf, 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buf);
    if (n <= 0 || !NLMSG_OK(h, static_cast<unsigned>(n))) break;
    if (h->nlmsg_seq != msg.header.nlmsg_seq) continue;  // an earlier question's answer
    if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      *uid = static_cast<inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
      return Lookup::Found;
    }
    if (h->nlmsg_type == NLMSG_ERROR && static_cast<nlmsgerr*>(NLMSG_DATA(h))->error == -ENOENT)
      return Lookup::Missing;
    return Lookup::Unavailable;
  }
  nl.reset();
  return Lookup::Unavailable;
}

// The text table, line by line, stopping at the match.
Lookup table_uid(const char* path, const std::string& local_key, const std::string& remote_key,
                 uid_t* uid) {
  FILE* f = std::fopen(path, "re");
  if (!f) return Lookup::Unavailable;
  char line[512];
  Lookup result = Lookup::Missing;
  while (std::fgets(line, sizeof line, f)) {
    if (auto found = find_socket_uid(line, local_key, remote_key)) {
      *uid = *found;
      result = Lookup::Found;
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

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

namespace {

bool socket_ends(int fd, sockaddr_in* self, sockaddr_in* peer) {
  socklen_t len = sizeof *self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(self), &len) != 0 ||
      self->sin_family != AF_INET)
    return false;
  len = sizeof *peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(peer), &len) == 0;
}

PeerUser judge(Lookup found, uid_t uid) {
  if (found == Lookup::Unavailable) return PeerUser::Unknown;
  return found == Lookup::Found && uid == ::getuid() ? PeerUser::Same : PeerUser::Other;
}

}  // namespace

PeerUser check_peer_user_in_tables(int fd) {
  sockaddr_in self{}, peer{};
  if (!socket_ends(fd, &self, &peer)) return PeerUser::Other;
  uid_t uid = 0;
  Lookup v4 = table_uid("/proc/net/tcp", v4_key(peer), v4_key(self), &uid);
  if (v4 == Lookup::Found) return judge(v4, uid);
  Lookup v6 = table_uid("/proc/net/tcp6", v4_mapped_key(peer), v4_mapped_key(self), &uid);
  if (v6 == Lookup::Found) return judge(v6, uid);
  return v4 == Lookup::Unavailable && v6 == Lookup::Unavailable ? PeerUser::Unknown
                                                                : PeerUser::Other;
}

PeerUser check_peer_user(int fd) {
  sockaddr_in self{}, peer{};
  if (!socket_ends(fd, &self, &peer)) return PeerUser::Other;
  // The peer's own socket has the peer as its local end and us as its remote end.
  uid_t uid = 0;
  Lookup found = diag_uid(peer, self, &uid);
  if (found == Lookup::Unavailable) return check_peer_user_in_tables(fd);
  return judge(found, uid);
}

}  // namespace dure
