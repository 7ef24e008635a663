#include "media_engine2/webrtc/call/rtp_payload_params.h"

#include <cstdint>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr uint32_t kSsrc = 12345;

CodecSpecificInfo Vp8Info(uint8_t temporal_idx, bool layer_sync = false) {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8.temporalIdx = temporal_idx;
  info.codecSpecific.VP8.layerSync = layer_sync;
  info.codecSpecific.VP8.keyIdx = -1;
  info.codecSpecific.VP8.simulcastIdx = 1;
  return info;
}

CodecSpecificInfo Vp9Info(bool first_frame_in_picture, uint8_t spatial_idx, uint8_t temporal_idx) {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP9;
  info.codecSpecific.VP9.first_frame_in_picture = first_frame_in_picture;
  info.codecSpecific.VP9.spatial_idx = spatial_idx;
  info.codecSpecific.VP9.temporal_idx = temporal_idx;
  info.codecSpecific.VP9.num_spatial_layers = 2;
  info.codecSpecific.VP9.end_of_picture = spatial_idx == 1;
  return info;
}

std::vector<int64_t> Dependencies(const VideoPacketHeader& header) {
  std::vector<int64_t> dependencies;
  if (!header.generic) return dependencies;
  for (size_t i = 0; i < header.generic->dependencies.size(); ++i) {
    dependencies.push_back(header.generic->dependencies.data()[i]);
  }
  return dependencies;
}

TEST(RtpPayloadParamsTest, SavedStateContinuesAndPictureIdWraps) {
  RtpPayloadState state;
  state.picture_id = 32767;
  state.tl0_pic_idx = 255;
  state.shared_frame_id = 77;
  RtpPayloadParams params(kSsrc, &state);
  EXPECT_EQ(params.ssrc(), kSsrc);
  EXPECT_EQ(params.state().shared_frame_id, 0);  // restarts

  EncodedImage image;
  const CodecSpecificInfo info = Vp8Info(/*temporal_idx=*/0);
  const VideoPacketHeader header = params.GetRtpVideoHeader(image, &info, 1);
  const auto& vp8 = header.CodecHeader<VideoHeaderVp8>();
  EXPECT_EQ(vp8.picture_id, 0);
  EXPECT_EQ(vp8.tl0_pic_idx, 0);  // 255 + 1 wraps too
  EXPECT_EQ(header.simulcast_idx, 1);
  EXPECT_EQ(params.state().picture_id, 0);
  EXPECT_EQ(params.state().tl0_pic_idx, 0);
}

TEST(RtpPayloadParamsTest, FreshStateStartsAtRandomPointsInRange) {
  std::set<int> picture_ids;
  for (int i = 0; i < 20; ++i) {
    RtpPayloadParams params(kSsrc, nullptr);
    EXPECT_GE(params.state().picture_id, 0);
    EXPECT_LE(params.state().picture_id, 32767);
    picture_ids.insert(params.state().picture_id);
  }
  EXPECT_GT(picture_ids.size(), 1u);
}

TEST(RtpPayloadParamsTest, Vp8WithoutTemporalLayersKeepsTl0) {
  RtpPayloadState state;
  state.picture_id = 10;
  state.tl0_pic_idx = 50;
  RtpPayloadParams params(kSsrc, &state);
  EncodedImage image;
  const CodecSpecificInfo info = Vp8Info(kNoTemporalIdx);
  for (int frame = 0; frame < 3; ++frame) {
    const VideoPacketHeader header = params.GetRtpVideoHeader(image, &info, frame);
    const auto& vp8 = header.CodecHeader<VideoHeaderVp8>();
    EXPECT_EQ(vp8.picture_id, 11 + frame);
    EXPECT_EQ(vp8.tl0_pic_idx, -1);  // not sent
  }
  EXPECT_EQ(params.state().tl0_pic_idx, 50);
}

TEST(RtpPayloadParamsTest, Vp9UpperLayerRepeatsThePictureNumbers) {
  RtpPayloadState state;
  state.picture_id = 100;
  state.tl0_pic_idx = 7;
  RtpPayloadParams params(kSsrc, &state);
  EncodedImage image;
  const CodecSpecificInfo base = Vp9Info(true, 0, 0);
  const CodecSpecificInfo upper = Vp9Info(false, 1, 0);
  const VideoPacketHeader base_header = params.GetRtpVideoHeader(image, &base, 0);
  const VideoPacketHeader upper_header = params.GetRtpVideoHeader(image, &upper, 0);
  const auto& base_vp9 = base_header.CodecHeader<VideoHeaderVp9>();
  const auto& upper_vp9 = upper_header.CodecHeader<VideoHeaderVp9>();
  EXPECT_EQ(base_vp9.picture_id, 101);
  EXPECT_EQ(base_vp9.tl0_pic_idx, 8);
  EXPECT_EQ(upper_vp9.picture_id, 101);
  EXPECT_EQ(upper_vp9.tl0_pic_idx, 8);
  EXPECT_EQ(upper_vp9.spatial_idx, 1);
  EXPECT_EQ(upper_vp9.max_picture_id, 0x7FFF);
  EXPECT_FALSE(base_vp9.end_of_picture);
  EXPECT_TRUE(upper_vp9.end_of_picture);

  // A base-layer frame of temporal layer 1 advances the picture only.
  const CodecSpecificInfo t1 = Vp9Info(true, 0, 1);
  const auto next = params.GetRtpVideoHeader(image, &t1, 0);
  EXPECT_EQ(next.CodecHeader<VideoHeaderVp9>().picture_id, 102);
  EXPECT_EQ(next.CodecHeader<VideoHeaderVp9>().tl0_pic_idx, 8);
}

TEST(RtpPayloadParamsTest, Vp8FrameDependenciesFromSharedFrameIds) {
  RtpPayloadParams params(kSsrc, nullptr);
  EncodedImage key;
  key.frame_type = kVideoFrameKey;
  EncodedImage delta;
  delta.frame_type = kVideoFrameDelta;
  const CodecSpecificInfo t0 = Vp8Info(0);
  const CodecSpecificInfo t1 = Vp8Info(1);
  const CodecSpecificInfo t1_sync = Vp8Info(1, /*layer_sync=*/true);

  const struct {
    const EncodedImage* image;
    const CodecSpecificInfo* info;
    int64_t shared_frame_id;
    std::vector<int64_t> dependencies;
  } frames[] = {
      {&key, &t0, 1, {}},       {&delta, &t1, 2, {1}},      {&delta, &t0, 3, {1}},
      {&delta, &t1, 4, {3, 2}}, {&delta, &t1_sync, 5, {3}},  // sync: only the base layer
      {&key, &t0, 6, {}},       {&delta, &t1, 7, {6}},       // the key frame cleared 3 and 5
  };
  for (const auto& frame : frames) {
    const VideoPacketHeader header =
        params.GetRtpVideoHeader(*frame.image, frame.info, frame.shared_frame_id);
    ASSERT_TRUE(header.generic) << frame.shared_frame_id;
    EXPECT_EQ(header.generic->frame_id, frame.shared_frame_id);
    EXPECT_EQ(header.generic->temporal_index, frame.info->codecSpecific.VP8.temporalIdx);
    EXPECT_EQ(header.generic->spatial_index, 0);
    EXPECT_EQ(Dependencies(header), frame.dependencies) << frame.shared_frame_id;
  }
  // Dependencies are sorted by temporal index, not by age: frame 4 lists 3
  // (layer 0) before 2 (layer 1).
}

TEST(RtpPayloadParamsTest, Vp8TemporalIndexTooHighGetsNoDescriptor) {
  RtpPayloadParams params(kSsrc, nullptr);
  EncodedImage image;
  const CodecSpecificInfo info = Vp8Info(8);
  EXPECT_FALSE(params.GetRtpVideoHeader(image, &info, 1).generic);
}

TEST(RtpPayloadParamsTest, TimingDeltasSaturate) {
  RtpPayloadParams params(kSsrc, nullptr);
  const struct {
    uint8_t flags;
    int64_t encode_start_ms;
    int64_t encode_finish_ms;
    uint8_t expected_flags;
    uint16_t start_delta;
    uint16_t finish_delta;
  } cases[] = {
      {1, 1000 + 70000, 1000 + 70010, 1, 65535, 65535},
      {1, 900, 1010, 1, 0, 10},  // encode start before capture
      {2, 1005, 1020, 2, 5, 20},
      {0, 1005, 1020, 0xFF, 0, 0},     // not triggered
      {0xFF, 1005, 1020, 0xFF, 0, 0},  // invalid
  };
  for (const auto& c : cases) {
    EncodedImage image;
    image.capture_time_ms = 1000;
    image.timing_flags = c.flags;
    image.encode_start_ms = c.encode_start_ms;
    image.encode_finish_ms = c.encode_finish_ms;
    const VideoPacketHeader header = params.GetRtpVideoHeader(image, nullptr, 0);
    EXPECT_EQ(header.video_timing.flags, c.expected_flags);
    EXPECT_EQ(header.video_timing.encode_start_delta_ms, c.start_delta);
    EXPECT_EQ(header.video_timing.encode_finish_delta_ms, c.finish_delta);
    EXPECT_EQ(header.video_timing.pacer_exit_delta_ms, 0);
  }
}

TEST(RtpPayloadParamsTest, ImageValuesAndGenericPictureIdTrial) {
  EncodedImage image;
  image.rotation = kVideoRotation_90;
  image.content_type_ = VideoContentType::SCREENSHARE;
  image.min_playout_delay_ms = 10;
  image.max_playout_delay_ms = 400;
  image.e2e_first_time_ms = 111;
  image.e2e_second_time_ms = 222;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecMultiplex;  // sent as generic
  info.codecSpecific.generic.simulcast_idx = 2;
  info.frame_number = 31;

  RtpPayloadState state;
  state.picture_id = 5;
  {
    RtpPayloadParams params(kSsrc, &state);
    const VideoPacketHeader header = params.GetRtpVideoHeader(image, &info, 0);
    EXPECT_EQ(header.codec, kVideoCodecGeneric);
    EXPECT_EQ(header.simulcast_idx, 2);
    EXPECT_EQ(header.rotation, 90);
    EXPECT_EQ(header.content_type, 1);
    EXPECT_EQ(header.playout_delay.min_ms, 10);
    EXPECT_EQ(header.playout_delay.max_ms, 400);
    EXPECT_EQ(header.end_to_end_times[0], 111);
    EXPECT_EQ(header.end_to_end_times[1], 222);
    EXPECT_EQ(header.frame_number, 31);
    EXPECT_FALSE(header.generic);  // trial off
  }
  field_trial::InitFieldTrialsFromString("WebRTC-GenericPictureId/Enabled/");
  RtpPayloadParams params(kSsrc, &state);
  const VideoPacketHeader header = params.GetRtpVideoHeader(image, &info, 0);
  field_trial::InitFieldTrialsFromString(nullptr);
  ASSERT_TRUE(header.generic);
  EXPECT_EQ(header.generic->frame_id, 6);
}

}  // namespace
}  // namespace webrtc
