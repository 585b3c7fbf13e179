#pragma once
// Which user a loopback peer belongs to, from the kernel's socket table (Linux: one sock_diag
// query, or /proc/net/tcp and /proc/net/tcp6 where that is not available). Any local process can
// connect to the endpoint; only the user running the helper may use it.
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

// Looks up the connected peer of the socket. Unknown when the kernel cannot be asked; Other when
// it can but the peer belongs to another user or is not found.
PeerUser check_peer_user(int fd);
// The same through the text tables only.
PeerUser check_peer_user_in_tables(int fd);

}  // namespace dure
