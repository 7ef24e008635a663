#include "sek_sdk/src/facilities/tools/video_parameters.h"

#include <cstdint>
#include <limits>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace util {
namespace {

struct Video {
  int32_t width;
  int32_t height;
  int32_t fps;
  int32_t bitrate;
};

TEST(VideoParametersTest, CorrectsToTheEncoderLimits) {
  const struct {
    Video in;
    bool screen;
    int orientation;
    Video out;
    int flags;
  } cases[] = {
      // Base bitrate 200000: 0 asks for 4 x B.
      {{640, 360, 15, 0}, false, 0, {640, 360, 15, 800000}, 0},
      {{640, 360, 15, -1}, false, 0, {640, 360, 15, 400000}, 0},
      {{1920, 1080, 30, 0}, false, 0, {1920, 1080, 30, 6300712}, 0},
      // Above 1280 x 720 a rate of 60 stays; at 1280 x 720 it becomes 30.
      {{1920, 1080, 60, 4000000}, false, 0, {1920, 1080, 60, 4000000}, 0},
      {{1280, 720, 60, 1000000}, false, 0, {1280, 720, 30, 1000000}, 0},
      // 64 x 64 at 15 fps: B = 9737.
      {{62, 64, 15, 20000}, false, 0, {64, 64, 15, 20000}, 0},
      {{60, 48, 15, 0}, false, 0, {64, 64, 15, 4 * 9737}, kVideoWidthRaised | kVideoHeightRaised},
      {{4097, 2160, 30, 8000000}, false, 0, {4096, 2160, 30, 8000000}, kVideoWidthLowered},
      {{1080, 1920, 30, 0},
       false,
       kOrientationFixedLandscape,
       {1920, 1080, 30, 6300712},
       kVideoOrientationSwapped},
      {{1920, 1080, 30, 0},
       false,
       kOrientationFixedPortrait,
       {1080, 1920, 30, 6300712},
       kVideoOrientationSwapped},
      // Frame rate 0: 1 fps, B = 39389.
      {{640, 360, 0, 39389}, false, 0, {640, 360, 1, 39389}, kVideoFrameRateRaised},
      {{640, 360, 61, 1000000}, false, 0, {640, 360, 30, 1000000}, kVideoFrameRateLowered},
      // Screen: B = 857418, minimum B / 3, maximum 10 x B.
      {{1280, 720, 30, -1}, true, 0, {1280, 720, 30, 1200000}, 0},
      {{1280, 720, 30, 100}, true, 0, {1280, 720, 30, 285806}, kVideoBitrateRaised},
      {{1280, 720, 30, 9000000}, true, 0, {1280, 720, 30, 8574180}, kVideoBitrateLowered},
      {{640, 360, 15, 100}, false, 0, {640, 360, 15, 200000}, kVideoBitrateRaised},
      {{640, 360, 15, 1200001}, false, 0, {640, 360, 15, 1200000}, kVideoBitrateLowered},
  };
  for (const auto& c : cases) {
    Video v = c.in;
    int flags =
        validateVideoParameters(v.width, v.height, v.fps, v.bitrate, c.screen, c.orientation);
    SCOPED_TRACE(::testing::Message() << c.in.width << "x" << c.in.height << "@" << c.in.fps
                                      << " rate " << c.in.bitrate << " screen " << c.screen);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(v.width, c.out.width);
    EXPECT_EQ(v.height, c.out.height);
    EXPECT_EQ(v.fps, c.out.fps);
    EXPECT_EQ(v.bitrate, c.out.bitrate);
  }
}

TEST(VideoParametersTest, ExtremeInputsEndWithinTheLimits) {
  const int32_t extremes[] = {std::numeric_limits<int32_t>::min(),
                              -4097,
                              -1,
                              0,
                              1,
                              63,
                              4093,
                              4097,
                              std::numeric_limits<int32_t>::max() - 2,
                              std::numeric_limits<int32_t>::max()};
  for (bool screen : {false, true}) {
    for (int32_t a : extremes) {
      for (int32_t b : extremes) {
        for (int orientation : {0, kOrientationFixedLandscape, kOrientationFixedPortrait}) {
          Video v{a, b, a, b};
          validateVideoParameters(v.width, v.height, v.fps, v.bitrate, screen, orientation);
          SCOPED_TRACE(::testing::Message() << a << " " << b << " " << screen);
          EXPECT_GE(v.width, 64);
          EXPECT_GE(v.height, 64);
          EXPECT_LE(v.width, v.width > v.height ? 4096 : 2160);
          EXPECT_LE(v.height, v.width > v.height ? 2160 : 4096);
          EXPECT_EQ(v.width % 4, 0);
          EXPECT_EQ(v.height % 4, 0);
          EXPECT_GE(v.fps, 1);
          EXPECT_LE(v.fps, 60);
          EXPECT_GT(v.bitrate, 0);
        }
      }
    }
  }
}

TEST(VideoParametersTest, LogsWhatItChanges) {
  qovix::testing::LogCapture capture;
  Video v{4097, 720, 60, 100};
  validateVideoParameters(v.width, v.height, v.fps, v.bitrate, false, 0);
  Video hd{1280, 720, 60, 1000000};
  validateVideoParameters(hd.width, hd.height, hd.fps, hd.bitrate, false, 0);
  const std::string& text = capture.text();
  EXPECT_NE(text.find("validate video parameters resolution 4097 x 720, fps 60 rate 100 "),
            std::string::npos);
  EXPECT_NE(text.find("width 4100 larger than pre-set 4096"), std::string::npos);
  EXPECT_NE(text.find("rate 100 too small, clip to a larger value."), std::string::npos);
  EXPECT_EQ(capture.count("only allow 30 fps or lower for HD (<= 1280 x 720)."), 1);
}

}  // namespace
}  // namespace util
}  // namespace qovix
