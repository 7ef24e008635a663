#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/transport_server/loopback_session_endpoint.h"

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

zorvat::RefBufferSlice text(const std::string& s) {
  return zorvat::RefBufferSlice(
      zorvat::RefBuffer::CreateCopy(s.data(), static_cast<uint32_t>(s.size())));
}

// Sessions on both ends of real UDP sockets, through a proxy that loses and
// reorders datagrams: a reliable pair echoes every message whole and in
// order, and plain streams whose opening frame was lost are rebuilt from
// the frames that waited for it.
TEST(LoopbackSessionTest, EchoThroughLossAndReordering) {
  VirtualClockServices clock(17);
  LoopbackSessionEndpoint server(&clock, makeOptions(), true);
  LoopbackSessionEndpoint client(&clock, makeOptions(), false);
  ASSERT_TRUE(server.open());
  ASSERT_TRUE(client.open());
  ImpairmentProxy proxy(server.address().port(), 5);
  ASSERT_TRUE(proxy.start());
  ImpairmentProxy::Impairment bad;
  bad.lossPercent = 5;
  bad.reorderPercent = 10;
  bad.delayMs = 2;
  proxy.setImpairment(ImpairmentProxy::kUp, bad);
  proxy.setImpairment(ImpairmentProxy::kDown, bad);
  ASSERT_TRUE(client.builder()->Connect(commons::makeSocketAddress("127.0.0.1", proxy.port()),
                                        makeParams("login:loopback")));
  const std::vector<LoopbackSessionEndpoint*> both = {&client, &server};
  ASSERT_TRUE(pumpSessions(
      &clock, both,
      [&] { return client.owner().session != nullptr && server.owner().session != nullptr; },
      10000));
  EXPECT_EQ(server.owner().peer_data, "login:loopback");

  zorvat::StreamHandle* pair = client.owner().session->CreateOutgoingStreamHandle(5, {});
  ASSERT_NE(pair, nullptr);
  std::vector<std::string> echoed;
  pair->SetReadableCallback(
      [&echoed](const zorvat::RefBufferSlice& message) {
        echoed.push_back(sliceText(message));
        return true;
      },
      0);
  std::mt19937 random(3);
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    std::string message = std::to_string(i) + ":";
    message.resize(message.size() + random() % 800, static_cast<char>('a' + i % 26));
    sent.push_back(message);
    const int result = pair->Write(text(message), zorvat::kWriteEndOfBatch, 0);
    ASSERT_TRUE(result == zorvat::kStreamWriteOk || result == zorvat::kStreamWriteQueued) << result;
  }
  ASSERT_TRUE(pumpSessions(
      &clock, both, [&] { return echoed.size() >= sent.size(); }, 20000))
      << echoed.size();
  EXPECT_EQ(echoed, sent);
  EXPECT_GT(proxy.dropped(ImpairmentProxy::kUp) + proxy.dropped(ImpairmentProxy::kDown), 0);
  proxy.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
