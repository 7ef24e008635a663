// Two SDK connections join one channel through the access-point, gateway and
// relay stand-ins with the real media makers installed; each publishes a PCM
// track and sends its own tone (A 1 kHz, B 440 Hz), each pulls its playout.
// (Video between the two is two_engine_video_test.cc.)
// Between the two lie the encoder, the network sink, the call engine, the
// relay, the network source, the jitter buffer and the decoder. Each side
// must hear the other's tone at its frequency and level, and never its own;
// with media encryption on, only when both use the same key.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

// How far a window's level may stray from the sent tone's. Under
// ThreadSanitizer the receiving side runs several times slower, and a packet
// that comes too late is concealed, which costs a window a few dB.
#if defined(__SANITIZE_THREAD__)
constexpr double kLevelToleranceDb = 6.0;
#else
constexpr double kLevelToleranceDb = 3.0;
#endif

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
      EXPECT_NEAR(20.0 * std::log10(h.levels[k] / sentToneLevel()), 0.0, kLevelToleranceDb)
          << "window " << k;
      EXPECT_LT(h.ownShares[k], 0.05) << "window " << k;
    }
  }
}

// Both sides switch encryption on before they join. With one key each hears
// the other as before; with two keys every record fails its check at the
// receiver and is dropped: nothing of the tone is heard, and the failure is
// reported as error 120 at most once every 2 s, not once per dropped record.
TEST_F(TwoEngineMediaTest, EqualKeysCarryTheToneAndDifferentKeysDropIt) {
  struct Row {
    const char* name;
    uint32_t uids[2];
    const char* keys[2];
    bool heard;
  };
  // Users of their own per row: nothing of the first row's calls can stand
  // in for the second's.
  const Row rows[] = {
      {"equal keys", {1001, 1002}, {"shared-media-key", "shared-media-key"}, true},
      {"different keys", {2001, 2002}, {"media-key-of-2001", "media-key-of-2002"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    exchange_ = std::make_unique<ToneExchange>(service_->service());
    ASSERT_EQ(exchange_->prepare({row.uids[0], 1000.0}, {row.uids[1], 440.0}), "");
    JoinClient* clients[2] = {exchange_->client(0), exchange_->client(1)};
    for (int k = 0; k < 2; ++k) {
      auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(clients[k]->connection().get());
      ASSERT_NE(connection, nullptr);
      ASSERT_EQ(connection->enableEncryption(true, {4, row.keys[k]}), 0);
    }
    const int relayed_before = servers_.relay().count(rtc::kKemAudioPacketUri);
    // No record can be received, nor reported, before this.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");

    if (row.heard) {
      ASSERT_TRUE(exchange_->run(std::chrono::seconds(30), nullptr))
          << exchange_->hearing(0).toneWindows << "/" << exchange_->hearing(1).toneWindows;
      for (JoinClient* client : clients) EXPECT_EQ(client->countLines("error 120"), 0u);
    } else {
      // The most windows in a row that held the other's tone, on either
      // side, over the whole exchange.
      std::atomic<int> most_heard{0};
      const auto watch = [&](const ToneHearing& a, const ToneHearing& b) {
        most_heard.store(std::max({most_heard.load(), a.toneWindows, b.toneWindows}));
      };
      // The tone flows while the clock runs: run it until each side has
      // reported the records it cannot open (at most 30 s), then a few
      // seconds more.
      const auto both_reported = [&] {
        return clients[0]->countLines("error 120") > 0 && clients[1]->countLines("error 120") > 0;
      };
      for (int round = 0; round < 15 && !both_reported(); ++round) {
        EXPECT_FALSE(exchange_->run(std::chrono::seconds(2), watch));
      }
      EXPECT_FALSE(exchange_->run(std::chrono::seconds(3), watch));
      // Counted once both reports are surely in.
      for (JoinClient* client : clients) {
        EXPECT_TRUE(client->waitForLine("error 120"))
            << client->uid() << ::testing::PrintToString(client->lines());
        EXPECT_TRUE(client->waitForLine("encryption error 1")) << client->uid();
      }
      // At most one report per 2000 ms of receive time: every report heard
      // by now came from a record received since `started`.
      int reports[2];
      for (int k = 0; k < 2; ++k)
        reports[k] = static_cast<int>(clients[k]->countLines("error 120"));
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      const int most = static_cast<int>(elapsed.count() / 2000) + 1;
      for (int k = 0; k < 2; ++k) {
        const ToneHearing h = exchange_->hearing(k);
        SCOPED_TRACE("uid " + std::to_string(h.uid));
        EXPECT_GT(h.windows, 10u) << "the playout was pulled all along";
        EXPECT_EQ(h.toneWindows, 0);
        EXPECT_EQ(h.pushFailures, 0);
      }
      EXPECT_EQ(most_heard.load(), 0);
      // The records did travel: dropped at the receivers, reported far
      // less often than they came.
      const int relayed = servers_.relay().count(rtc::kKemAudioPacketUri) - relayed_before;
      EXPECT_GT(relayed, 100);
      for (int k = 0; k < 2; ++k) {
        EXPECT_GE(reports[k], 1) << clients[k]->uid();
        EXPECT_LE(reports[k], most) << clients[k]->uid() << " in " << elapsed.count() << " ms";
        EXPECT_LT(reports[k] * 20, relayed) << clients[k]->uid();
      }
    }
    exchange_.reset();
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
