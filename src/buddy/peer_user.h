#pragma once
// Which user a loopback peer belongs to, from the kernel's socket tables (Linux /proc/net/tcp
// and /proc/net/tcp6). Any local process can connect to the endpoint; only the user running the
// helper may use it.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace dure {

// The uid column of the line whose local and remote address columns equal the keys, in a
// table in the kernel's text form; none when no line matches.
std::optional<uid_t> find_socket_uid(std::string_view table, std::string_view local_key,
                                     std::string_view remote_key);

enum class PeerUser { Same, Other, Unknown };

// Looks up the connected peer of the socket. Unknown when the tables cannot be read; Other when
// they can but the peer belongs to another user or is not found.
PeerUser check_peer_user(int fd);

}  // namespace dure
