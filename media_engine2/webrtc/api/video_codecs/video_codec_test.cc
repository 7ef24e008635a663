// Codec names, settings defaults and equality, deep copies, SDP profile
// parameters, encoder interfaces' defaults and the fragmentation header.
#include <cstring>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"
#include "media_engine2/webrtc/api/video_codecs/vp9_profile.h"

namespace webrtc {
namespace {

TEST(VideoCodecTypeTest, NamesTable) {
  EXPECT_EQ(CodecTypeFromName("h264"), kVideoCodecH264);
  EXPECT_EQ(CodecTypeFromName("vP8"), kVideoCodecVP8);
  EXPECT_EQ(CodecTypeFromName("Multiplex"), kVideoCodecMultiplex);
  EXPECT_EQ(CodecTypeFromName("AV1"), kVideoCodecGeneric);
  EXPECT_STREQ(CodecTypeToName(kVideoCodecMultiplex), "Generic");
  EXPECT_STREQ(CodecTypeToName(kVideoCodecH265), "H265");
  EXPECT_STREQ(CodecTypeToName(static_cast<VideoCodecType>(42)), "Generic");
  EXPECT_EQ(CodecTypeFromPayloadType(127), kVideoCodecH264);
  EXPECT_EQ(CodecTypeFromPayloadType(107), kVideoCodecH264);
  EXPECT_EQ(CodecTypeFromPayloadType(108), kVideoCodecGeneric);
}

TEST(VideoCodecTest, DefaultsAndEquality) {
  VideoCodec codec;
  EXPECT_TRUE(codec.active);
  EXPECT_EQ(codec.maxBitrate, 0u);
  EXPECT_EQ(codec.numberOfSimulcastStreams, 0);
  EXPECT_FALSE(codec.encoder_options.use_hardware_encoder);
  EXPECT_EQ(codec.H264()->spsData, nullptr);

  EXPECT_EQ(DefaultVp8Settings().keyFrameInterval, 3000);
  EXPECT_EQ(DefaultVp9Settings().numberOfSpatialLayers, 1);
  EXPECT_EQ(DefaultH264Settings().profile, kProfileConstrainedBaseline);
  EXPECT_EQ(DefaultH265Settings().frameDroppingOn, 1);

  VideoCodecVP9 a = DefaultVp9Settings();
  VideoCodecVP9 b = a;
  b.interLayerPred = 3;  // not compared
  EXPECT_EQ(a, b);
  b.flexibleMode = true;
  EXPECT_NE(a, b);
  VideoCodecVP8 vp8 = DefaultVp8Settings();
  VideoCodecVP8 vp8b = vp8;
  vp8b.complexity = 1;
  EXPECT_NE(vp8, vp8b);

  SimulcastStream s1;
  s1.width = 320;
  SimulcastStream s2 = s1;
  s2.maxFramerate = 60;  // not compared
  EXPECT_EQ(s1, s2);
  s2.qpMax = 1;
  EXPECT_NE(s1, s2);
}

TEST(VideoCodecTest, CopiesOwnParameterSetsAndOptions) {
  const uint8_t sps[] = {0x42, 0xE0, 0x1F};
  const uint8_t pps[] = {0xCE, 0x3C};
  auto original = std::make_unique<VideoCodec>();
  original->codecType = kVideoCodecH264;
  *original->H264() = DefaultH264Settings();
  original->SetH264ParameterSets(sps, sizeof(sps), pps, sizeof(pps));
  original->encoder_options.use_hardware_encoder = true;
  original->encoder_options.av_enc_mpv_quant_matrix_intra = std::string("8,16,16");
  original->expect_encode_from_texture = true;

  VideoCodec copy(*original);
  VideoCodec assigned;
  assigned = copy;
  original.reset();  // the copies keep their own bytes
  for (const VideoCodec* c : {&copy, &assigned}) {
    ASSERT_EQ(c->H264().spsLen, sizeof(sps));
    EXPECT_EQ(memcmp(c->H264().spsData, sps, sizeof(sps)), 0);
    EXPECT_EQ(memcmp(c->H264().ppsData, pps, sizeof(pps)), 0);
    EXPECT_EQ(*c->encoder_options.av_enc_mpv_quant_matrix_intra, "8,16,16");
    EXPECT_TRUE(c->expect_encode_from_texture);
  }
  const VideoCodec& copy_view = copy;
  const VideoCodec& assigned_view = assigned;
  EXPECT_NE(copy_view.H264().spsData, assigned_view.H264().spsData);
  EXPECT_EQ(copy_view.H264(), assigned_view.H264());  // equal bytes, different storage
  EXPECT_EQ(copy.encoder_options, assigned.encoder_options);

  VideoCodecH264 other = copy_view.H264();
  const uint8_t other_sps[] = {0x42, 0xE0, 0x20};
  other.spsData = other_sps;
  EXPECT_NE(copy_view.H264(), other);
}

TEST(H264ProfileLevelIdTest, ParseTable) {
  struct Case {
    const char* text;
    bool parses;
    H264Profile profile;
    H264::Level level;
  };
  const Case cases[] = {
      {"42e01f", true, kProfileConstrainedBaseline, H264::kLevel3_1},
      {"42f00b", true, kProfileConstrainedBaseline, H264::kLevel1_b},
      {"42100b", true, kProfileBaseline, H264::kLevel1_b},
      {"640c1f", true, kProfileConstrainedHigh, H264::kLevel3_1},
      {"64001f", true, kProfileHigh, H264::kLevel3_1},
      {"4d0032", true, kProfileMain, H264::kLevel5},
      {"58c00b", true, kProfileConstrainedBaseline, H264::kLevel1_1},
      {"42e01", false, kProfileBaseline, H264::kLevel1},
      {"000000", false, kProfileBaseline, H264::kLevel1},
      {"42e0ff", false, kProfileBaseline, H264::kLevel1},
      {"ffe01f", false, kProfileBaseline, H264::kLevel1},
      {"42e01g", false, kProfileBaseline, H264::kLevel1},
  };
  for (const Case& c : cases) {
    absl::optional<H264::ProfileLevelId> id = H264::ParseProfileLevelId(c.text);
    ASSERT_EQ(id.has_value(), c.parses) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->profile, c.profile) << c.text;
    EXPECT_EQ(id->level, c.level) << c.text;
  }
  EXPECT_EQ(*H264::ProfileLevelIdToString(H264::ProfileLevelId(kProfileMain, H264::kLevel3_1)),
            "4d001f");
  EXPECT_EQ(*H264::ProfileLevelIdToString(
                H264::ProfileLevelId(kProfileConstrainedBaseline, H264::kLevel3_1)),
            "42e01f");
  EXPECT_FALSE(H264::ProfileLevelIdToString(H264::ProfileLevelId(kProfileHigh, H264::kLevel1_b)));
  EXPECT_EQ(*H264::ProfileLevelIdToString(H264::ProfileLevelId(kProfileMain, H264::kLevel1_b)),
            "4d100b");

  const absl::optional<H264::ProfileLevelId> absent = H264::ParseSdpProfileLevelId({});
  EXPECT_EQ(absent->profile, kProfileConstrainedBaseline);
  EXPECT_EQ(absent->level, H264::kLevel3_1);
  EXPECT_TRUE(
      H264::IsSameH264Profile({{"profile-level-id", "42e01f"}}, {{"profile-level-id", "42e034"}}));
  EXPECT_FALSE(
      H264::IsSameH264Profile({{"profile-level-id", "42e01f"}}, {{"profile-level-id", "64001f"}}));
  EXPECT_FALSE(H264::IsSameH264Profile({{"profile-level-id", "zz"}}, {}));
}

TEST(Vp9ProfileTest, ParseTable) {
  EXPECT_EQ(ParseSdpForVP9Profile({}), VP9Profile::kProfile0);
  EXPECT_EQ(ParseSdpForVP9Profile({{"x-google-profile-id", "0"}}), VP9Profile::kProfile0);
  EXPECT_EQ(ParseSdpForVP9Profile({{"x-google-profile-id", "2"}}), VP9Profile::kProfile2);
  for (const char* bad : {"1", "3", "abc", "2x", "4294967298"}) {
    EXPECT_FALSE(ParseSdpForVP9Profile({{"x-google-profile-id", bad}})) << bad;
  }
  EXPECT_TRUE(IsSameVP9Profile({}, {{"x-google-profile-id", "0"}}));
  EXPECT_FALSE(IsSameVP9Profile({}, {{"x-google-profile-id", "2"}}));
}

TEST(SdpVideoFormatTest, EqualityAndMove) {
  SdpVideoFormat a("H264", {{"packetization-mode", "1"}});
  EXPECT_EQ(a, SdpVideoFormat("H264", {{"packetization-mode", "1"}}));
  EXPECT_NE(a, SdpVideoFormat("h264", {{"packetization-mode", "1"}}));
  EXPECT_NE(a, SdpVideoFormat("H264"));
  SdpVideoFormat moved(std::move(a));
  EXPECT_TRUE(a.name.empty());  // NOLINT: the moved-from state is defined
  EXPECT_TRUE(a.parameters.empty());
  EXPECT_EQ(moved.name, "H264");
}

TEST(VideoEncoderConfigTest, DefaultsAndSharedSettings) {
  VideoEncoderConfig config;
  EXPECT_EQ(config.video_format.name, "Unset");
  EXPECT_EQ(config.bitrate_priority, 1.0);
  VideoStream stream;
  EXPECT_EQ(stream.max_framerate, -1);
  EXPECT_TRUE(stream.active);
  EXPECT_FALSE(stream.num_temporal_layers);

  VideoCodecVP8 vp8 = DefaultVp8Settings();
  vp8.numberOfTemporalLayers = 3;
  config.encoder_specific_settings = new rtc::RefCountedObject<Vp8EncoderSpecificSettings>(vp8);
  VideoEncoderConfig copy(config);
  EXPECT_EQ(copy.encoder_specific_settings.get(), config.encoder_specific_settings.get());

  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  FillEncoderSpecificSettings(*copy.encoder_specific_settings, &codec);
  EXPECT_EQ(codec.VP8()->numberOfTemporalLayers, 3);
  codec.codecType = kVideoCodecH264;
  *codec.H264() = DefaultH264Settings();
  FillEncoderSpecificSettings(*copy.encoder_specific_settings, &codec);  // VP8 fills nothing
  EXPECT_EQ(codec.H264()->keyFrameInterval, 3000);
}

TEST(ScalingSettingsTest, Constructors) {
  EXPECT_EQ(ScalingSettings().min_pixels_per_frame, 57600);
  EXPECT_FALSE(ScalingSettings().thresholds);
  ScalingSettings two(24, 37);
  EXPECT_EQ(two.thresholds->low, 24);
  EXPECT_EQ(two.min_pixels_per_frame, 57600);
  EXPECT_EQ(ScalingSettings(1, 2, 100).min_pixels_per_frame, 100);
}

TEST(RtpFragmentationHeaderTest, AllocateOnlyGrows) {
  RtpFragmentationHeader header;
  header.allocate(2);
  header.fragmentationOffset[1] = 77;
  header.allocate(1);
  EXPECT_EQ(header.fragmentationVectorSize, 2);
  header.allocate(4);
  EXPECT_EQ(header.fragmentationVectorSize, 4);
  EXPECT_EQ(header.fragmentationOffset[1], 77u);
  EXPECT_EQ(header.fragmentationLength[3], 0u);
  EXPECT_EQ(header.fragmentationPlType.size(), 4u);
}

class MinimalEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec*, int32_t, uint32_t) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame&, const CodecSpecificInfo*,
                 const std::vector<FrameType>*) override {
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int64_t) override { return 0; }
  int32_t SetRateAllocation(const VideoBitrateAllocation&, uint32_t) override { return 0; }
  ScalingSettings GetScalingSettings() const override { return ScalingSettings(); }
  const char* GetImplementationName() const override { return "minimal"; }
};

class MinimalDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage&, bool, const CodecSpecificInfo*, int64_t) override {
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  const char* GetImplementationName() const override { return "minimal"; }
};

TEST(VideoCodecInterfacesTest, DefaultBodies) {
  MinimalEncoder encoder;
  EXPECT_EQ(encoder.SetRates(300, 30), WEBRTC_VIDEO_CODEC_FAILURE);
  EXPECT_FALSE(encoder.HandlesNativeBuffers());
  encoder.SetReferenceHints(ReferenceHints{{1, 2}, false, 2});  // ignored
  MinimalDecoder decoder;
  EXPECT_TRUE(decoder.GetPrefersLateDecoding());
}

}  // namespace
}  // namespace webrtc
