// Two SDK connections join one channel through the access-point, gateway and
// relay stand-ins with the real media makers installed; each publishes a PCM
// track and sends its own tone (A 1 kHz, B 440 Hz), each pulls its playout.
// Between the two lie the encoder, the network sink, the call engine, the
// relay, the network source, the jitter buffer and the decoder. Each side
// must hear the other's tone at its frequency and level, and never its own.

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/engine/connection_media.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

class TwoEngineMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the service starts: its globals make the media engine manager.
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path());
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    exchange_.reset();
    service_.reset();
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_m2"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> exchange_;
};

TEST_F(TwoEngineMediaTest, EachSideHearsTheOthersToneThroughTheRelay) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  const bool heard = exchange_->run(std::chrono::seconds(30), nullptr);
  const ToneHearing hearings[] = {exchange_->hearing(0), exchange_->hearing(1)};
  ASSERT_TRUE(heard) << "1001 heard " << hearings[0].toneWindows << " windows of 440 Hz (last "
                     << hearings[0].lastCrossingHz << " Hz, level " << hearings[0].lastLevel
                     << "), 1002 " << hearings[1].toneWindows << " of 1 kHz (last "
                     << hearings[1].lastCrossingHz << " Hz, level " << hearings[1].lastLevel
                     << "); pull failures " << hearings[0].pullFailures << "/"
                     << hearings[1].pullFailures;

  // The relay carried both directions as audio records.
  EXPECT_GT(servers_.relay().count(rtc::kKemAudioPacketUri), 0);
  for (const ToneHearing& h : hearings) {
    SCOPED_TRACE("uid " + std::to_string(h.uid) + " hearing " + std::to_string(h.hearHz) + " Hz");
    EXPECT_EQ(h.pushFailures, 0);
    ASSERT_GE(h.crossingHz.size(), static_cast<size_t>(kToneWindowsHeard));
    for (size_t k = 0; k < h.crossingHz.size(); ++k) {
      // The other's tone within 2 %, at the level it was sent within 3 dB,
      // and nothing of the side's own tone.
      EXPECT_NEAR(h.crossingHz[k], h.hearHz, h.hearHz * 0.02) << "window " << k;
      EXPECT_NEAR(20.0 * std::log10(h.levels[k] / sentToneLevel()), 0.0, 3.0) << "window " << k;
      EXPECT_LT(h.ownShares[k], 0.05) << "window " << k;
    }
  }
}

// The analysis the test relies on, on tones made here: it must tell the
// two tones apart and measure them, or the end-to-end test proves nothing.
TEST(ToneAnalysisTest, TellsTheTonesApartAndMeasuresThem) {
  struct Case {
    double hz;
    double amplitude;
  };
  const Case cases[] = {{440.0, 8000.0}, {1000.0, 8000.0}, {1000.0, 800.0}};
  constexpr size_t kCount = kToneRate / 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz at " + std::to_string(c.amplitude));
    std::vector<int16_t> tone(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      tone[i] = static_cast<int16_t>(c.amplitude * std::sin(2.0 * 3.14159265358979323846 * c.hz *
                                                            static_cast<double>(i) / kToneRate));
    }
    const double other = c.hz == 440.0 ? 1000.0 : 440.0;
    EXPECT_GT(goertzelShare(tone.data(), kCount, c.hz, kToneRate), 0.95);
    EXPECT_LT(goertzelShare(tone.data(), kCount, other, kToneRate), 0.05);
    EXPECT_NEAR(zeroCrossingHz(tone.data(), kCount, kToneRate), c.hz, c.hz * 0.02);
    EXPECT_NEAR(rmsLevel(tone.data(), kCount), c.amplitude / std::sqrt(2.0), c.amplitude * 0.01);
  }
  const std::vector<int16_t> silence(kCount, 0);
  EXPECT_EQ(goertzelShare(silence.data(), kCount, 440.0, kToneRate), 0.0);
  EXPECT_EQ(rmsLevel(silence.data(), kCount), 0.0);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
