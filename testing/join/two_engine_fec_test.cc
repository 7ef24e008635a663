// Two engines of one process exchange their moving patterns (see
// engine_media_exchange.h) while 1002's link to the relay loses 10 % of its
// datagrams each way (an impairment proxy with a fixed seed) and the call's
// video resend through the relay is off ("rtc.video_resend"; the media
// engine's own RTCP NACK has no switch): frames that lose packets are
// rebuilt from the Reed-Solomon frame FEC each sender adds to its frames.
// The receive streams' FEC counters, read from the statistics collector's
// snapshots, show frames repaired from parity, and the frames that never
// render stay few. Kept out of the ThreadSanitizer set, as the other video
// cases: there, H.264 runs too slowly.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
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
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr int kFrames = 4 * kVideoFps;
constexpr int kLossPercent = 10;
constexpr uint32_t kLossSeed = 122;

// The frame FEC counters of each receiving user's video stream, from the
// collector's snapshots (on the major worker).
class FecCounters : public rtc::IStatsObserver {
 public:
  struct Counts {
    int64_t rebuilt = 0;
    int64_t repaired = 0;
  };
  void start() override {}
  void stop() override {}
  void OnStats(const rtc::StatsBundle& bundle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const rtc::VideoReceiveStreamSection& s : bundle.videoReceiveStreams) {
      Counts& counts = by_uid_[s.uid];
      counts.rebuilt = std::max(counts.rebuilt, s.rsfecFramesRebuilt);
      counts.repaired = std::max(counts.repaired, s.rsfecFramesRepaired);
    }
    ++snapshots_;
    changed_.notify_all();
  }
  // Waits for one more snapshot than there were.
  bool nextSnapshot(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int seen = snapshots_;
    return changed_.wait_for(lock, limit, [&] { return snapshots_ > seen; });
  }
  Counts of(uint32_t uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return by_uid_[uid];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint32_t, Counts> by_uid_;
  int snapshots_ = 0;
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

  ScopedTempDir folder_{"qovix_two_engine_fec"};
  JoinStandIns servers_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  std::unique_ptr<ImpairmentProxy> proxy_;
  EngineMediaExchange exchange_;
  FecCounters fec_;
  std::shared_ptr<rtc::StatsCollector> collector_;
};

TEST_F(TwoEngineFecTest, FramesLosingPacketsAreRepairedByFrameFec) {
  proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kLossSeed);
  ASSERT_TRUE(proxy_->start());
  ImpairmentProxy::Impairment loss;
  loss.lossPercent = kLossPercent;
  proxy_->setImpairment(ImpairmentProxy::kUp, loss);
  proxy_->setImpairment(ImpairmentProxy::kDown, loss);
  servers_.gateway().setRelayFor(kEngineUidB,
                                 GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
  // No resend through the relay; the frame FEC always at its strongest
  // level (one parity packet for every three).
  exchange_.useParameters("{\"rtc.video_resend\":false,\"rtc.video.rsfec_min_level\":3}");
  ASSERT_EQ(exchange_.start(folder_.path(), kFrames), "");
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
    const FecCounters::Counts fec = fec_.of(r.uid);
    const size_t frozen = r.expected - r.paired;
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    std::printf(
        "uid %u video: %zu of %zu paired, %zu frozen, PSNR %.1f dB (worst %.1f); frame FEC: "
        "%lld frames rebuilt, %lld repaired from parity\n",
        r.uid, r.paired, r.expected, frozen, r.averagePsnr, r.worstPsnr,
        static_cast<long long>(fec.rebuilt), static_cast<long long>(fec.repaired));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_GT(fec.rebuilt, kFrames / 2);
    EXPECT_GT(fec.repaired, 0);
    // Measured: none of 90 (6 s) frozen in four runs, 11 to 27 frames
    // repaired from parity on each side.
    EXPECT_LE(frozen * 100, r.expected * 5) << r.paired << " of " << r.expected << " paired";
    EXPECT_GE(r.averagePsnr, 28.0) << "worst " << r.worstPsnr;
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
