// Two SDK connections join one channel through the access-point, gateway and
// relay stand-ins with the real media makers installed: each publishes a PCM
// track and pushes a tone of its own (A 1 kHz, B 440 Hz) every 10 ms, as a
// capture device would; each pulls its mixed playout every 10 ms, as a
// playout device would. Each must hear the other's tone (frequency by
// zero crossings and by a Goertzel filter, level against what was sent)
// and never its own. The encoder, the network sink, the relay, the network
// source, the jitter buffer and the decoder lie between the two.

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/engine/connection_media.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "testing/join/join_fixture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = kRate / 100;  // 10 ms
constexpr double kAmplitude = 8000.0;
// What is judged: 100 ms windows; 1 s of them in a row counts as heard.
constexpr size_t kWindow = kRate / 10;
constexpr int kWindowsHeard = 10;
constexpr double kPi = 3.14159265358979323846;

// Power at `hz` over the window against its whole power (1 for a pure tone
// at that frequency, near 0 for another).
double goertzelShare(const int16_t* samples, size_t count, double hz) {
  const double w = 2.0 * kPi * hz / kRate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  double energy = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    energy += x * x;
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (energy <= 0.0) return 0.0;
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A pure tone of N samples gives power N^2 A^2 / 4 and energy N A^2 / 2.
  return power / (energy * static_cast<double>(count) / 2.0);
}

double zeroCrossingHz(const int16_t* samples, size_t count) {
  size_t crossings = 0;
  for (size_t i = 1; i < count; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return static_cast<double>(crossings) * kRate / (2.0 * static_cast<double>(count));
}

double rms(const int16_t* samples, size_t count) {
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// One side of the call (test worker, except the waits).
struct Side {
  double sendHz = 0.0;
  double hearHz = 0.0;
  std::unique_ptr<JoinClient> client;
  rtc::ILocalUser* user = nullptr;
  qovix_refptr<rtc::IAudioPcmDataSender> sender;
  qovix_refptr<rtc::ILocalAudioTrack> track;
  uint64_t sent = 0;
  std::vector<int16_t> window;
  int toneWindows = 0;
  int pushFailures = 0;
  int pullFailures = 0;
  // The windows of the heard run, judged at the end.
  std::vector<double> crossingHz;
  std::vector<double> levels;
  std::vector<double> shares;
  std::vector<double> ownShares;
};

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
    timer_.reset();
    for (Side* side : {&a_, &b_}) {
      if (side->user != nullptr && side->track) side->user->unpublishAudio(side->track);
      side->track = nullptr;
      side->sender = nullptr;
      side->client.reset();
    }
    service_.reset();
    servers_.stop();
  }

  void makeSide(Side* side, uint32_t uid, double send_hz, double hear_hz) {
    rtc::RtcConnectionConfiguration config;
    config.clientRoleType = 1;
    // Playout is pulled by the application, in the format below.
    config.enableAudioRecordingOrPlayout = false;
    config.audioSubscriptionOptions.bytesPerSample = 2;
    config.audioSubscriptionOptions.numberOfChannels = 1;
    config.audioSubscriptionOptions.sampleRateHz = kRate;
    side->sendHz = send_hz;
    side->hearHz = hear_hz;
    side->client = std::make_unique<JoinClient>(service_->service(), uid, config);
    ASSERT_TRUE(side->client->valid());
    auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(side->client->connection().get());
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(connection->getLocalUser(), nullptr);
    side->user = connection->getLocalUser()->localUser();
    ASSERT_NE(side->user, nullptr);
    side->sender = service_->service()->getMediaNodeFactory()->createAudioPcmDataSender();
    ASSERT_TRUE(side->sender);
    side->track = service_->service()->createCustomAudioTrack(side->sender);
    ASSERT_TRUE(side->track);
    side->track->setEnabled(true);
  }

  // One 10 ms step of a side: push its tone, pull what it hears.
  void step(Side* side) {
    int16_t block[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(side->sent + i) / kRate;
      block[i] = static_cast<int16_t>(kAmplitude * std::sin(2.0 * kPi * side->sendHz * t));
    }
    side->sent += kBlock;
    if (side->sender->sendAudioPcmData(block, 0, kBlock, 2, 1, kRate) != 0) ++side->pushFailures;
    int16_t heard[kBlock] = {};
    rtc::AudioPcmDataInfo info;
    info.sampleCount = kBlock;
    if (!side->user->pullMixedAudioPcmData(heard, info) || info.samplesOut != kBlock) {
      ++side->pullFailures;
      return;
    }
    side->window.insert(side->window.end(), heard, heard + kBlock);
    if (side->window.size() < kWindow) return;
    const double share = goertzelShare(side->window.data(), kWindow, side->hearHz);
    if (share > 0.8) {
      ++side->toneWindows;
      side->crossingHz.push_back(zeroCrossingHz(side->window.data(), kWindow));
      side->levels.push_back(rms(side->window.data(), kWindow));
      side->shares.push_back(share);
      side->ownShares.push_back(goertzelShare(side->window.data(), kWindow, side->sendHz));
    } else if (side->toneWindows < kWindowsHeard) {
      // Only an unbroken second counts.
      side->toneWindows = 0;
      side->crossingHz.clear();
      side->levels.clear();
      side->shares.clear();
      side->ownShares.clear();
    }
    side->window.clear();
  }

  bool bothHeard() const {
    return a_.toneWindows >= kWindowsHeard && b_.toneWindows >= kWindowsHeard;
  }

  ScopedTempDir folder_{"qovix_m2"};
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  TestWorker worker_{"ToneClock"};
  commons::IoTimerPtr timer_;
  std::mutex mutex_;
  std::condition_variable heard_;
  Side a_;
  Side b_;
};

TEST_F(TwoEngineMediaTest, EachSideHearsTheOthersToneThroughTheRelay) {
  ASSERT_NO_FATAL_FAILURE(makeSide(&a_, 1001, 1000.0, 440.0));
  ASSERT_NO_FATAL_FAILURE(makeSide(&b_, 1002, 440.0, 1000.0));

  ASSERT_EQ(a_.client->join(kChannel), 0);
  ASSERT_EQ(b_.client->join(kChannel), 0);
  ASSERT_TRUE(a_.client->waitForLine("connected 1")) << ::testing::PrintToString(a_.client->lines());
  ASSERT_TRUE(b_.client->waitForLine("connected 1")) << ::testing::PrintToString(b_.client->lines());
  ASSERT_TRUE(a_.client->waitForLine("joined 1002"));
  ASSERT_TRUE(b_.client->waitForLine("joined 1001"));
  ASSERT_EQ(a_.user->publishAudio(a_.track), 0);
  ASSERT_EQ(b_.user->publishAudio(b_.track), 0);

  // The clock of both devices: one 10 ms step per tick.
  worker_.run([this] {
    timer_ = worker_.get()->createTimer(
        [this] {
          std::lock_guard<std::mutex> lock(mutex_);
          step(&a_);
          step(&b_);
          if (bothHeard()) heard_.notify_all();
        },
        10, true);
  });
  ASSERT_NE(timer_, nullptr);
  bool heard = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    heard = heard_.wait_for(lock, std::chrono::seconds(30), [this] { return bothHeard(); });
  }
  worker_.run([this] { timer_.reset(); });
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_TRUE(heard) << "A heard " << a_.toneWindows << " windows of 440 Hz, B "
                     << b_.toneWindows << " of 1 kHz; pull failures " << a_.pullFailures << "/"
                     << b_.pullFailures << ", push failures " << a_.pushFailures << "/"
                     << b_.pushFailures;

  const double sent_rms = kAmplitude / std::sqrt(2.0);
  for (const Side* side : {&a_, &b_}) {
    SCOPED_TRACE("side hearing " + std::to_string(side->hearHz) + " Hz");
    EXPECT_EQ(side->pushFailures, 0);
    ASSERT_GE(side->crossingHz.size(), static_cast<size_t>(kWindowsHeard));
    for (size_t k = 0; k < side->crossingHz.size(); ++k) {
      // The other's tone, within 2 %, at its level within 3 dB, and not
      // the side's own tone coming back.
      EXPECT_NEAR(side->crossingHz[k], side->hearHz, side->hearHz * 0.02) << "window " << k;
      EXPECT_NEAR(20.0 * std::log10(side->levels[k] / sent_rms), 0.0, 3.0) << "window " << k;
      EXPECT_GT(side->shares[k], 0.8) << "window " << k;
      EXPECT_LT(side->ownShares[k], 0.05) << "window " << k;
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
