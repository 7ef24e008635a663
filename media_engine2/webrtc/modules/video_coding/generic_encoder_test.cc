// The generic encoder and its encoded-frame callback: encode-start records
// matched to the output, restored capture times, stalls, spatial layers,
// content-type ids that do not fit, and rate forwarding.
#include "media_engine2/webrtc/modules/video_coding/generic_encoder.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoEncoder;
using qovix::testing::RecordingEncodedCallback;
using qovix::testing::RtcLogLines;

// An encoder that takes frames and never outputs any.
class SilentEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame&, const CodecSpecificInfo*,
                 const std::vector<FrameType>*) override {
    ++encodes;
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRateAllocation(const VideoBitrateAllocation&, uint32_t) override { return 0; }
  ScalingSettings GetScalingSettings() const override { return ScalingSettings(); }
  const char* GetImplementationName() const override { return "silent"; }
  int encodes = 0;
};

VideoFrame Frame(uint32_t rtp, int64_t render_ms) {
  return VideoFrame(I420Buffer::Create(64, 48), rtp, render_ms, kVideoRotation_0);
}

EncoderParameters Rates(std::vector<uint32_t> spatial_bps, uint32_t fps) {
  EncoderParameters params;
  for (size_t i = 0; i < spatial_bps.size(); ++i) {
    params.target_bitrate.SetLayerBitrate(i, 0, spatial_bps[i]);
  }
  params.input_frame_rate = fps;
  return params;
}

uint8_t SimulcastId(const EncodedImage& image) {
  return (static_cast<uint8_t>(image.content_type_) >> 1) & 3;
}

TEST(GenericEncoderTest, OutputGetsEncodeTimesAndCaptureTimes) {
  RtcLogLines log;
  RecordingEncodedCallback sink;
  VCMEncodedFrameCallback callback(&sink, nullptr);
  FakeVideoEncoder::Options options;
  FakeVideoEncoder encoder(options);
  VCMGenericEncoder generic(&encoder, &callback, false);
  VideoCodec settings;
  settings.codecType = kVideoCodecVP8;
  settings.maxFramerate = 30;
  settings.timing_frame_delay_ms = 0;  // every frame is a timing frame
  ASSERT_EQ(generic.InitEncode(&settings, 1, 1200), 0);

  // Without a target bitrate nothing is recorded: no encode times.
  ASSERT_EQ(generic.Encode(Frame(90, 1), nullptr, {kVideoFrameKey}), 0);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].image.timing_flags, 0xFF);
  EXPECT_TRUE(log.contains("Frame with no encode started time recordings."));

  generic.SetEncoderParameters(Rates({300000}, 30));
  generic.SetEncoderParameters(Rates({300000}, 30));  // unchanged: not forwarded
  EXPECT_EQ(encoder.log()->allocations.size(), 1u);
  for (uint32_t i = 1; i <= 4; ++i) {
    ASSERT_EQ(generic.Encode(Frame(90 + 3000 * i, 1000 + 33 * i), nullptr, {kVideoFrameDelta}), 0);
  }
  ASSERT_EQ(sink.frames.size(), 5u);
  for (size_t i = 1; i < 5; ++i) {
    const EncodedImage& image = sink.frames[i].image;
    // The fake encoder loses capture times: they come back from the records.
    EXPECT_EQ(image.capture_time_ms, 1000 + 33 * static_cast<int64_t>(i)) << i;
    EXPECT_NE(image.timing_flags, 0xFF) << i;
    EXPECT_EQ(image.timing_flags & 1, 1) << i;
    EXPECT_GE(image.encode_finish_ms, image.encode_start_ms) << i;
    EXPECT_EQ(SimulcastId(image), 1) << i;
  }
  // Two warnings, then throttled.
  EXPECT_EQ(log.count("Encoder is not preserving capture timestamps."), 2);
  EXPECT_EQ(log.count("Further incorrect timestamps warnings will be throttled."), 1);

  // Changed loss goes to the encoder's channel parameters.
  EncoderParameters lossy = Rates({300000}, 30);
  lossy.loss_rate = 20;
  lossy.rtt = 80;
  generic.SetEncoderParameters(lossy);
  ASSERT_EQ(encoder.log()->channel_parameters.size(), 1u);
  EXPECT_EQ(encoder.log()->channel_parameters[0], (std::pair<uint32_t, int64_t>(20, 80)));
  EXPECT_EQ(generic.GetEncoderParameters().rtt, 80);
}

TEST(GenericEncoderTest, StalledEncoderReportsDropsFromThe51stFrame) {
  RtcLogLines log;
  RecordingEncodedCallback sink;
  VCMEncodedFrameCallback callback(&sink, nullptr);
  SilentEncoder encoder;
  VCMGenericEncoder generic(&encoder, &callback, false);
  VideoCodec settings;
  settings.codecType = kVideoCodecH264;
  ASSERT_EQ(generic.InitEncode(&settings, 1, 1200), 0);
  generic.SetEncoderParameters(Rates({500000}, 30));
  for (uint32_t i = 0; i < 60; ++i) generic.Encode(Frame(1000 + i * 3000, i), nullptr, {});
  EXPECT_EQ(encoder.encodes, 60);
  EXPECT_EQ(sink.dropped, std::vector<uint8_t>(10, 1));
  EXPECT_EQ(log.count("Too many frames in the encode_start_list. Did encoder stall?"), 2);
  EXPECT_EQ(log.count("Further stalled encoderwarnings will be throttled."), 1);

  // The list holds frames 10..59; an output of frame 54 drops the 44 older
  // records as frames the encoder skipped.
  EncodedImage image;
  image.rtp_timestamp = 1000 + 54 * 3000;
  image.capture_time_ms = 54;
  callback.OnEncodedFrame(image, nullptr, nullptr);
  EXPECT_EQ(sink.dropped.size(), 54u);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_NE(sink.frames[0].image.timing_flags, 0xFF);
}

TEST(GenericEncoderTest, ThreeSpatialLayersAreRecordedPerLayer) {
  RtcLogLines log;
  RecordingEncodedCallback sink;
  VCMEncodedFrameCallback callback(&sink, nullptr);
  SilentEncoder encoder;
  VCMGenericEncoder generic(&encoder, &callback, false);
  VideoCodec settings;
  settings.codecType = kVideoCodecVP9;
  settings.VP9()->numberOfSpatialLayers = 3;
  settings.timing_frame_delay_ms = 0;
  ASSERT_EQ(generic.InitEncode(&settings, 1, 1200), 0);
  generic.SetEncoderParameters(Rates({100000, 200000, 400000}, 30));
  ASSERT_EQ(generic.Encode(Frame(3000, 10), nullptr, {kVideoFrameKey}), 0);

  // Spatial indices 0..2 each find their record; index 3 has none and does
  // not fit the content-type byte.
  for (uint8_t idx = 0; idx < 4; ++idx) {
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP9;
    info.codecSpecific.VP9.num_spatial_layers = 4;
    info.codecSpecific.VP9.spatial_idx = idx;
    EncodedImage image;
    image.rtp_timestamp = 3000;
    image.capture_time_ms = 10;
    callback.OnEncodedFrame(image, &info, nullptr);
  }
  ASSERT_EQ(sink.frames.size(), 4u);
  for (size_t idx = 0; idx < 3; ++idx) {
    EXPECT_NE(sink.frames[idx].image.timing_flags, 0xFF) << idx;
    EXPECT_EQ(SimulcastId(sink.frames[idx].image), idx + 1) << idx;
  }
  EXPECT_EQ(sink.frames[3].image.timing_flags, 0xFF);
  EXPECT_EQ(SimulcastId(sink.frames[3].image), 0);
  EXPECT_TRUE(log.contains("Stream index 3 does not fit the content type."));
}

TEST(GenericEncoderTest, FailedInitIsReported) {
  RtcLogLines log;
  RecordingEncodedCallback sink;
  VCMEncodedFrameCallback callback(&sink, nullptr);
  FakeVideoEncoder::Options options;
  options.init_result = -1;
  FakeVideoEncoder encoder(options);
  VCMGenericEncoder generic(&encoder, &callback, false);
  VideoCodec settings;
  settings.codecType = kVideoCodecH264;
  EXPECT_EQ(generic.InitEncode(&settings, 1, 1200), -1);
  EXPECT_TRUE(log.contains("Failed to initialize the encoder associated with codec type: H264 (3)",
                           rtc::LS_ERROR));
  EXPECT_EQ(encoder.log()->callback, nullptr);
}

}  // namespace
}  // namespace webrtc
