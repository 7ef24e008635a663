#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder_software_fallback_wrapper.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_software_fallback_wrapper.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoDecoder;
using qovix::testing::FakeVideoEncoder;
using qovix::testing::RecordingEncodedCallback;

VideoCodec Vp8(int w, int h, int temporal_layers = 1) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  *codec.VP8() = DefaultVp8Settings();
  codec.VP8()->numberOfTemporalLayers = static_cast<uint8_t>(temporal_layers);
  return codec;
}

VideoFrame Frame() {
  return VideoFrame(I420Buffer::CreateUnpooled(16, 16, 16, 8, 8), 0, 0, kVideoRotation_0);
}

struct EncoderPair {
  explicit EncoderPair(int32_t hw_init = 0, int32_t hw_encode = 0, int32_t sw_init = 0) {
    FakeVideoEncoder::Options hw;
    hw.name = "hw";
    hw.init_result = hw_init;
    hw.encode_result = hw_encode;
    hw.scaling = ScalingSettings(10, 30, 57600);
    FakeVideoEncoder::Options sw;
    sw.name = "sw";
    sw.init_result = sw_init;
    sw.scaling = ScalingSettings(20, 40);
    auto hw_encoder = std::make_unique<FakeVideoEncoder>(hw);
    auto sw_encoder = std::make_unique<FakeVideoEncoder>(sw);
    primary = hw_encoder.get();
    fallback = sw_encoder.get();
    wrapper = std::make_unique<VideoEncoderSoftwareFallbackWrapper>(std::move(sw_encoder),
                                                                    std::move(hw_encoder));
  }
  FakeVideoEncoder* primary;
  FakeVideoEncoder* fallback;
  std::unique_ptr<VideoEncoderSoftwareFallbackWrapper> wrapper;
};

TEST(VideoEncoderSoftwareFallbackWrapperTest, SwitchesOnMinus13AndReplaysRates) {
  qovix::testing::RtcLogLines log;
  EncoderPair pair(0, WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
  RecordingEncodedCallback sink;
  const VideoCodec settings = Vp8(640, 360);
  ASSERT_EQ(pair.wrapper->InitEncode(&settings, 2, 1200), 0);
  pair.wrapper->RegisterEncodeCompleteCallback(&sink);
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(0, 0, 300000);
  pair.wrapper->SetRateAllocation(allocation, 25);
  pair.wrapper->SetChannelParameters(12, 80);
  EXPECT_STREQ(pair.wrapper->GetImplementationName(), "hw");

  // The primary answers -13: the software encoder gets the same frame, the
  // callback, the last rates and channel parameters; the primary is released.
  ASSERT_EQ(pair.wrapper->Encode(Frame(), nullptr, nullptr), 0);
  EXPECT_TRUE(pair.wrapper->using_fallback());
  EXPECT_STREQ(pair.wrapper->GetImplementationName(), "sw");
  EXPECT_EQ(pair.fallback->log()->encode_calls, 1);
  EXPECT_EQ(pair.fallback->log()->callback, &sink);
  ASSERT_EQ(pair.fallback->log()->allocations.size(), 1u);
  EXPECT_EQ(pair.fallback->log()->allocations[0].Sum(), 300000u);
  EXPECT_EQ(pair.fallback->log()->framerates[0], 25u);
  EXPECT_EQ(pair.fallback->log()->channel_parameters[0], std::make_pair(12u, int64_t{80}));
  EXPECT_EQ(pair.primary->log()->release_calls, 1);
  EXPECT_EQ(sink.frames.size(), 1u);
  EXPECT_TRUE(log.contains("Encoder falling back to software encoding."));

  // Later calls go to the fallback; a new InitEncode that the primary accepts
  // goes back to it.
  pair.wrapper->Encode(Frame(), nullptr, nullptr);
  EXPECT_EQ(pair.primary->log()->encode_calls, 1);
  pair.wrapper->Release();
  EXPECT_EQ(pair.fallback->log()->release_calls, 1);
  ASSERT_EQ(pair.wrapper->InitEncode(&settings, 2, 1200), 0);
  EXPECT_FALSE(pair.wrapper->using_fallback());
  EXPECT_TRUE(log.contains("InitEncode OK, no longer using the software fallback encoder."));
  EXPECT_EQ(pair.primary->log()->callback, &sink);
}

TEST(VideoEncoderSoftwareFallbackWrapperTest, FailureCodes) {
  struct Case {
    const char* name;
    int32_t hw_init, hw_encode, sw_init;
    int32_t init_result, encode_result;
    const char* implementation;
  };
  const Case cases[] = {
      {"primary init fails, fallback takes over", -1, 0, 0, 0, 0, "sw"},
      {"both inits fail: primary's code", -4, 0, -1, -4, 0, "hw"},
      {"-13 without a working fallback", 0, -13, -1, 0, -13, "hw"},
      {"other encode errors pass through", 0, -1, 0, 0, -1, "hw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderPair pair(c.hw_init, c.hw_encode, c.sw_init);
    const VideoCodec settings = Vp8(640, 360);
    EXPECT_EQ(pair.wrapper->InitEncode(&settings, 1, 1200), c.init_result);
    EXPECT_EQ(pair.wrapper->Encode(Frame(), nullptr, nullptr), c.encode_result);
    EXPECT_STREQ(pair.wrapper->GetImplementationName(), c.implementation);
  }
}

TEST(VideoEncoderSoftwareFallbackWrapperTest, ForcedFallbackParameters) {
  struct Case {
    const char* trial;
    bool possible;
    int32_t min_pixels, max_pixels;
    const char* warning;
  };
  const Case cases[] = {
      {nullptr, false, 57600, 76800, nullptr},
      {"WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,76799,1/", true, 1, 76799, nullptr},
      {"WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1000,900,1/", true, 57600, 76800,
       "Invalid forced fallback parameter value provided."},
      {"WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,57598,1/", true, 57600, 76800,
       "Invalid forced fallback parameter value provided."},
      {"WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,2/", true, 57600, 76800,
       "Invalid number of forced fallback parameters provided."},
      {"WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1,900,0/", true, 57600, 76800,
       "Invalid forced fallback parameter value provided."},
      {"WebRTC-VP8-Forced-Fallback-Encoder-v2/Disabled/", false, 57600, 76800, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trial != nullptr ? c.trial : "none");
    qovix::testing::ScopedFieldTrials trials(c.trial);
    qovix::testing::RtcLogLines log;
    EncoderPair pair;
    EXPECT_EQ(pair.wrapper->forced_fallback_possible(), c.possible);
    EXPECT_EQ(pair.wrapper->forced_fallback_min_pixels(), c.min_pixels);
    EXPECT_EQ(pair.wrapper->forced_fallback_max_pixels(), c.max_pixels);
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.contains(c.warning, rtc::LS_WARNING));
    }
  }
}

TEST(VideoEncoderSoftwareFallbackWrapperTest, ForcedFallbackByPixels) {
  qovix::testing::ScopedFieldTrials trials(
      "WebRTC-VP8-Forced-Fallback-Encoder-v2/Enabled-1000,76800,1/");
  struct Case {
    const char* name;
    VideoCodec settings;
    bool fallback;
  };
  VideoCodec h264 = Vp8(320, 240);
  h264.codecType = kVideoCodecH264;
  VideoCodec simulcast = Vp8(320, 240);
  simulcast.numberOfSimulcastStreams = 2;
  const Case cases[] = {
      {"320x240 VP8 starts on the fallback", Vp8(320, 240), true},
      {"640x360 uses the primary", Vp8(640, 360), false},
      {"two temporal layers use the primary", Vp8(320, 240, 2), false},
      {"simulcast uses the primary", simulcast, false},
      {"H.264 uses the primary", h264, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderPair pair;
    ASSERT_EQ(pair.wrapper->InitEncode(&c.settings, 1, 1200), 0);
    EXPECT_EQ(pair.wrapper->using_fallback(), c.fallback);
    if (c.fallback) {
      // Scaling: the fallback's thresholds with the trial's minimum pixels.
      const ScalingSettings s = pair.wrapper->GetScalingSettings();
      ASSERT_TRUE(s.thresholds.has_value());
      EXPECT_EQ(s.thresholds->low, 20);
      EXPECT_EQ(s.min_pixels_per_frame, 1000);
    }
  }

  // Growing past the limit stops the forced fallback; H.264 settings disable
  // it for good.
  qovix::testing::RtcLogLines log;
  EncoderPair pair;
  VideoCodec small = Vp8(320, 240);
  ASSERT_EQ(pair.wrapper->InitEncode(&small, 1, 1200), 0);
  EXPECT_TRUE(pair.wrapper->using_fallback());
  ASSERT_EQ(pair.wrapper->InitEncode(&small, 1, 1200), 0);  // re-init in place
  EXPECT_EQ(pair.fallback->log()->init_calls, 2);
  VideoCodec large = Vp8(640, 480);
  ASSERT_EQ(pair.wrapper->InitEncode(&large, 1, 1200), 0);
  EXPECT_FALSE(pair.wrapper->using_fallback());
  EXPECT_TRUE(log.contains("Stop forced SW encoder fallback, max pixels exceeded."));
  ASSERT_EQ(pair.wrapper->InitEncode(&h264, 1, 1200), 0);
  EXPECT_FALSE(pair.wrapper->forced_fallback_possible());
  EXPECT_TRUE(log.contains("Disable forced_fallback_possible_ due to settings."));
  ASSERT_EQ(pair.wrapper->InitEncode(&small, 1, 1200), 0);
  EXPECT_FALSE(pair.wrapper->using_fallback());
}

struct DecoderPair {
  DecoderPair(int32_t hw_init, int32_t hw_decode, int32_t sw_init) {
    auto hw_decoder = std::make_unique<FakeVideoDecoder>("hw_dec", hw_init, hw_decode);
    auto sw_decoder = std::make_unique<FakeVideoDecoder>("sw_dec", sw_init, 0);
    primary = hw_decoder.get();
    fallback = sw_decoder.get();
    wrapper = std::make_unique<VideoDecoderSoftwareFallbackWrapper>(std::move(sw_decoder),
                                                                    std::move(hw_decoder));
  }
  FakeVideoDecoder* primary;
  FakeVideoDecoder* fallback;
  std::unique_ptr<VideoDecoderSoftwareFallbackWrapper> wrapper;
};

TEST(VideoDecoderSoftwareFallbackWrapperTest, SwitchesAndNames) {
  qovix::testing::RtcLogLines log;
  DecoderPair pair(0, WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, -1);
  const EncodedImage image;
  EXPECT_EQ(pair.wrapper->Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  const VideoCodec settings = Vp8(320, 240);
  ASSERT_EQ(pair.wrapper->InitDecode(&settings, 1), 0);
  // -13 with a fallback that cannot start: -13, and the primary stays.
  EXPECT_EQ(pair.wrapper->Decode(image, false, nullptr, 0), -13);
  EXPECT_TRUE(log.contains("Failed to initialize software-decoder fallback.", rtc::LS_ERROR));
  pair.primary->setDecodeResult(0);
  EXPECT_EQ(pair.wrapper->Decode(image, false, nullptr, 0), 0);
  EXPECT_EQ(pair.primary->decode_calls, 2);
  EXPECT_STREQ(pair.wrapper->GetImplementationName(), "hw_dec");

  // Now the fallback starts: the same image is decoded by it.
  pair.primary->setDecodeResult(-13);
  pair.fallback->setInitResult(0);
  EXPECT_EQ(pair.wrapper->Decode(image, false, nullptr, 0), 0);
  EXPECT_EQ(pair.fallback->decode_calls, 1);
  EXPECT_EQ(pair.primary->release_calls, 1);
  EXPECT_STREQ(pair.wrapper->GetImplementationName(), "sw_dec (fallback from: hw_dec)");
  pair.fallback->prefers_late = false;
  EXPECT_FALSE(pair.wrapper->GetPrefersLateDecoding());
  EXPECT_EQ(pair.wrapper->Release(), 0);
  EXPECT_TRUE(log.contains("Releasing software fallback decoder."));
  EXPECT_EQ(pair.wrapper->Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
}

TEST(VideoDecoderSoftwareFallbackWrapperTest, InitFailures) {
  struct Case {
    const char* name;
    int32_t hw_init, sw_init, result;
    bool fallback;
  };
  const Case cases[] = {{"primary starts", 0, -1, 0, false},
                        {"primary fails, fallback starts", -1, 0, 0, true},
                        {"both fail: primary's code", -3, -1, -3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderPair pair(c.hw_init, 0, c.sw_init);
    struct NullCallback : VideoDecoder::Callback {
      void OnDecodedFrame(VideoFrame&, absl::optional<int32_t>, absl::optional<uint8_t>) override {}
    } callback;
    pair.wrapper->RegisterDecodeCompleteCallback(&callback);
    const VideoCodec settings = Vp8(320, 240);
    EXPECT_EQ(pair.wrapper->InitDecode(&settings, 1), c.result);
    EXPECT_EQ(pair.fallback->callback == &callback, c.fallback);
    EXPECT_STREQ(pair.wrapper->GetImplementationName(),
                 c.fallback ? "sw_dec (fallback from: hw_dec)" : "hw_dec");
  }
}

}  // namespace
}  // namespace webrtc
