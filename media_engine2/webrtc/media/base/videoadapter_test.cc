#include "media_engine2/webrtc/media/base/videoadapter.h"

#include <climits>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace cricket {
namespace {

constexpr int64_t k30FpsNs = 33333333;

struct Size {
  int32_t crop_w = -1, crop_h = -1, w = -1, h = -1;
};

bool Decide(VideoAdapter* adapter, int32_t in_w, int32_t in_h, int64_t t_ns, Size* out) {
  return adapter->DecideFrameSize(in_w, in_h, t_ns, &out->crop_w, &out->crop_h, &out->w, &out->h);
}

OutputVideoFormat Format(int32_t w, int32_t h, int64_t interval_ns) {
  OutputVideoFormat f;
  f.width = w;
  f.height = h;
  f.interval_ns = interval_ns;
  return f;
}

TEST(VideoAdapterTest, FrameRateGate) {
  VideoAdapter adapter;
  adapter.SetResolutionAndRateLimits(absl::nullopt, INT_MAX, 15);
  std::vector<bool> kept;
  Size out;
  for (int i = 0; i < 9; ++i) kept.push_back(Decide(&adapter, 640, 480, i * k30FpsNs, &out));
  // Frames 0 and 1 pass (1 meets the expected time exactly), then every
  // other frame.
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false, true, false, true, false, true, false}));
  EXPECT_EQ(adapter.frames_in(), 9);
  EXPECT_EQ(adapter.frames_out(), 5);

  // A jump of two intervals or more passes and restarts the gate half an
  // interval ahead.
  // The gate expects the next frame at 300 ms; 466.7 ms is 2.5 intervals away.
  const int64_t jump = 8 * k30FpsNs + 3 * 66666666;
  EXPECT_TRUE(Decide(&adapter, 640, 480, jump, &out));
  EXPECT_FALSE(Decide(&adapter, 640, 480, jump + 33333332, &out));
  EXPECT_TRUE(Decide(&adapter, 640, 480, jump + 33333333, &out));
}

TEST(VideoAdapterTest, RequestedIntervalGatesToo) {
  VideoAdapter adapter;
  adapter.RequestOutputFormat(Format(640, 480, 2 * k30FpsNs));
  Size out;
  int kept = 0;
  for (int i = 0; i < 10; ++i) kept += Decide(&adapter, 640, 480, i * k30FpsNs, &out) ? 1 : 0;
  EXPECT_EQ(kept, 6);  // frames 0, 1, 3, 5, 7, 9
}

TEST(VideoAdapterTest, ScaleSearchAndAlignment) {
  struct Case {
    const char* name;
    int32_t alignment;
    absl::optional<int32_t> target;
    int32_t max_pixels;
    int32_t in_w, in_h;
    Size expected;
  };
  const Case cases[] = {
      {"no request passes unscaled", 1, absl::nullopt, INT_MAX, 1280, 720, {1280, 720, 1280, 720}},
      {"max 307200: 3/4 too big, 1/2 kept",
       1,
       absl::nullopt,
       307200,
       1280,
       720,
       {1280, 720, 640, 360}},
      {"target 600000: 3/4 closer than 1/1", 1, 600000, 921600, 1280, 720, {1280, 720, 960, 540}},
      // 3/8 (129,600) is closer to the target than 1/4 (57,600).
      {"search stops after the first scale under the target",
       1,
       100000,
       921600,
       1280,
       720,
       {1280, 720, 480, 270}},
      {"alignment 16 at 1/2 rounds to 32",
       16,
       absl::nullopt,
       307200,
       1280,
       720,
       {1280, 704, 640, 352}},
      {"alignment rounds up within the input",
       4,
       absl::nullopt,
       INT_MAX,
       642,
       481,
       {640, 480, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoAdapter adapter(c.alignment);
    adapter.SetResolutionAndRateLimits(c.target, c.max_pixels, INT_MAX);
    Size out;
    ASSERT_TRUE(Decide(&adapter, c.in_w, c.in_h, 0, &out));
    EXPECT_EQ(out.crop_w, c.expected.crop_w);
    EXPECT_EQ(out.crop_h, c.expected.crop_h);
    EXPECT_EQ(out.w, c.expected.w);
    EXPECT_EQ(out.h, c.expected.h);
  }
}

TEST(VideoAdapterTest, RequestedFormatCropsAndSwaps) {
  VideoAdapter adapter;
  adapter.RequestOutputFormat(Format(640, 360, k30FpsNs));
  Size out;
  // Portrait input: the request turns to 360 x 640 and is met exactly.
  ASSERT_TRUE(Decide(&adapter, 720, 1280, 0, &out));
  EXPECT_EQ(out.crop_w, 720);
  EXPECT_EQ(out.crop_h, 1280);
  EXPECT_EQ(out.w, 360);
  EXPECT_EQ(out.h, 640);
  // It stays swapped: a square input is cropped to the portrait aspect.
  ASSERT_TRUE(Decide(&adapter, 1000, 1000, k30FpsNs, &out));
  EXPECT_EQ(out.crop_w, 562);
  EXPECT_EQ(out.crop_h, 1000);

  // A 4:3 landscape input under a 16:9 request is cropped in height.
  VideoAdapter crop;
  crop.RequestOutputFormat(Format(1280, 720, 0));
  ASSERT_TRUE(Decide(&crop, 640, 480, 0, &out));
  EXPECT_EQ(out.crop_w, 640);
  EXPECT_EQ(out.crop_h, 360);
  EXPECT_EQ(out.w, 640);
  EXPECT_EQ(out.h, 360);
}

TEST(VideoAdapterTest, ZeroLimitsDropEveryFrame) {
  struct Case {
    const char* name;
    int32_t max_pixels;
    int32_t max_fps;
    absl::optional<OutputVideoFormat> format;
  };
  const Case cases[] = {{"max fps 0", INT_MAX, 0, absl::nullopt},
                        {"max pixels 0", 0, INT_MAX, absl::nullopt},
                        {"requested width 0", INT_MAX, INT_MAX, Format(0, 480, 0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoAdapter adapter;
    adapter.SetResolutionAndRateLimits(absl::nullopt, c.max_pixels, c.max_fps);
    adapter.RequestOutputFormat(c.format);
    Size out;
    EXPECT_FALSE(Decide(&adapter, 640, 480, 0, &out));
    EXPECT_FALSE(Decide(&adapter, 640, 480, k30FpsNs * 10, &out));
    EXPECT_EQ(out.w, -1);  // nothing written
  }
}

TEST(VideoAdapterTest, LogsEveryNinetiethDropAndSizeChanges) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  VideoAdapter adapter;
  adapter.SetResolutionAndRateLimits(absl::nullopt, 0, INT_MAX);
  Size out;
  for (int i = 0; i < 179; ++i) Decide(&adapter, 640, 480, i, &out);
  EXPECT_EQ(log.count("VAdapt Drop Frame: scaled "), 1);
  Decide(&adapter, 640, 480, 180, &out);
  EXPECT_EQ(log.count("VAdapt Drop Frame: scaled 0 / out 0 / in 180"), 1);

  adapter.SetResolutionAndRateLimits(absl::nullopt, INT_MAX, INT_MAX);
  ASSERT_TRUE(Decide(&adapter, 640, 480, 0, &out));
  EXPECT_EQ(log.count("Frame size changed"), 0);  // first output
  adapter.SetResolutionAndRateLimits(absl::nullopt, 640 * 480 / 4, INT_MAX);
  ASSERT_TRUE(Decide(&adapter, 640, 480, 0, &out));
  EXPECT_EQ(adapter.adaptation_changes(), 1);
  EXPECT_EQ(adapter.frames_scaled(), 1);
  EXPECT_TRUE(log.contains("Scale: 1/2 Output: 320x240 i0"));
}

}  // namespace
}  // namespace cricket
