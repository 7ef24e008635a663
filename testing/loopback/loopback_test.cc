// The test servers' TCP listener, serving connection after connection.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "gtest/gtest.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

// A client of 127.0.0.1 at `port` that connects, says it is done and waits
// for the server to close the connection.
bool connectAndWaitForTheClose(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed =
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 && shutdown(fd, SHUT_WR) == 0;
  if (closed) {
    // Bounded: the server ends the connection when it reads the end, or at
    // the latest when the listener stops.
    timeval limit{kWaitLimitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    closed = read(fd, &byte, 1) == 0;
  }
  close(fd);
  return closed;
}

// A stand-in lives through many connections (one per join of a soak): the
// threads of those that ended are joined as new ones come, not kept (with
// their stacks) until the listener stops.
TEST(LoopbackTcpListenerTest, ThreadsOfEndedConnectionsAreNotKept) {
  LoopbackTcpListener listener;
  ASSERT_TRUE(listener.start([](int fd, int) {
    char byte = 0;
    while (read(fd, &byte, 1) > 0) {
    }
  }));
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(connectAndWaitForTheClose(listener.port())) << i;
  // Only the last connection's thread: each accept joined the one before.
  EXPECT_EQ(listener.heldThreads(), 1u);
  listener.stop();
  EXPECT_EQ(listener.heldThreads(), 0u);
}

// A port nobody answers on refuses as a closed one does, over TCP and UDP,
// and stays ours while the test runs: nobody else can bind its number.
TEST(HeldLoopbackPortTest, RefusesBothWaysAndCannotBeTaken) {
  HeldLoopbackPort closed;
  ASSERT_NE(closed.port(), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(closed.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(tcp);

  // A connected UDP socket hears the "port unreachable" as a refusal.
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  ASSERT_EQ(send(udp, "x", 1, 0), 1);
  timeval limit{kWaitLimitMs / 1000, 0};
  setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  char byte = 0;
  EXPECT_LT(recv(udp, &byte, 1, 0), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(udp);

  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "tcp" : "udp");
    uint16_t port = 0;
    EXPECT_LT(bindLoopbackAt(type, closed.port(), &port), 0);
    // Not even with SO_REUSEADDR, as some servers bind.
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    close(fd);
  }
}

// Held for a peer program that binds with SO_REUSEADDR (as nginx and ffmpeg
// do): the peer listens there, and again after a restart, while a socket
// of our own still cannot take the number and a connection between the
// peer's lives is refused.
TEST(HeldLoopbackPortTest, APeerProgramListensThereAcrossItsRestarts) {
  HeldLoopbackPort held(HeldLoopbackPort::kForPeerProgram);
  ASSERT_NE(held.port(), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(held.port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto connects = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    close(fd);
    return up;
  };
  for (int life = 0; life < 2; ++life) {
    SCOPED_TRACE(life);
    EXPECT_FALSE(connects());
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(peer, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(peer, 4), 0);
    EXPECT_TRUE(connects());
    uint16_t port = 0;
    EXPECT_LT(bindLoopbackAt(SOCK_STREAM, held.port(), &port), 0);
    EXPECT_LT(bindLoopbackAt(SOCK_DGRAM, held.port(), &port), 0);
    close(peer);
  }
  EXPECT_FALSE(connects());
}

}  // namespace
}  // namespace testing
}  // namespace qovix
