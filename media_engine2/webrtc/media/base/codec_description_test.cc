#include "media_engine2/webrtc/media/base/codec_description.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace cricket {
namespace {

TEST(CodecDescriptionTest, DefaultParametersByName) {
  const VideoCodecDescription h264("h264");
  EXPECT_EQ(h264.id, 0);
  EXPECT_EQ(h264.clockrate, 90000);
  EXPECT_EQ(h264.params, (CodecParameterMap{{"packetization-mode", "1"}}));
  EXPECT_TRUE(VideoCodecDescription("VP8").params.empty());

  // From a format: its parameters only, no defaults.
  const VideoCodecDescription from_format(
      webrtc::SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}}));
  EXPECT_EQ(from_format.params, (CodecParameterMap{{"profile-level-id", "42e01f"}}));
}

TEST(CodecDescriptionTest, ToRtpParameters) {
  const VideoCodecDescription video("H264");
  webrtc::CodecRtpParameters rtp = video.ToRtpParameters();
  EXPECT_EQ(rtp.name, "H264");
  EXPECT_EQ(rtp.kind, webrtc::CodecRtpParameters::kVideo);
  EXPECT_EQ(rtp.payload_type, 0);
  EXPECT_EQ(rtp.clock_rate, 90000);
  EXPECT_FALSE(rtp.num_channels.has_value());
  EXPECT_EQ(rtp.parameters.at("packetization-mode"), "1");

  CodecDescription base(96, "opus", 48000);
  base.params["stereo"] = "1";
  rtp = base.ToRtpParameters();
  EXPECT_EQ(rtp.kind, webrtc::CodecRtpParameters::kAudio);
  EXPECT_EQ(rtp.payload_type, 96);
  EXPECT_EQ(rtp.clock_rate, 48000);
  EXPECT_EQ(rtp.parameters.at("stereo"), "1");
  // The virtual call reaches the video override through a base reference.
  const CodecDescription& as_base = video;
  EXPECT_EQ(as_base.ToRtpParameters().kind, webrtc::CodecRtpParameters::kVideo);
}

TEST(CodecDescriptionTest, NamesAndSameCodec) {
  EXPECT_TRUE(CodecNamesEq("H264", "h264"));
  EXPECT_FALSE(CodecNamesEq("H264", "H265"));
  EXPECT_FALSE(CodecNamesEq(std::string("VP8"), std::string("VP80")));
  EXPECT_TRUE(CodecNamesEq(std::string("vp9"), std::string("VP9")));

  const CodecParameterMap none;
  struct Case {
    const char* name1;
    CodecParameterMap params1;
    const char* name2;
    CodecParameterMap params2;
    bool same;
  };
  const Case cases[] = {
      {"VP8", {{"x", "1"}}, "vp8", {}, true},
      {"VP8", {}, "VP9", {}, false},
      {"VP9", {}, "VP9", {}, true},
      {"VP9", {{"x-google-profile-id", "1"}}, "VP9", {{"x-google-profile-id", "1"}}, false},
      {"VP9", {{"x-google-profile-id", "2"}}, "VP9", {{"x-google-profile-id", "2"}}, true},
      {"VP9", {{"x-google-profile-id", "0"}}, "VP9", {}, true},
      {"H264", {{"profile-level-id", "42e01f"}}, "h264", {{"profile-level-id", "42e029"}}, true},
      {"H264", {{"profile-level-id", "42e01f"}}, "H264", {{"profile-level-id", "640c1f"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameCodec(c.name1, c.params1, c.name2, c.params2), c.same)
        << c.name1 << " / " << c.name2;
  }
}

TEST(CodecDescriptionTest, ReadRtpSsrc) {
  uint8_t packet[12] = {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2};
  uint32_t ssrc = 7;
  EXPECT_FALSE(ReadRtpSsrc(packet, 11, &ssrc));
  EXPECT_FALSE(ReadRtpSsrc(nullptr, 12, &ssrc));
  EXPECT_FALSE(ReadRtpSsrc(packet, 12, nullptr));
  EXPECT_EQ(ssrc, 7u);
  EXPECT_TRUE(ReadRtpSsrc(packet, 12, &ssrc));
  EXPECT_EQ(ssrc, 258u);
}

}  // namespace
}  // namespace cricket
