#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_utility.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

namespace webrtc {
namespace {

TEST(RtpUtilityTest, IsRtcpByPacketType) {
  const uint8_t sender_report[] = {0x80, 0xC8, 0x00, 0x06};
  EXPECT_TRUE(IsRtcp(sender_report, 4));
  EXPECT_FALSE(IsRtcp(sender_report, 3));
  EXPECT_FALSE(IsRtcp(nullptr, 0));
  const uint8_t type_193[] = {0x80, 0xC1, 0x00, 0x06};
  EXPECT_FALSE(IsRtcp(type_193, 4));
  const uint8_t version_1[] = {0x40, 0xC8, 0x00, 0x06};
  EXPECT_FALSE(IsRtcp(version_1, 4));
  for (int type = 0; type < 256; ++type) {
    const uint8_t packet[] = {0x80, static_cast<uint8_t>(type), 0, 1};
    const bool rtcp = type == 192 || type == 195 || (type >= 200 && type <= 207);
    EXPECT_EQ(IsRtcp(packet, 4), rtcp) << type;
  }
}

TEST(RtpUtilityTest, MarkedPayloadTypesThatReadAsRtcp) {
  for (int pt = 0; pt < 128; ++pt) {
    const bool clash = pt == 64 || pt == 67 || (pt >= 72 && pt <= 79);
    EXPECT_EQ(PayloadTypeClashesWithRtcp(static_cast<uint8_t>(pt)), clash) << pt;
    // An RTP packet of that type with the marker bit set.
    const uint8_t marked[] = {0x80, static_cast<uint8_t>(0x80 | pt), 0, 1};
    EXPECT_EQ(IsRtcp(marked, 4), clash) << pt;
    const uint8_t unmarked[] = {0x80, static_cast<uint8_t>(pt), 0, 1};
    EXPECT_FALSE(IsRtcp(unmarked, 4)) << pt;
  }
  EXPECT_FALSE(PayloadTypeClashesWithRtcp(200));
}

TEST(RtpUtilityTest, StringCompareIgnoresAsciiCase) {
  EXPECT_TRUE(StringCompare("CN", "cn", 2));
  EXPECT_TRUE(StringCompare("cnx", "cn", 2));
  EXPECT_FALSE(StringCompare("c", "cn", 2));
  EXPECT_TRUE(StringCompare("opus", "OPUS", 5));
  EXPECT_FALSE(StringCompare("opus", "opux", 4));
  EXPECT_TRUE(StringCompare("anything", "else", 0));
}

TEST(RtpRtcpDefinesTest, PayloadNameIsCutAndUnionsCopy) {
  const Payload video(std::string(40, 'v'), PayloadUnion(VideoPayload{3, 2}));
  EXPECT_EQ(std::string(video.name), std::string(31, 'v'));
  EXPECT_EQ(video.name[31], '\0');
  ASSERT_TRUE(video.type_specific.is_video());
  EXPECT_FALSE(video.type_specific.is_audio());

  {
    const PayloadUnion copy(video.type_specific);
    EXPECT_EQ(copy.video_payload().video_codec_type, 3);
    EXPECT_EQ(copy.video_payload().h264_profile, 2);
  }
  EXPECT_EQ(video.type_specific.video_payload().video_codec_type, 3);

  AudioPayload opus{AudioCodecFormat("opus", 48000, 2, {{"stereo", "1"}}), 32000};
  PayloadUnion audio(opus);
  {
    PayloadUnion audio_copy(audio);
    audio = PayloadUnion(VideoPayload{1, 0});
    ASSERT_TRUE(audio_copy.is_audio());
    EXPECT_EQ(audio_copy.audio_payload().format.parameters.at("stereo"), "1");
    EXPECT_EQ(audio_copy.audio_payload().rate, 32000u);
  }
  EXPECT_TRUE(audio.is_video());
  const Payload short_name("PCMU", audio);
  EXPECT_STREQ(short_name.name, "PCMU");
}

}  // namespace
}  // namespace webrtc
