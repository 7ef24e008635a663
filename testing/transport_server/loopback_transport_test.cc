#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/transport_server/loopback_transport_endpoint.h"

namespace qovix {
namespace testing {
namespace {

zorvat::ZorvatConnectionOptions makeOptions() {
  zorvat::ZorvatConnectionOptions options;
  options.crypto = zorvat::ZorvatOptionGroup();
  options.cc_type = zorvat::kCubicBytes;
  return options;
}

zorvat::ZorvatConnectParams makeParams(const std::string& login) {
  zorvat::ZorvatConnectParams params;
  params.initial_data.assign(login.begin(), login.end());
  return params;
}

class LoopbackTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.open());
    ASSERT_TRUE(client_.open());
  }
  bool pump(const std::function<bool()>& done, int64_t limit_ms = 10000) {
    return pumpUntil(&clock_, {&client_, &server_}, done, limit_ms);
  }
  // Every message of each side reaches the other.
  void expectExchange(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(client_.sendText("up " + std::to_string(i)));
      ASSERT_TRUE(server_.sendText("down " + std::to_string(i)));
    }
    ASSERT_TRUE(pump([&] {
      return server_.visitor().received.size() >= static_cast<size_t>(count) &&
             client_.visitor().received.size() >= static_cast<size_t>(count);
    }));
    EXPECT_EQ(server_.visitor().received.front(), "up 0");
    EXPECT_EQ(client_.visitor().received.back(), "down " + std::to_string(count - 1));
  }

  VirtualClockServices clock_{11};
  LoopbackTransportEndpoint server_{&clock_, makeOptions(), zorvat::HandshakeSecurity()};
  LoopbackTransportEndpoint client_{&clock_, makeOptions(), zorvat::HandshakeSecurity()};
};

TEST_F(LoopbackTransportTest, ClientConnectsOverUdpAndExchangesData) {
  ASSERT_TRUE(client_.dispatcher()->Connect(server_.address(), makeParams("login:udp")));
  ASSERT_TRUE(pump([&] { return client_.connection() != nullptr && server_.connection(); }));
  ASSERT_EQ(server_.peerData().size(), 1u);
  EXPECT_EQ(server_.peerData()[0], "login:udp");
  expectExchange(10);
}

TEST_F(LoopbackTransportTest, HandshakeSurvivesLossAndReorderingThroughTheProxy) {
  ImpairmentProxy proxy(server_.address().port(), 3);
  ASSERT_TRUE(proxy.start());
  ImpairmentProxy::Impairment bad;
  bad.lossPercent = 20;
  bad.reorderPercent = 30;
  bad.delayMs = 5;
  proxy.setImpairment(ImpairmentProxy::kUp, bad);
  proxy.setImpairment(ImpairmentProxy::kDown, bad);
  ASSERT_TRUE(client_.dispatcher()->Connect(commons::makeSocketAddress("127.0.0.1", proxy.port()),
                                            makeParams("login:lossy")));
  ASSERT_TRUE(pump([&] { return client_.connection() != nullptr && server_.connection(); }));
  EXPECT_EQ(server_.peerData()[0], "login:lossy");
  EXPECT_GT(proxy.dropped(ImpairmentProxy::kUp) + proxy.dropped(ImpairmentProxy::kDown), 0);
  proxy.setImpairment(ImpairmentProxy::kUp, ImpairmentProxy::Impairment());
  proxy.setImpairment(ImpairmentProxy::kDown, ImpairmentProxy::Impairment());
  expectExchange(5);
  proxy.stop();
}

TEST_F(LoopbackTransportTest, DataOverALossyReorderingPathIsDeliveredOrHandedBackAsLost) {
  ImpairmentProxy proxy(server_.address().port(), 5);
  ASSERT_TRUE(proxy.start());
  ASSERT_TRUE(client_.dispatcher()->Connect(commons::makeSocketAddress("127.0.0.1", proxy.port()),
                                            makeParams("login:data")));
  ASSERT_TRUE(pump([&] { return client_.connection() != nullptr && server_.connection(); }));
  ImpairmentProxy::Impairment bad;
  bad.lossPercent = 15;
  bad.reorderPercent = 25;
  bad.delayMs = 2;
  proxy.setImpairment(ImpairmentProxy::kUp, bad);
  proxy.setImpairment(ImpairmentProxy::kDown, bad);
  constexpr int kMessages = 60;
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(client_.sendText("up " + std::to_string(i)));
    client_.drain();
    server_.drain();
  }
  // Every message is acknowledged or handed back to the session to resend
  // (one whose ACK was lost too), and nothing stays in flight.
  zorvat::TransportConnection* client = client_.connection();
  ASSERT_TRUE(pump([&] {
    return client->sent_packets().bytes_in_flight() == 0 &&
           client_.visitor().acked + client_.visitor().lost >= kMessages;
  }));
  const int received = static_cast<int>(server_.visitor().received.size());
  EXPECT_GT(proxy.dropped(ImpairmentProxy::kUp), 0);
  EXPECT_GT(client_.visitor().lost, 0);
  EXPECT_LT(received, kMessages);
  // Only what arrived is acknowledged; what did not arrive was reported lost.
  EXPECT_LE(client_.visitor().acked, received);
  EXPECT_GE(received + client_.visitor().lost, kMessages);
  EXPECT_FALSE(client_.visitor().closed);
  EXPECT_FALSE(server_.visitor().closed);
  // The path heals: what is sent now arrives (a datagram the proxy still
  // holds back from before may arrive first).
  proxy.setImpairment(ImpairmentProxy::kUp, ImpairmentProxy::Impairment());
  proxy.setImpairment(ImpairmentProxy::kDown, ImpairmentProxy::Impairment());
  ASSERT_TRUE(client_.sendText("healed"));
  const std::vector<std::string>& arrived = server_.visitor().received;
  EXPECT_TRUE(
      pump([&] { return std::find(arrived.begin(), arrived.end(), "healed") != arrived.end(); }));
  proxy.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
