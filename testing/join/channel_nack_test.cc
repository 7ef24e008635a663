// Three engines of one process in one channel through the stand-ins: 1001
// and 1002 exchange their tones and patterns (see engine_media_exchange.h)
// while 1002's link to the relay loses 3 % of its datagrams each way (an
// impairment proxy with a fixed seed), and 1003, an audience, only
// receives. Every resend request a receiver makes goes to the sender of the
// stream it names alone: the relay stand-in, which relays a peer message
// to everyone and a video feedback message to the user it names, is
// watched for every message carrying one and whom it goes to. The senders
// read the requests as they were written and resend (the receive streams'
// counters, read from the statistics collector's snapshots). Kept out of
// the ThreadSanitizer set, as the other video cases.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_test_fixtures.h"
#include "testing/join/video_exchange.h"
#include "testing/join/video_receive_counters.h"
#include "testing/relay_server/relay_server.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kFrames = 4 * kVideoFps;
constexpr int kLossPercent = 3;
constexpr uint32_t kLossSeed = 163;
constexpr uint32_t kAudienceUid = 1003;

// Whether `bytes` hold an RTCP resend request (version 2, format 1, type
// 205, at least sender, media SSRC and one item) that fits in them.
bool carriesNack(const std::string& bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i + 16 <= bytes.size(); ++i) {
    if (b[i] != 0x81 || b[i + 1] != 205) continue;
    const size_t words = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
    if (words >= 3 && i + 4 * (words + 1) <= bytes.size()) return true;
  }
  return false;
}

// Messages carrying a resend request that the relay relayed, by uri and
// receiving user; and everything relayed to the audience, so that its zero
// means something (on the relay's thread).
class NackWatch {
 public:
  void onRelayed(uint16_t uri, uint32_t to_uid, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (to_uid == kAudienceUid) ++to_audience_;
    if (uri != rtc::kKemPeerTimedPacketUri && uri != rtc::kKemVideoRtcpFeedbackUri) return;
    if (carriesNack(bytes)) ++nacks_to_[{uri, to_uid}];
  }
  int nacks(uint16_t uri, uint32_t uid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nacks_to_.find({uri, uid});
    return it == nacks_to_.end() ? 0 : it->second;
  }
  int toAudience() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return to_audience_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<uint16_t, uint32_t>, int> nacks_to_;
  int to_audience_ = 0;
};

class ChannelNackTest : public TwoEngineTest {
 protected:
  void SetUp() override {
    // The statistics collector the product's start-up installs.
    rtc::installSdkMakers();
    TwoEngineTest::SetUp();
  }
  void TearDown() override {
    TwoEngineTest::TearDown();
    rtc::uninstallSdkMakers();
  }
  void releaseEngines() override {
    servers_.relay().watchRelayed(nullptr);
    if (collector_) collector_->removeStatsObserver(&resends_);
    collector_.reset();
    if (audience_ != nullptr) audience_->release(true);
    audience_ = nullptr;
    TwoEngineTest::releaseEngines();
    if (proxy_) proxy_->stop();
  }

  std::unique_ptr<ImpairmentProxy> proxy_;
  rtc::RtcEngine* audience_ = nullptr;
  EngineEventRecorder audience_events_;
  VideoReceiveCounters resends_;
  NackWatch watch_;
  std::shared_ptr<rtc::StatsCollector> collector_;
};

TEST_F(ChannelNackTest, AResendRequestReachesOnlyTheSenderOfItsStream) {
  servers_.relay().watchRelayed(
      [this](uint16_t uri, uint32_t, uint32_t to_uid, const std::string& bytes) {
        watch_.onRelayed(uri, to_uid, bytes);
      });
  proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kLossSeed);
  ASSERT_TRUE(proxy_->start());
  servers_.gateway().setRelayFor(kEngineUidB,
                                 GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");

  audience_ = rtc::createQovixRtcEngine();
  ASSERT_NE(audience_, nullptr);
  rtc::RtcEngineContextEx context = engineContextFor(&audience_events_);
  context.enableVideo = true;
  ASSERT_EQ(audience_->initializeEx(context), 0);
  ASSERT_EQ(audience_->enableVideo(), 0);
  ASSERT_EQ(audience_->setClientRole(2), 0);
  ASSERT_EQ(audience_->joinChannel(nullptr, kEngineChannel, "", kAudienceUid), 0);
  ASSERT_TRUE(audience_events_.waitForLine(
      "join " + std::string(kEngineChannel) + " " + std::to_string(kAudienceUid),
      std::chrono::seconds(30)));
  ASSERT_TRUE(audience_events_.waitForLine("userJoined " + std::to_string(kEngineUidA),
                                           std::chrono::seconds(10)));

  ImpairmentProxy::Impairment loss;
  loss.lossPercent = kLossPercent;
  proxy_->setImpairment(ImpairmentProxy::kUp, loss);
  proxy_->setImpairment(ImpairmentProxy::kDown, loss);
  collector_ = rtc::RtcGlobals::instance().statsCollector();
  ASSERT_NE(collector_, nullptr);
  collector_->addStatsObserver(&resends_);
  exchange_.run(nullptr, kFrames / kVideoFps, std::chrono::seconds(2));
  ASSERT_TRUE(resends_.nextSnapshot(std::chrono::seconds(10)));
  servers_.relay().watchRelayed(nullptr);

  auto nacks = [this](uint16_t uri, uint32_t uid) { return watch_.nacks(uri, uid); };
  const uint16_t peer = rtc::kKemPeerTimedPacketUri;
  const uint16_t feedback = rtc::kKemVideoRtcpFeedbackUri;
  std::printf(
      "datagrams dropped up %d of %d, down %d of %d; resend requests relayed as feedback to "
      "1001 %d, 1002 %d, 1003 %d; as peer messages to 1001 %d, 1002 %d, 1003 %d; messages to "
      "1003 %d; packets received again of 1001 %lld, of 1002 %lld\n",
      proxy_->dropped(ImpairmentProxy::kUp), proxy_->received(ImpairmentProxy::kUp),
      proxy_->dropped(ImpairmentProxy::kDown), proxy_->received(ImpairmentProxy::kDown),
      nacks(feedback, kEngineUidA), nacks(feedback, kEngineUidB), nacks(feedback, kAudienceUid),
      nacks(peer, kEngineUidA), nacks(peer, kEngineUidB), nacks(peer, kAudienceUid),
      watch_.toAudience(), static_cast<long long>(resends_.of(kEngineUidA).retransmitted),
      static_cast<long long>(resends_.of(kEngineUidB).retransmitted));
  EXPECT_GT(proxy_->dropped(ImpairmentProxy::kUp), 0);
  EXPECT_GT(proxy_->dropped(ImpairmentProxy::kDown), 0);
  // Both senders were asked, each as the one user named; nobody asks the
  // audience (it sends nothing), which got the channel's media.
  EXPECT_GT(nacks(feedback, kEngineUidA), 0);
  EXPECT_GT(nacks(feedback, kEngineUidB), 0);
  EXPECT_EQ(nacks(feedback, kAudienceUid), 0);
  EXPECT_GT(watch_.toAudience(), 100);
  // No request went to the whole channel.
  for (uint32_t uid : {kEngineUidA, kEngineUidB, kAudienceUid}) {
    EXPECT_EQ(nacks(peer, uid), 0) << uid;
  }
  // The senders read them and resent.
  EXPECT_GT(resends_.of(kEngineUidA).retransmitted, 0);
  EXPECT_GT(resends_.of(kEngineUidB).retransmitted, 0);
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(r.wrongSize, 0u);
    EXPECT_GE(r.paired * 100, r.expected * 80)
        << r.paired << " of " << r.expected << " paired, " << r.rendered << " rendered";
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
