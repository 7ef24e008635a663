// The test servers' TCP listener, serving connection after connection.

#include <arpa/inet.h>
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

}  // namespace
}  // namespace testing
}  // namespace qovix
