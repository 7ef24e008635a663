#include "testing/impairment_proxy/network_namespace.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/loopback/loopback.h"

namespace qovix {
namespace testing {
namespace {

TEST(NetworkNamespaceTest, ADroppedPortGetsNothingAndCountsWhatWasDropped) {
  QOVIX_RUN_IN_NETWORK_NAMESPACE();
  LoopbackUdpPeer sender;
  LoopbackUdpPeer dropped;
  LoopbackUdpPeer open;
  EXPECT_EQ(loopbackUdpDropsTo(dropped.port()), -1) << "no drop yet";
  std::string error;
  ASSERT_TRUE(dropLoopbackUdpTo(dropped.port(), &error)) << error;
  EXPECT_EQ(loopbackUdpDropsTo(dropped.port()), 0);
  EXPECT_EQ(loopbackUdpDropsTo(open.port()), -1);

  for (uint8_t i = 1; i <= 3; ++i) sender.sendTo(dropped.port(), {i});
  sender.sendTo(open.port(), {9});
  EXPECT_EQ(open.receive(), std::vector<uint8_t>{9});
  // The output hook drops while the sender sends: nothing can be on its way.
  uint8_t byte = 0;
  const ssize_t got = recv(dropped.fd(), &byte, 1, MSG_DONTWAIT);
  const int recv_error = errno;
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(recv_error == EAGAIN || recv_error == EWOULDBLOCK) << recv_error;
  EXPECT_EQ(loopbackUdpDropsTo(dropped.port()), 3);

  // A second drop adds its own rule to the same table.
  ASSERT_TRUE(dropLoopbackUdpTo(open.port(), &error)) << error;
  sender.sendTo(open.port(), {10});
  EXPECT_EQ(loopbackUdpDropsTo(open.port()), 1);
  EXPECT_EQ(loopbackUdpDropsTo(dropped.port()), 3);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
