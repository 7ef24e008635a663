// Two engines of one process exchange their moving patterns (see
// engine_media_exchange.h) while 1002's link to the relay loses 10 % of its
// datagrams each way (an impairment proxy with a fixed seed): frames that
// lose packets are rebuilt from the Reed-Solomon frame FEC each sender adds
// to its frames, and what the FEC cannot rebuild the media engine's NACK
// asks for again. With the call's video resend off ("rtc.video_resend":
// the relay's road and the media engine's NACK) nothing is sent twice.
// The receive streams' FEC counters, read from the statistics collector's
// snapshots, show frames repaired from parity, and the frames that never
// render stay few. Kept out of the ThreadSanitizer set, as the other video
// cases: there, H.264 runs too slowly.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "spdlog/spdlog.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/video_exchange.h"
#include "testing/join/video_receive_counters.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kFrames = 2 * kVideoFps;
constexpr int kLossPercent = 10;
constexpr uint32_t kLossSeed = 122;

// One side's receipt with the frame FEC counters of the stream it received.
struct LossyReceipt {
  EngineReceipt receipt;
  VideoReceiveCounters::Counts fec;
};

class TwoEngineFecTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }
  void SetUp() override {
    // The statistics collector the product's start-up installs.
    rtc::installSdkMakers();
    ASSERT_TRUE(servers_.start());
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  void TearDown() override {
    if (collector_) collector_->removeStatsObserver(&fec_);
    collector_.reset();
    exchange_.stop();
    if (proxy_) proxy_->stop();
    platform::setContextProvider(nullptr);
    spdlog::shutdown();
    servers_.stop();
    rtc::uninstallSdkMakers();
  }

  void runThroughLoss(const std::string& parameters, LossyReceipt out[2]);

  ScopedTempDir folder_{"qovix_two_engine_fec"};
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  std::unique_ptr<ImpairmentProxy> proxy_;
  EngineMediaExchange exchange_;
  VideoReceiveCounters fec_;
  std::shared_ptr<rtc::StatsCollector> collector_;
};

// Both sides' media through 10 % loss each way on 1002's link, with
// `parameters` given to both engines.
void TwoEngineFecTest::runThroughLoss(const std::string& parameters, LossyReceipt out[2]) {
  proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kLossSeed);
  ASSERT_TRUE(proxy_->start());
  servers_.gateway().setRelayFor(kEngineUidB,
                                 GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  exchange_.useParameters(parameters);
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");
  // The loss starts with the media: the join through it would only take
  // longer.
  ImpairmentProxy::Impairment loss;
  loss.lossPercent = kLossPercent;
  proxy_->setImpairment(ImpairmentProxy::kUp, loss);
  proxy_->setImpairment(ImpairmentProxy::kDown, loss);
  collector_ = rtc::RtcGlobals::instance().statsCollector();
  ASSERT_NE(collector_, nullptr);
  collector_->addStatsObserver(&fec_);
  exchange_.run(nullptr, kFrames / kVideoFps, std::chrono::seconds(2));
  // The counters as of the end of the run.
  ASSERT_TRUE(fec_.nextSnapshot(std::chrono::seconds(10)));

  for (ImpairmentProxy::Direction d : {ImpairmentProxy::kUp, ImpairmentProxy::kDown}) {
    std::printf("%s: %d of %d datagrams dropped\n", d == ImpairmentProxy::kUp ? "up" : "down",
                proxy_->dropped(d), proxy_->received(d));
    EXPECT_GT(proxy_->dropped(d) * 100, proxy_->received(d) * (kLossPercent - 4));
  }
  for (int k = 0; k < 2; ++k) {
    const EngineReceipt r = exchange_.receipt(k);
    // The collector names a receive stream by its sender.
    const VideoReceiveCounters::Counts fec = fec_.of(r.fromUid);
    std::printf(
        "uid %u video: %zu rendered, %zu of %zu paired, PSNR %.1f dB (worst %.1f); frame FEC: "
        "%lld frames rebuilt, %lld repaired from parity; %lld packets retransmitted\n",
        r.uid, r.rendered, r.paired, r.expected, r.averagePsnr, r.worstPsnr,
        static_cast<long long>(fec.rebuilt), static_cast<long long>(fec.repaired),
        static_cast<long long>(fec.retransmitted));
    out[k] = {r, fec};
  }
}

TEST_F(TwoEngineFecTest, FramesLosingPacketsAreRepairedByFrameFec) {
  // The frame FEC always at its strongest level (one parity packet for
  // every three); what it cannot rebuild the media engine's NACK asks for.
  LossyReceipt sides[2];
  runThroughLoss("{\"rtc.video.rsfec_min_level\":3}", sides);
  if (HasFatalFailure()) return;
  // Parity repairs frames in the call; one direction alone may need none
  // when the resends of its few lost packets come in time (seen once in
  // a repeat run: 0 from parity and 6 packets resent, every frame whole).
  EXPECT_GT(sides[0].fec.repaired + sides[1].fec.repaired, 0);
  for (const LossyReceipt& side : sides) {
    const EngineReceipt& r = side.receipt;
    const size_t frozen = r.expected - r.paired;
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_GT(side.fec.rebuilt, kFrames / 2);
    // Measured: none of 30 frozen in five runs, 3 to 9 frames repaired
    // from parity and 4 to 8 packets sent again on each side; without the
    // frame FEC 29 of 30 freeze.
    EXPECT_LE(frozen * 100, r.expected * 5) << r.paired << " of " << r.expected << " paired";
    EXPECT_GE(r.averagePsnr, 28.0) << "worst " << r.worstPsnr;
  }
}

// With "rtc.video_resend" off no video packet is sent again, by the relay
// road or by the media engine's NACK: the frame FEC alone rebuilds frames,
// and a frame it cannot rebuild makes its receiver ask for a key frame.
TEST_F(TwoEngineFecTest, WithResendOffNoPacketComesTwice) {
  LossyReceipt sides[2];
  runThroughLoss("{\"rtc.video_resend\":false,\"rtc.video.rsfec_min_level\":3}", sides);
  if (HasFatalFailure()) return;
  for (const LossyReceipt& side : sides) {
    const EngineReceipt& r = side.receipt;
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_EQ(side.fec.retransmitted, 0);
    EXPECT_GT(side.fec.rebuilt, 0);
    // Frames the FEC cannot rebuild freeze the picture until a key frame
    // comes, and the sender grants one every 2 s at most: the frozen count
    // is the loss's (measured: 0 to 26 of 30), not bounded here.
    EXPECT_GE(r.averagePsnr, 28.0) << "worst " << r.worstPsnr;
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
