#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"

#include <string>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(H264EntryPointsTest, ListedFormats) {
  const std::vector<SdpVideoFormat> formats = ListH264Formats();
  ASSERT_EQ(formats.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"42001f", "1"}, {"42001f", "0"}, {"42e01f", "1"}, {"42e01f", "0"}};
  for (size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(formats[i].name, "H264");
    EXPECT_EQ(formats[i].parameters.size(), 3u);
    EXPECT_EQ(formats[i].parameters.at("profile-level-id"), expected[i].first) << i;
    EXPECT_EQ(formats[i].parameters.at("packetization-mode"), expected[i].second) << i;
    EXPECT_EQ(formats[i].parameters.at("level-asymmetry-allowed"), "1") << i;
  }
  EXPECT_EQ(MakeH264Format(kProfileHigh, H264::kLevel4, "1").parameters.at("profile-level-id"),
            "640028");
}

TEST(H264EntryPointsTest, CreatesTheSoftwareCodecs) {
  std::unique_ptr<VideoEncoder> encoder =
      CreateH264SoftwareEncoder(cricket::VideoCodecDescription("H264"));
  ASSERT_TRUE(encoder);
  EXPECT_STREQ(encoder->GetImplementationName(), "qovix_q264");
  std::unique_ptr<VideoDecoder> decoder = CreateH264SoftwareDecoder();
  ASSERT_TRUE(decoder);
  EXPECT_STREQ(decoder->GetImplementationName(), "FFmpeg");
}

}  // namespace
}  // namespace webrtc
