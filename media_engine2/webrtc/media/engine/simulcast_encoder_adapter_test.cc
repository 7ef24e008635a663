#include "media_engine2/webrtc/media/engine/simulcast_encoder_adapter.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeEncoderFactory;
using qovix::testing::FakeVideoEncoder;
using qovix::testing::RecordingEncodedCallback;

// Three VP8 streams 320x180, 640x360 and 1280x720.
VideoCodec ThreeStreams(int top_height = 720) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  *codec.VP8() = DefaultVp8Settings();
  codec.VP8()->automaticResizeOn = false;
  codec.VP8()->denoisingOn = true;
  codec.width = 1280;
  codec.height = 720;
  codec.maxFramerate = 30;
  codec.startBitrate = 3000;
  codec.maxBitrate = 5000;
  codec.minBitrate = 50;
  codec.numberOfSimulcastStreams = 3;
  const int widths[3] = {320, 640, 1280};
  const int heights[3] = {180, 360, top_height};
  for (int i = 0; i < 3; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<uint16_t>(widths[i]);
    s.height = static_cast<uint16_t>(heights[i]);
    s.numberOfTemporalLayers = 1;
    s.minBitrate = 50 * (i + 1);
    s.targetBitrate = 300 * (i + 1);
    s.maxBitrate = 500 * (i + 1);
    s.qpMax = 56;
    s.active = true;
  }
  return codec;
}

VideoFrame Frame(int w, int h) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::CreateUnpooled(w, h, w, w / 2, w / 2);
  memset(buffer->MutableDataY(), 90, w * h);
  memset(buffer->MutableDataU(), 100, (w / 2) * (h / 2));
  memset(buffer->MutableDataV(), 110, (w / 2) * (h / 2));
  return VideoFrame(buffer, 3000, 33, kVideoRotation_0);
}

VideoBitrateAllocation Allocation(std::vector<uint32_t> stream_bps) {
  VideoBitrateAllocation a;
  for (size_t i = 0; i < stream_bps.size(); ++i) {
    if (stream_bps[i] > 0) a.SetLayerBitrate(i, 0, stream_bps[i]);
  }
  return a;
}

TEST(SimulcastEncoderAdapterTest, GeometryAndSettingsChecks) {
  struct Case {
    const char* name;
    VideoCodec codec;
    int32_t cores;
    int32_t expected;
  };
  VideoCodec bad_top = ThreeStreams(736);
  VideoCodec bad_aspect = ThreeStreams();
  bad_aspect.simulcastStream[0].height = 200;
  VideoCodec resize = ThreeStreams();
  resize.VP8()->automaticResizeOn = true;
  VideoCodec start_above_max = ThreeStreams();
  start_above_max.startBitrate = 6000;
  VideoCodec tiny = ThreeStreams();
  tiny.width = 1;
  VideoCodec no_rate = ThreeStreams();
  no_rate.maxFramerate = 0;
  const Case cases[] = {
      {"three streams up to 1280x720", ThreeStreams(), 1, 0},
      {"top stream 1280x736", bad_top, 1, -4},
      {"stream off the aspect ratio", bad_aspect, 1, -4},
      {"VP8 automatic resize with simulcast", resize, 1, -4},
      {"start above max", start_above_max, 1, -4},
      {"width 1", tiny, 1, -4},
      {"frame rate 0", no_rate, 1, -4},
      {"no cores", ThreeStreams(), 0, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEncoderFactory factory;
    SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("VP8"));
    EXPECT_EQ(adapter.InitEncode(&c.codec, c.cores, 1200), c.expected);
    EXPECT_EQ(adapter.stream_count(), c.expected == 0 ? 3u : 0u);
  }
}

TEST(SimulcastEncoderAdapterTest, StreamSettingsAndNames) {
  FakeEncoderFactory factory;
  factory.customize = [](size_t index, FakeVideoEncoder::Options* o) {
    o->name = "vp8_" + std::to_string(index);
  };
  SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("VP8"));
  const VideoCodec codec = ThreeStreams();
  ASSERT_EQ(adapter.InitEncode(&codec, 2, 1200), 0);
  EXPECT_STREQ(adapter.GetImplementationName(), "SimulcastEncoderAdapter (vp8_0, vp8_1, vp8_2)");
  ASSERT_EQ(factory.logs.size(), 3u);
  EXPECT_EQ(factory.requested_names, (std::vector<std::string>{"VP8", "VP8", "VP8"}));
  const VideoCodec& low = factory.logs[0]->last_settings;
  EXPECT_EQ(low.width, 320);
  EXPECT_EQ(low.qpMax, 45u);
  EXPECT_EQ(low.numberOfSimulcastStreams, 0);
  EXPECT_EQ(low.VP8().complexity, 2);  // below CIF
  EXPECT_FALSE(low.VP8().denoisingOn);
  const VideoCodec& mid = factory.logs[1]->last_settings;
  EXPECT_EQ(mid.VP8().complexity, DefaultVp8Settings().complexity);
  const VideoCodec& top = factory.logs[2]->last_settings;
  EXPECT_EQ(top.width, 1280);
  EXPECT_EQ(top.qpMax, 56u);
  EXPECT_TRUE(top.VP8().denoisingOn);
  EXPECT_GE(top.startBitrate, codec.simulcastStream[2].minBitrate);

  // Release keeps the encoders for the next InitEncode.
  adapter.Release();
  ASSERT_EQ(adapter.InitEncode(&codec, 2, 1200), 0);
  EXPECT_EQ(factory.logs.size(), 3u);

  // One stream: the encoder's own name and scaling settings.
  FakeEncoderFactory single_factory;
  single_factory.options.name = "plain";
  single_factory.options.scaling = ScalingSettings(24, 37);
  SimulcastEncoderAdapter single(&single_factory, SdpVideoFormat("VP8"));
  VideoCodec one = ThreeStreams();
  one.numberOfSimulcastStreams = 1;
  one.simulcastStream[0] = codec.simulcastStream[2];
  ASSERT_EQ(single.InitEncode(&one, 1, 1200), 0);
  EXPECT_STREQ(single.GetImplementationName(), "plain");
  ASSERT_TRUE(single.GetScalingSettings().thresholds.has_value());
  EXPECT_FALSE(adapter.GetScalingSettings().thresholds.has_value());
  EXPECT_EQ(single_factory.logs[0]->last_settings.numberOfSimulcastStreams, 1);
}

TEST(SimulcastEncoderAdapterTest, BoostedScreenshareQp) {
  struct Case {
    const char* trial;
    absl::optional<uint32_t> qp;
  };
  const Case cases[] = {{"WebRTC-BoostedScreenshareQp/0/", 1u},
                        {"WebRTC-BoostedScreenshareQp/100/", 63u},
                        {"WebRTC-BoostedScreenshareQp/30/", 30u},
                        {"WebRTC-BoostedScreenshareQp/x/", absl::nullopt},
                        {nullptr, absl::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trial != nullptr ? c.trial : "none");
    qovix::testing::ScopedFieldTrials trials(c.trial);
    FakeEncoderFactory factory;
    SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("VP8"));
    EXPECT_EQ(adapter.boosted_screenshare_qp(), c.qp);
    VideoCodec codec = ThreeStreams();
    codec.mode = kScreensharing;
    ASSERT_EQ(adapter.InitEncode(&codec, 1, 1200), 0);
    // A boosted QP of 1 is below the minimum of 2 and turns into 56.
    const uint32_t expected = c.qp && *c.qp >= 2 ? *c.qp : 56u;
    EXPECT_EQ(factory.logs[0]->last_settings.qpMax, expected);
  }
}

TEST(SimulcastEncoderAdapterTest, ScalesFramesAndTagsStreams) {
  FakeEncoderFactory factory;
  SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("VP8"));
  const VideoCodec codec = ThreeStreams();
  RecordingEncodedCallback sink;
  EXPECT_EQ(adapter.Encode(Frame(1280, 720), nullptr, nullptr), -7);
  ASSERT_EQ(adapter.InitEncode(&codec, 1, 1200), 0);
  EXPECT_EQ(adapter.Encode(Frame(1280, 720), nullptr, nullptr), -7);  // no callback
  adapter.RegisterEncodeCompleteCallback(&sink);
  ASSERT_EQ(adapter.Encode(Frame(1280, 720), nullptr, nullptr), 0);
  ASSERT_EQ(sink.frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.frames[i].image.encoded_width, codec.simulcastStream[i].width);
    EXPECT_EQ(sink.frames[i].info.codecSpecific.VP8.simulcastIdx, i);
    EXPECT_STREQ(sink.frames[i].info.codec_name, adapter.GetImplementationName());
    EXPECT_EQ(sink.frames[i].image.rtp_timestamp, 3000u);
  }
}

TEST(SimulcastEncoderAdapterTest, KeyFramesAndAllocation) {
  FakeEncoderFactory factory;
  SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("VP8"));
  const VideoCodec codec = ThreeStreams();
  RecordingEncodedCallback sink;
  EXPECT_EQ(adapter.SetRateAllocation(Allocation({100000}), 30), -7);
  ASSERT_EQ(adapter.InitEncode(&codec, 1, 1200), 0);
  adapter.RegisterEncodeCompleteCallback(&sink);

  // Limits: frame rate 0, above the maximum, below the minimum, below stream
  // 0's minimum.
  EXPECT_EQ(adapter.SetRateAllocation(Allocation({100000}), 0), -4);
  EXPECT_EQ(adapter.SetRateAllocation(Allocation({3000000, 3000000}), 30), -4);
  EXPECT_EQ(adapter.SetRateAllocation(Allocation({40000}), 30), -4);
  EXPECT_EQ(factory.logs[0]->allocations.size(), 0u);  // nothing changed

  // Only the lowest stream on: the others stop encoding.
  ASSERT_EQ(adapter.SetRateAllocation(Allocation({200000, 0, 0}), 15), 0);
  ASSERT_EQ(factory.logs[0]->allocations.size(), 1u);
  EXPECT_EQ(factory.logs[0]->allocations[0].LayerBitrate(0, 0), 200000u);
  EXPECT_EQ(factory.logs[1]->allocations[0].Sum(), 0u);
  EXPECT_EQ(factory.logs[0]->framerates[0], 15u);
  ASSERT_EQ(adapter.Encode(Frame(1280, 720), nullptr, nullptr), 0);
  EXPECT_EQ(factory.logs[0]->encode_calls, 1);
  EXPECT_EQ(factory.logs[1]->encode_calls, 0);
  EXPECT_EQ(factory.logs[0]->frame_types.back(), std::vector<FrameType>{kVideoFrameDelta});

  // Stream 1 comes back with 1000 bps or more: its request makes every
  // sending stream encode a key frame, once.
  ASSERT_EQ(adapter.SetRateAllocation(Allocation({200000, 1000, 0}), 15), 0);
  ASSERT_EQ(adapter.Encode(Frame(1280, 720), nullptr, nullptr), 0);
  EXPECT_EQ(factory.logs[0]->frame_types.back(), std::vector<FrameType>{kVideoFrameKey});
  EXPECT_EQ(factory.logs[1]->frame_types.back(), std::vector<FrameType>{kVideoFrameKey});
  EXPECT_EQ(factory.logs[1]->frame_widths.back(), 640);
  ASSERT_EQ(adapter.Encode(Frame(1280, 720), nullptr, nullptr), 0);
  EXPECT_EQ(factory.logs[1]->frame_types.back(), std::vector<FrameType>{kVideoFrameDelta});

  // A key request from the caller reaches every sending stream.
  const std::vector<FrameType> key = {kVideoFrameDelta, kVideoFrameKey};
  ASSERT_EQ(adapter.Encode(Frame(1280, 720), nullptr, &key), 0);
  EXPECT_EQ(factory.logs[0]->frame_types.back(), std::vector<FrameType>{kVideoFrameKey});
  EXPECT_EQ(factory.logs[2]->encode_calls, 0);
}

TEST(SimulcastEncoderAdapterTest, StreamEncoderErrorsAndMissingEncoders) {
  FakeEncoderFactory factory;
  factory.customize = [](size_t index, FakeVideoEncoder::Options* o) {
    if (index == 1) o->init_result = -3;
  };
  SimulcastEncoderAdapter adapter(&factory, SdpVideoFormat("VP8"));
  const VideoCodec codec = ThreeStreams();
  EXPECT_EQ(adapter.InitEncode(&codec, 1, 1200), -3);
  EXPECT_EQ(adapter.stream_count(), 0u);  // every stream released

  FakeEncoderFactory empty;
  empty.fail_creation = true;
  SimulcastEncoderAdapter no_encoders(&empty, SdpVideoFormat("VP8"));
  EXPECT_EQ(no_encoders.InitEncode(&codec, 1, 1200), -1);
  EncoderSimulcastProxy proxy(&empty, SdpVideoFormat("VP8"));
  EXPECT_EQ(proxy.InitEncode(&codec, 1, 1200), -1);
  EXPECT_EQ(proxy.Encode(Frame(64, 64), nullptr, nullptr), -1);
  EXPECT_EQ(proxy.SetRateAllocation(Allocation({1000}), 30), -1);
  EXPECT_FALSE(proxy.HandlesNativeBuffers());
}

TEST(EncoderSimulcastProxyTest, ReplacesEncoderOnMinus15) {
  FakeEncoderFactory factory;
  factory.customize = [](size_t index, FakeVideoEncoder::Options* o) {
    o->name = index == 0 ? "no_simulcast" : "layer";
    if (index == 0) o->init_result = WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED;
  };
  EncoderSimulcastProxy proxy(&factory, SdpVideoFormat("VP8"));
  RecordingEncodedCallback sink;
  proxy.RegisterEncodeCompleteCallback(&sink);
  EXPECT_STREQ(proxy.GetImplementationName(), "no_simulcast");
  const VideoCodec codec = ThreeStreams();
  ASSERT_EQ(proxy.InitEncode(&codec, 1, 1200), 0);
  EXPECT_STREQ(proxy.GetImplementationName(), "SimulcastEncoderAdapter (layer, layer, layer)");
  EXPECT_EQ(factory.logs.size(), 4u);
  ASSERT_EQ(proxy.Encode(Frame(1280, 720), nullptr, nullptr), 0);
  EXPECT_EQ(sink.frames.size(), 3u);  // the stored callback reached the adapter

  // An encoder that does simulcast itself stays.
  FakeEncoderFactory plain;
  EncoderSimulcastProxy direct(&plain, SdpVideoFormat("VP8"));
  ASSERT_EQ(direct.InitEncode(&codec, 1, 1200), 0);
  EXPECT_STREQ(direct.GetImplementationName(), "fake_encoder");
  EXPECT_EQ(plain.logs.size(), 1u);
}

}  // namespace
}  // namespace webrtc
