// The loopback server's socket layer: whole writes without SIGPIPE, and the peer's user.
#include "platform/loopback_http.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/peer_user.h"
#include "support/loopback_client.h"

namespace dure::test {
namespace {

TEST(LoopbackHttp, WritesNeverRaiseSigpipe) {
  // The default action of SIGPIPE ends the process, so a raised signal would stop the whole test
  // run.
  auto old = ::signal(SIGPIPE, SIG_DFL);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::close(sv[1]);
  EXPECT_FALSE(send_all(sv[0], "HTTP/1.1 204 No Content\r\n\r\n"));
  // A repeated write on the broken connection must also return false and raise nothing.
  EXPECT_FALSE(send_all(sv[0], "again"));
  ::close(sv[0]);
  ::signal(SIGPIPE, old);
}

TEST(PeerUser, FindsTheSocketInTheKernelTable) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:A36D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
      "1 1\n"
      "   1: 0100007F:D431 0100007F:A36D 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "2 1\n"
      "   2: 0100007F:A36D 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 "
      "3 1\n";
  EXPECT_EQ(find_socket_uid(table, "0100007F:D431", "0100007F:A36D").value_or(-1u), 1000u);
  EXPECT_EQ(find_socket_uid(table, "0100007F:A36D", "0100007F:D431").value_or(-1u), 0u);
  EXPECT_FALSE(find_socket_uid(table, "0100007F:D432", "0100007F:A36D"));
  // The live table knows our own connections.
  auto listener = open_loopback_listener(0, 16);
  ASSERT_TRUE(listener) << listener.error();
  // Port 0 let the system choose, so the number is read back. The connection waits in the backlog
  // and is never accepted.
  int fd = connect_to(listener_port(*listener));
  EXPECT_EQ(check_peer_user(fd), PeerUser::Same);
  EXPECT_EQ(check_peer_user_in_tables(fd), PeerUser::Same);
  ::close(fd);
  ::close(*listener);
}

}  // namespace
}  // namespace dure::test
