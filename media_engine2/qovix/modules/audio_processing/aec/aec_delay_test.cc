// Time-domain establishment of the echo-path delay.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"

#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

const char kFirstTimeLine[] = "First time delay is established, listening to delay change!";

// Feeds white noise as far end and the same noise `delay` samples later as
// near end, block by block.
class EchoFeed {
 public:
  explicit EchoFeed(uint32_t seed) : rng_(seed), dist_(-8000.f, 8000.f) {
    far_.assign(16 * kDelayEstablishLags * 4, 0.f);
  }
  void SetDelay(int samples) { delay_ = samples; }
  int Run(AecDelayEstablish* state, int blocks, bool use_set_b) {
    int delay = 0;
    for (int b = 0; b < blocks; ++b) {
      float far[kBiquadBlockLength];
      float near[kBiquadBlockLength];
      for (int n = 0; n < kBiquadBlockLength; ++n) {
        far_[pos_ % far_.size()] = dist_(rng_);
        far[n] = far_[pos_ % far_.size()];
        near[n] = 0.5f * far_[(pos_ + far_.size() - delay_) % far_.size()];
        ++pos_;
      }
      delay = aecDelayEstablish(state, far, near, use_set_b);
    }
    return delay;
  }

 private:
  std::mt19937 rng_;
  std::uniform_real_distribution<float> dist_;
  std::vector<float> far_;
  size_t pos_ = 0;
  int delay_ = 0;
};

TEST(AecDelayEstablishTest, FindsThenTracksTheDelay) {
  for (const bool use_set_b : {false, true}) {
    qovix::testing::RtcLogLines log;
    auto state = std::make_unique<AecDelayEstablish>();
    aecDelayEstablishInit(state.get());
    EchoFeed feed(3);
    feed.SetDelay(16 * 40);
    feed.Run(state.get(), 200, use_set_b);
    EXPECT_EQ(state->delay_found_once, 1) << use_set_b;
    EXPECT_EQ(state->established_delay, 40 - kDelayEstablishOffset) << use_set_b;
    feed.Run(state.get(), 1000, use_set_b);
    EXPECT_EQ(state->first_time_search, 0) << use_set_b;
    EXPECT_EQ(log.count(kFirstTimeLine), 1);
    // Tracking: a clearly different echo path wins a window.
    feed.SetDelay(16 * 70);
    EXPECT_EQ(feed.Run(state.get(), 3 * kDelayEstablishWindow, use_set_b),
              70 - kDelayEstablishOffset)
        << use_set_b;
    EXPECT_EQ(log.count(kFirstTimeLine), 1);
  }
}

TEST(AecDelayEstablishTest, ShortLagsAndSilence) {
  {
    auto state = std::make_unique<AecDelayEstablish>();
    aecDelayEstablishInit(state.get());
    EchoFeed feed(5);
    feed.SetDelay(16 * 8);  // peak at lag 8: at most the offset
    feed.Run(state.get(), 300, false);
    EXPECT_EQ(state->delay_found_once, 1);
    EXPECT_EQ(state->established_delay, 0);
    EXPECT_EQ(state->post_establish_countdown, kDelayEstablishWindow);
  }
  {
    auto state = std::make_unique<AecDelayEstablish>();
    aecDelayEstablishInit(state.get());
    for (int b = 0; b < 600; ++b) {
      float far[kBiquadBlockLength] = {};
      float near[kBiquadBlockLength] = {};
      ASSERT_EQ(aecDelayEstablish(state.get(), far, near, true), 0);
    }
    EXPECT_EQ(state->delay_found_once, 0);
    EXPECT_EQ(state->far_activity_count, 0);
  }
}

// A first delay found only after the suppressor gave up muting for it
// starts no mute of its own.
TEST(AecDelayEstablishTest, ALateFirstDelayStartsNoCountdown) {
  auto state = std::make_unique<AecDelayEstablish>();
  aecDelayEstablishInit(state.get());
  state->unfound_mute_blocks = kMaxUnfoundMuteBlocks;
  EchoFeed feed(7);
  feed.SetDelay(16 * 40);
  feed.Run(state.get(), 300, false);
  EXPECT_EQ(state->delay_found_once, 1);
  EXPECT_EQ(state->established_delay, 40 - kDelayEstablishOffset);
  EXPECT_EQ(state->post_establish_countdown, 0);
}

TEST(AecDelayEstablishTest, TrackingWindowDecision) {
  struct Case {
    const char* name;
    int peak_lag;
    int peaks;
    int far_activity;
    int expected;
  };
  // Current delay 20; candidates are the peak lag minus 12.
  const Case cases[] = {
      {"11 steps away", 43, 851, 201, 31},   {"10 steps away", 42, 851, 201, 20},
      {"850 peaks", 43, 850, 201, 20},       {"200 far samples", 43, 851, 200, 20},
      {"below the offset", 15, 900, 201, 3},
  };
  for (const Case& c : cases) {
    auto state = std::make_unique<AecDelayEstablish>();
    aecDelayEstablishInit(state.get());
    state->first_time_search = 0;
    state->established_delay = 20;
    state->establish_block_counter = kDelayEstablishWindow - 1;  // this block ends the window
    state->peak_histogram[c.peak_lag] = c.peaks;
    state->far_activity_count = c.far_activity;
    float far[kBiquadBlockLength] = {};
    float near[kBiquadBlockLength] = {};
    EXPECT_EQ(aecDelayEstablish(state.get(), far, near, false), c.expected) << c.name;
  }
  // Peaks spread over more than five lags are not a decision.
  auto state = std::make_unique<AecDelayEstablish>();
  aecDelayEstablishInit(state.get());
  state->first_time_search = 0;
  state->established_delay = 20;
  state->establish_block_counter = kDelayEstablishWindow - 1;
  state->peak_histogram[43] = 800;
  state->peak_histogram[100] = 100;
  state->far_activity_count = 300;
  float far[kBiquadBlockLength] = {};
  float near[kBiquadBlockLength] = {};
  EXPECT_EQ(aecDelayEstablish(state.get(), far, near, false), 20);
}

}  // namespace
}  // namespace webrtc
