#include "media_engine2/webrtc/video/video_quality_observer.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "media_engine2/webrtc/video/histogram_test_util.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using test::OnlySample;

constexpr char kMeanTimeBetweenFreezes[] = "WebRTC.Video.MeanTimeBetweenFreezesMs";
constexpr char kMeanFreezeDuration[] = "WebRTC.Video.MeanFreezeDurationMs";
constexpr char kTimeInHd[] = "WebRTC.Video.TimeInHdPercentage";
constexpr char kTimeInBlocky[] = "WebRTC.Video.TimeInBlockyVideoPercentage";
constexpr char kDownswitches[] = "WebRTC.Video.NumberResolutionDownswitchesPerMinute";

struct Frame {
  int64_t delay_ms;  // after the previous frame
  int width = 640;
  int height = 360;
  absl::optional<uint8_t> qp = absl::nullopt;
  bool pause_before = false;
};

// Feeds `frames` to a fresh observer and destroys it (which reports).
void Play(const std::vector<Frame>& frames, VideoCodecType codec = kVideoCodecVP8,
          VideoContentType content = VideoContentType::UNSPECIFIED) {
  VideoQualityObserver observer(content);
  int64_t now_ms = 10000;
  for (const Frame& frame : frames) {
    now_ms += frame.delay_ms;
    if (frame.pause_before) observer.OnStreamInactive();
    observer.OnDecodedFrame(frame.qp, frame.width, frame.height, now_ms, codec);
  }
}

std::vector<Frame> Delays(const std::vector<int64_t>& delays) {
  std::vector<Frame> frames = {{0}};
  for (int64_t delay : delays) frames.push_back({delay});
  return frames;
}

class VideoQualityObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics::Enable();
    metrics::Reset();
  }
};

TEST_F(VideoQualityObserverTest, FreezeNeedsFiveDelaysAndThreeTimesTheAverage) {
  struct Case {
    const char* name;
    std::vector<int64_t> delays;
    int freeze_ms;        // -1: no freeze
    int between_freezes;  // mean smooth playback
  };
  const Case cases[] = {
      // Average (5 x 33 + 300) / 6 = 77, threshold max(231, 227).
      {"long", {33, 33, 33, 33, 33, 300}, 300, 165},
      // Average 52, threshold 202.
      {"short", {33, 33, 33, 33, 33, 150}, -1, 315},
      // Four delays never make a freeze, however long.
      {"first four", {33, 5000, 5000, 5000}, -1, 15033},
      // With the fifth delay a long one can be a freeze.
      {"fifth", {33, 33, 33, 33, 2000, 33}, 2000, (132 + 33) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metrics::Reset();
    Play(Delays(c.delays));
    EXPECT_EQ(OnlySample(kMeanFreezeDuration), c.freeze_ms);
    EXPECT_EQ(OnlySample(kMeanTimeBetweenFreezes), c.between_freezes);
  }
}

TEST_F(VideoQualityObserverTest, PauseRestartsSmoothPlaybackWithoutADelay) {
  std::vector<Frame> frames = Delays({33, 33});
  frames.push_back({5000, 640, 360, absl::nullopt, /*pause_before=*/true});
  for (int i = 0; i < 5; ++i) frames.push_back({33});
  // A freeze only because the gap across the pause is not in the average:
  // with it the threshold would be 1827 ms.
  frames.push_back({250});
  Play(frames);
  // Periods 66 before the pause and 5 x 33 after it, up to the freeze.
  EXPECT_EQ(OnlySample(kMeanTimeBetweenFreezes), (66 + 165) / 2);
  EXPECT_EQ(OnlySample(kMeanFreezeDuration), 250);
}

TEST_F(VideoQualityObserverTest, ShortVideoReportsOnlyTheMeans) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  std::vector<Frame> frames;
  for (int i = 0; i < 26; ++i) frames.push_back({i == 0 ? 0 : 100, 1280, 720});
  Play(frames, kVideoCodecVP8, VideoContentType::SCREENSHARE);  // 2.5 s
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.MeanTimeBetweenFreezesMs"), 2500);
  EXPECT_EQ(OnlySample(kMeanTimeBetweenFreezes), -1);
  EXPECT_EQ(OnlySample("WebRTC.Video.Screenshare.TimeInHdPercentage"), -1);
  EXPECT_TRUE(log.contains("WebRTC.Video.Screenshare.MeanTimeBetweenFreezesMs 2500\n"));
  EXPECT_FALSE(log.contains("Percentage"));
}

TEST_F(VideoQualityObserverTest, TimeSharesOfResolutionAndQp) {
  struct Case {
    const char* name;
    int width;
    int height;
    absl::optional<uint8_t> qp;
    VideoCodecType codec;
    int hd_percent;
    int blocky_percent;
  };
  const Case cases[] = {
      {"hd from 960x540", 960, 540, 30, kVideoCodecVP8, 100, 0},
      {"959x540 is medium", 959, 540, 30, kVideoCodecVP8, 0, 0},
      {"vp8 qp 71 blocky", 1280, 720, 71, kVideoCodecVP8, 100, 100},
      {"vp8 qp 70 not", 1280, 720, 70, kVideoCodecVP8, 100, 0},
      {"vp9 qp 61 blocky", 640, 360, 61, kVideoCodecVP9, 0, 100},
      {"vp9 qp 60 not", 640, 360, 60, kVideoCodecVP9, 0, 0},
      {"h264 never", 640, 360, 200, kVideoCodecH264, 0, 0},
      {"no qp", 640, 360, absl::nullopt, kVideoCodecVP8, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    metrics::Reset();
    std::vector<Frame> frames;
    for (int i = 0; i <= 40; ++i) frames.push_back({i == 0 ? 0 : 100, c.width, c.height, c.qp});
    Play(frames, c.codec);  // 4 s
    EXPECT_EQ(OnlySample(kTimeInHd), c.hd_percent);
    EXPECT_EQ(OnlySample(kTimeInBlocky), c.blocky_percent);
    EXPECT_EQ(OnlySample(kDownswitches), 0);
  }
}

TEST_F(VideoQualityObserverTest, CountsResolutionDownswitchesPerMinute) {
  // 720p, 360p, 720p over one minute: one downswitch; the upswitch is free.
  std::vector<Frame> frames;
  for (int i = 0; i <= 60; ++i) {
    const bool low = i >= 20 && i < 40;
    frames.push_back({i == 0 ? 0 : 1000, low ? 640 : 1280, low ? 360 : 720});
  }
  Play(frames);
  EXPECT_EQ(OnlySample(kDownswitches), 1);
  // The 720p frames are followed by 40 s of decoded time at HD (the delay
  // after a frame counts at that frame's resolution).
  EXPECT_EQ(OnlySample(kTimeInHd), 40 * 100 / 60);
}

TEST_F(VideoQualityObserverTest, NothingWithoutDecodedFrames) {
  qovix::testing::RtcLogLines log(rtc::LS_VERBOSE);
  { VideoQualityObserver observer(VideoContentType::UNSPECIFIED); }
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(OnlySample(kMeanTimeBetweenFreezes), -1);
}

}  // namespace
}  // namespace webrtc
