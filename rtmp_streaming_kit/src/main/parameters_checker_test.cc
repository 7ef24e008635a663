#include "rtmp_streaming_kit/src/main/parameters_checker.h"

#include "gtest/gtest.h"

namespace qovix {
namespace rtmp {
namespace {

TEST(AudioParametersCheckerTest, RatesChannelsAndBitrates) {
  struct Case {
    int rate, channels, bitrate;
    int want_rate, want_channels, want_bitrate;
    uint32_t bits;
  };
  const Case cases[] = {
      {44100, 1, 48, 44100, 1, 48, 0},     {48000, 2, 128, 44100, 2, 132, 0x41},
      {32000, 1, 0, 22050, 1, 33, 0x04},   {16000, 1, 24, 11025, 1, 16, 0x24},
      {8000, 3, 10, 11025, 2, 18, 0x4A},   {33075, 1, 64, 44100, 1, 64, 0x04},
      {22050, 0, 200, 22050, 1, 33, 0x30}, {44100, 2, 48, 44100, 2, 76, 0x40},
      {33074, 2, 0, 22050, 2, 66, 0x04},   {11025, 1, 18, 11025, 1, 16, 0x20},
  };
  for (const Case& c : cases) {
    AudioStreamConfiguration config;
    config.sampleRateHz = c.rate;
    config.numberOfChannels = c.channels;
    config.bitrate = c.bitrate;
    config.bytesPerSample = 7;
    const uint32_t bits = AudioParametersChecker::check(&config);
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.channels << " " << c.bitrate);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(config.sampleRateHz, c.want_rate);
    EXPECT_EQ(config.numberOfChannels, c.want_channels);
    EXPECT_EQ(config.bitrate, c.want_bitrate);
    EXPECT_EQ(config.bytesPerSample, 7);
  }
}

TEST(VideoParametersCheckerTest, SizesRatesAndBitrateLimits) {
  struct Case {
    bool alternate;
    int width, height, fps, bitrate;
    int want_width, want_height, want_fps, want_bitrate, want_max, want_min;
    uint32_t bits;
  };
  const Case cases[] = {
      {false, 360, 640, 15, 800, 360, 640, 15, 800, 800, 200, 0},
      {false, 1280, 720, 30, 0, 1280, 720, 30, 3428, 3428, 857, 0},
      {false, 1280, 720, 60, 2000, 1280, 720, 30, 2000, 2000, 857, 0},
      {false, 1921, 1081, 15, 4000, 1920, 1080, 15, 4000, 4000, 1039, 0x05},
      {false, 2000, 3000, 25, 100000, 1080, 1920, 25, 8466, 8466, 1693, 0x45},
      {false, 10, 10, 0, 0, 64, 64, 1, 4, 4, 1, 0x2A},
      {false, 640, 360, 15, 5000, 640, 360, 15, 1200, 1200, 240, 0x40},
      {false, 641, 361, 24, 1000, 644, 364, 24, 1000, 1000, 268, 0},
      {false, 640, 360, 15, 50, 640, 360, 15, 200, 200, 200, 0x80},
      {false, 1920, 1080, 61, 5000, 1920, 1080, 60, 5000, 5000, 2387, 0x10},
      {true, 1280, 720, 30, 0, 1280, 720, 30, 1200, 1200, 285, 0},
      {true, 1920, 1080, 30, 0, 1920, 1080, 30, 1500, 1500, 525, 0},
  };
  for (const Case& c : cases) {
    VideoStreamConfiguration config;
    config.width = c.width;
    config.height = c.height;
    config.framerate = c.fps;
    config.bitrate = c.bitrate;
    config.orientationMode = 5;
    config.mirrorMode = 6;
    config.videoEncodingMode = 7;
    const uint32_t bits = VideoParametersChecker::check(&config, c.alternate);
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "@" << c.fps << " "
                                      << c.bitrate << (c.alternate ? " alternate" : ""));
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(config.width, c.want_width);
    EXPECT_EQ(config.height, c.want_height);
    EXPECT_EQ(config.framerate, c.want_fps);
    EXPECT_EQ(config.bitrate, c.want_bitrate);
    EXPECT_EQ(config.maxBitrate, c.want_max);
    EXPECT_EQ(config.minBitrate, c.want_min);
    EXPECT_EQ(config.orientationMode, 5);
    EXPECT_EQ(config.mirrorMode, 6);
    EXPECT_EQ(config.videoEncodingMode, 7);
  }
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
