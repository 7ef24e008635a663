// Two SDK connections exchange tone and moving pattern through the stand-ins
// as in two_engine_media_test.cc and two_engine_video_test.cc, with the
// second connection's link to the relay losing 3 % of its datagrams each
// way (an impairment proxy with a fixed seed, which the gateway names to
// that connection alone). What each side renders and plays out must stay
// close to what the other sent: lost video packets come back by NACK or a
// new key frame, lost audio is concealed.
// Kept out of the ThreadSanitizer set, as the video test: there, H.264
// runs too slowly to render the frames this case asks for.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/audio/segmental_snr.h"
#include "testing/impairment_proxy/impairment_proxy.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kCleanUid = 1001;
constexpr uint32_t kLossyUid = 1002;
constexpr int kLossPercent = 3;
constexpr uint32_t kLossSeed = 106;

// The playout from half a second after the first 100 ms (in 10 ms steps)
// that holds `hz`: from there on it must follow the sent tone.
std::vector<int16_t> settledTone(const std::vector<int16_t>& pulled, double hz) {
  constexpr size_t kStep = kToneRate / 100;
  constexpr size_t kWindow = kToneRate / 10;
  for (size_t at = 0; at + kWindow <= pulled.size(); at += kStep) {
    if (goertzelShare(pulled.data() + at, kWindow, hz, kToneRate) > 0.8) {
      const size_t from = std::min(pulled.size(), at + kToneRate / 2);
      return std::vector<int16_t>(pulled.begin() + static_cast<long>(from), pulled.end());
    }
  }
  return {};
}

// The tone as sent, long enough to score `count` samples played out at
// any delay the scoring searches.
std::vector<int16_t> sentTone(double hz, size_t count, const SegmentalSnrOptions& options) {
  std::vector<int16_t> tone(count + options.max_initial_delay + options.max_delay_change);
  const double amplitude = sentToneLevel() * std::sqrt(2.0);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz *
                                                        static_cast<double>(i) / kToneRate));
  }
  return tone;
}

class TwoEngineLossTest : public ::testing::Test {
 protected:
  // As long as the video test's run; the tones run through all of it.
  static constexpr int kFrames = 6 * kVideoFps;

  static void SetUpTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting([] { return 3500; });
  }
  static void TearDownTestSuite() {
    rtc::VideoEncoderNode::setCpuFrequencyQueryForTesting(nullptr);
  }

  void SetUp() override {
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    proxy_ = std::make_unique<ImpairmentProxy>(servers_.relay().port(), kLossSeed);
    ASSERT_TRUE(proxy_->start());
    ImpairmentProxy::Impairment loss;
    loss.lossPercent = kLossPercent;
    proxy_->setImpairment(ImpairmentProxy::kUp, loss);
    proxy_->setImpairment(ImpairmentProxy::kDown, loss);
    servers_.gateway().setRelayFor(kLossyUid,
                                   GatewayServer::server("127.0.0.1", proxy_->port(), "m1-ticket"));
    service_ = std::make_unique<JoinService>(folder_.path(), "m2-loss-app", true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    video_.reset();
    tones_.reset();
    service_.reset();
    if (proxy_) proxy_->stop();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m2_loss"};
  JoinStandIns servers_;
  std::unique_ptr<ImpairmentProxy> proxy_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> tones_;
  std::unique_ptr<VideoExchange> video_;
};

TEST_F(TwoEngineLossTest, ToneAndPatternSurviveThreePercentLossOnOneLink) {
  tones_ = std::make_unique<ToneExchange>(service_->service());
  video_ = std::make_unique<VideoExchange>(service_->service());
  ASSERT_EQ(tones_->prepare({kCleanUid, 1000.0}, {kLossyUid, 440.0}), "");
  ASSERT_EQ(video_->prepare(tones_.get(), folder_.path(), kFrames), "");
  ASSERT_EQ(tones_->joinAndPublish(kChannel), "");
  ASSERT_EQ(video_->publish(), "");

  // The tones' clock runs beside the pattern's, until both have been heard
  // for a second and the pattern has surely ended.
  bool heard = false;
  std::thread audio(
      [&] { heard = tones_->run(std::chrono::seconds(60), nullptr, std::chrono::seconds(8)); });
  video_->run(nullptr, std::chrono::seconds(10));
  audio.join();

  // The lossy link did lose, both ways, and the relay read every record.
  for (ImpairmentProxy::Direction d : {ImpairmentProxy::kUp, ImpairmentProxy::kDown}) {
    SCOPED_TRACE(d == ImpairmentProxy::kUp ? "up" : "down");
    EXPECT_GT(proxy_->received(d), 500);
    EXPECT_GT(proxy_->dropped(d), 0);
    EXPECT_LT(proxy_->dropped(d) * 100, proxy_->received(d) * (kLossPercent + 2));
    std::printf("%s: %d of %d datagrams dropped\n", d == ImpairmentProxy::kUp ? "up" : "down",
                proxy_->dropped(d), proxy_->received(d));
  }
  EXPECT_EQ(servers_.relay().refusals(), 0) << servers_.relay().lastRefusal();

  for (int k = 0; k < 2; ++k) {
    const VideoReceipt r = video_->receipt(k);
    SCOPED_TRACE("uid " + std::to_string(r.uid) + " receiving from " + std::to_string(r.fromUid));
    ASSERT_GT(r.rendered, 0u);
    EXPECT_TRUE(r.sizesRight) << "first frame " << r.width << "x" << r.height;
    EXPECT_GE(r.paired * 100, r.expected * 80)
        << r.paired << " of " << r.expected << " paired, " << r.rendered << " rendered";
    EXPECT_GE(r.averagePsnr, 28.0) << "worst " << r.worstPsnr << ", " << r.paired << " paired";
    EXPECT_EQ(r.firstDecodedUid, r.fromUid);
    std::printf("uid %u video: %zu of %zu paired, %zu rendered, PSNR %.1f dB (worst %.1f)\n", r.uid,
                r.paired, r.expected, r.rendered, r.averagePsnr, r.worstPsnr);
  }

  ASSERT_TRUE(heard) << tones_->hearing(0).toneWindows << "/" << tones_->hearing(1).toneWindows;
  const SegmentalSnrOptions options;
  for (int k = 0; k < 2; ++k) {
    const ToneHearing h = tones_->hearing(k);
    SCOPED_TRACE("uid " + std::to_string(h.uid) + " hearing " + std::to_string(h.hearHz) + " Hz");
    EXPECT_EQ(h.pushFailures, 0);
    const std::vector<int16_t> played = settledTone(h.pulled, h.hearHz);
    // At least five seconds of the other's tone after it settled.
    ASSERT_GE(played.size(), 5u * kToneRate);
    const SegmentalSnr snr =
        alignedSegmentalSnr(sentTone(h.hearHz, played.size(), options), played, options);
    std::printf("uid %u audio: segmental SNR %.1f dB over %zu segments\n", h.uid, snr.mean_db,
                snr.segment_db.size());
    EXPECT_GE(snr.mean_db, 10.0) << snr.countBelow(0.0) << " of " << snr.segment_db.size()
                                 << " segments below 0 dB";
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
