#include "media_engine2/webrtc/video/stream_synchronization.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"

namespace webrtc {
namespace {

constexpr uint32_t kNtpBaseSecs = 3900000000u;

// NTP seconds and fraction of `ms` after the base.
void NtpOf(int64_t ms, uint32_t* secs, uint32_t* frac) {
  *secs = kNtpBaseSecs + static_cast<uint32_t>(ms / 1000);
  *frac = static_cast<uint32_t>(((ms % 1000) << 32) / 1000);
}

// A stream whose timing a test scripts. Capture time c (ms) has the RTP
// timestamp c * rate_khz; a packet captured at c arrives at c + delay. Each
// round moves capture on by one second and pairs it in a sender report.
class ScriptedSyncSource : public SyncSource {
 public:
  ScriptedSyncSource(int id, uint32_t rate_khz, int64_t network_delay_ms)
      : id_(id), rate_khz_(rate_khz), network_delay_ms_(network_delay_ms) {}

  void NextRound() {
    ++round_;
    new_packet_ = true;
  }
  int GetSyncId() const override { return id_; }
  absl::optional<SyncInfo> ReadSyncInfo() const override {
    if (round_ == 0) return absl::nullopt;
    const int64_t capture_ms = round_ * 1000;
    SyncInfo info;
    info.latest_received_capture_timestamp = static_cast<uint32_t>(capture_ms * rate_khz_);
    info.latest_receive_time_ms = 100000 + capture_ms + network_delay_ms_;
    if (!no_sender_report_)
      NtpOf(capture_ms, &info.capture_time_ntp_secs, &info.capture_time_ntp_frac);
    // A clock that never advances pairs every report with one timestamp.
    info.capture_time_source_clock =
        frozen_clock_ ? 1000u : static_cast<uint32_t>(capture_ms * rate_khz_);
    info.current_delay_ms = floor_ms_;
    return info;
  }
  uint32_t PlayoutRtpTimestamp() const override { return playout_timestamp_; }
  void SetPlayoutDelayFloor(int delay_ms) override {
    floor_ms_ = delay_ms;
    floors_.push_back(delay_ms);
  }

  const std::vector<int>& floors() const { return floors_; }
  int floor_ms() const { return floor_ms_; }
  void set_no_sender_report() { no_sender_report_ = true; }
  void set_frozen_clock() { frozen_clock_ = true; }
  void set_playout_timestamp(uint32_t ts) { playout_timestamp_ = ts; }
  int64_t round() const { return round_; }

 private:
  const int id_;
  const uint32_t rate_khz_;
  const int64_t network_delay_ms_;
  int64_t round_ = 0;
  bool new_packet_ = false;
  bool no_sender_report_ = false;
  bool frozen_clock_ = false;
  int floor_ms_ = 0;
  uint32_t playout_timestamp_ = 0;
  std::vector<int> floors_;
};

TEST(StreamSynchronizationTest, FirstStepsOfTheFilter) {
  struct Case {
    const char* name;
    int relative_delay_ms;
    bool acts;
    int audio_target_ms;
    int video_target_ms;
  };
  const Case cases[] = {
      {"video 120 ms behind: average 30 acts", 120, true, 15, 0},
      {"video 100 ms behind: average 25 waits", 100, false, 0, 0},
      {"1000 ms: the step is capped at 80", 1000, true, 80, 0},
      {"audio 200 ms behind: video waits", -200, true, 0, 25},
  };
  for (const Case& c : cases) {
    StreamSynchronization sync(1, 2);
    int audio_target = 0;
    int video_target = 0;
    EXPECT_EQ(sync.ComputeDelays(c.relative_delay_ms, 0, &audio_target, &video_target), c.acts)
        << c.name;
    EXPECT_EQ(audio_target, c.audio_target_ms) << c.name;
    EXPECT_EQ(video_target, c.video_target_ms) << c.name;
  }
}

TEST(StreamSynchronizationTest, SignFlipTakesBackExtraVideoDelayFirst) {
  StreamSynchronization sync(1, 2);
  int audio_target = 0;
  int video_target = 0;
  ASSERT_TRUE(sync.ComputeDelays(-200, 0, &audio_target, &video_target));
  ASSERT_EQ(sync.extra_video_delay_ms(), 25);
  // Now video is behind: the extra video delay shrinks, audio gets none.
  audio_target = 0;
  ASSERT_TRUE(sync.ComputeDelays(200, 0, &audio_target, &video_target));
  EXPECT_LT(sync.extra_video_delay_ms(), 25);
  EXPECT_EQ(sync.extra_audio_delay_ms(), 0);
  EXPECT_EQ(audio_target, 0);
}

TEST(StreamSynchronizationTest, RelativeDelayBounds) {
  struct Case {
    int64_t video_receive_offset_ms;
    bool accepted;
  };
  const Case cases[] = {{10001, false}, {10000, true}, {-10000, true}, {-10001, false}};
  for (const Case& c : cases) {
    StreamSynchronization::Measurements audio;
    StreamSynchronization::Measurements video;
    for (int64_t ms : {1000, 2000}) {
      SyncInfo info;
      NtpOf(ms, &info.capture_time_ntp_secs, &info.capture_time_ntp_frac);
      info.capture_time_source_clock = static_cast<uint32_t>(ms * 48);
      info.latest_received_capture_timestamp = static_cast<uint32_t>(ms * 48);
      info.latest_receive_time_ms = 50000;
      ASSERT_TRUE(UpdateSyncMeasurements(info, &audio));
      info.capture_time_source_clock = static_cast<uint32_t>(ms * 90);
      info.latest_received_capture_timestamp = static_cast<uint32_t>(ms * 90);
      info.latest_receive_time_ms = 50000 + c.video_receive_offset_ms;
      ASSERT_TRUE(UpdateSyncMeasurements(info, &video));
    }
    int relative = 0;
    EXPECT_EQ(StreamSynchronization::ComputeRelativeDelay(audio, video, &relative), c.accepted)
        << c.video_receive_offset_ms;
    EXPECT_EQ(relative, c.video_receive_offset_ms);
  }
}

class StreamSyncModuleTest : public ::testing::Test {
 protected:
  void Round(int times = 1) {
    for (int i = 0; i < times; ++i) {
      audio_.NextRound();
      video_.NextRound();
      module_.Process();
    }
  }

  rtc::ScopedFakeClock fake_clock_;
  ScriptedSyncSource audio_{2, 48, 50};
  ScriptedSyncSource video_{1, 90, 250};  // 200 ms later than audio
  StreamSyncModule module_{&video_};
};

TEST_F(StreamSyncModuleTest, LateVideoConvergesInStepsOfAtMost80Ms) {
  module_.SetAudioSyncSource(&audio_);
  Round(60);
  ASSERT_FALSE(audio_.floors().empty());
  int previous = 0;
  for (int floor : audio_.floors()) {
    EXPECT_LE(std::abs(floor - previous), 80);
    previous = floor;
  }
  // Audio waits for video; video gets no extra delay.
  EXPECT_NEAR(audio_.floor_ms() - video_.floor_ms(), 200, 60);
  EXPECT_EQ(video_.floor_ms(), 0);
}

TEST_F(StreamSyncModuleTest, RoundsWithoutWhatTheyNeedAreSkipped) {
  Round(5);  // no audio source
  EXPECT_TRUE(video_.floors().empty());

  ScriptedSyncSource no_report(3, 48, 50);
  no_report.set_no_sender_report();
  module_.SetAudioSyncSource(&no_report);
  for (int i = 0; i < 5; ++i) {
    no_report.NextRound();
    video_.NextRound();
    module_.Process();
  }
  EXPECT_TRUE(no_report.floors().empty());

  ScriptedSyncSource frozen(4, 48, 50);
  frozen.set_frozen_clock();
  module_.SetAudioSyncSource(&frozen);
  for (int i = 0; i < 5; ++i) {
    frozen.NextRound();
    video_.NextRound();
    module_.Process();
  }
  EXPECT_TRUE(frozen.floors().empty());
  EXPECT_TRUE(video_.floors().empty());
}

TEST_F(StreamSyncModuleTest, NoNewVideoPacketNoStep) {
  module_.SetAudioSyncSource(&audio_);
  Round(8);
  const size_t steps = audio_.floors().size();
  ASSERT_GT(steps, 0u);
  for (int i = 0; i < 5; ++i) {
    audio_.NextRound();
    module_.Process();
  }
  EXPECT_EQ(audio_.floors().size(), steps);
}

TEST_F(StreamSyncModuleTest, OffsetMovesWithTimeToRender) {
  int64_t offset = 0;
  double freq = 0;
  EXPECT_FALSE(module_.GetStreamSyncOffset(0, 0, &offset, &freq));  // no audio
  module_.SetAudioSyncSource(&audio_);
  Round(3);
  audio_.set_playout_timestamp(2000 * 48);
  const int64_t now = rtc::ClockNowMillis();
  ASSERT_TRUE(module_.GetStreamSyncOffset(2000 * 90, now, &offset, &freq));
  EXPECT_EQ(offset, 0);
  EXPECT_NEAR(freq, 90.0, 0.01);
  ASSERT_TRUE(module_.GetStreamSyncOffset(2000 * 90, now + 30, &offset, &freq));
  EXPECT_EQ(offset, -30);
}

TEST_F(StreamSyncModuleTest, SameSourceKeepsTheFilterAndANewPairingRestartsIt) {
  // Video 100 ms behind: the first filtered step averages 25 ms (no action),
  // the second 43 ms (action), unless the filter starts over in between.
  for (bool re_pair : {false, true}) {
    ScriptedSyncSource audio(2, 48, 50);
    ScriptedSyncSource video(1, 90, 150);
    StreamSyncModule module(&video);
    module.SetAudioSyncSource(&audio);
    auto round = [&] {
      audio.NextRound();
      video.NextRound();
      module.Process();
    };
    round();  // one sender report each: no clock mapping yet
    round();
    ASSERT_TRUE(audio.floors().empty());
    if (re_pair) module.SetAudioSyncSource(nullptr);
    module.SetAudioSyncSource(&audio);
    round();
    EXPECT_EQ(audio.floors().empty(), re_pair) << "re-paired: " << re_pair;
  }
}

TEST_F(StreamSyncModuleTest, ProcessesOncePerSecond) {
  module_.Process();
  EXPECT_EQ(module_.TimeUntilNextProcess(), 1000);
  fake_clock_.AdvanceMs(400);
  EXPECT_EQ(module_.TimeUntilNextProcess(), 600);
}

}  // namespace
}  // namespace webrtc
