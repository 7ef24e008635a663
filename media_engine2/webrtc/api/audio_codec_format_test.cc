#include "media_engine2/webrtc/api/audio_codec_format.h"

#include <string>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(AudioCodecFormatTest, StereoAndBitrateParameters) {
  const AudioCodecFormat stereo("opus", 48000, 2);
  EXPECT_EQ(stereo.parameters, (AudioCodecFormat::Parameters{{"stereo", "1"}}));
  EXPECT_FALSE(stereo.bitrate);
  const AudioCodecFormat mono("opus", 48000, 1);
  EXPECT_TRUE(mono.parameters.empty());
  const AudioCodecFormat overwritten("opus", 48000, 2, {{"stereo", "0"}, {"useinbandfec", "1"}});
  EXPECT_EQ(overwritten.parameters.at("stereo"), "1");
  EXPECT_EQ(overwritten.parameters.at("useinbandfec"), "1");
  const AudioCodecFormat with_bitrate("opus", 48000, 2, 64000);
  EXPECT_EQ(with_bitrate.bitrate, 64000);
  EXPECT_EQ(with_bitrate.parameters,
            (AudioCodecFormat::Parameters{{"maxaveragebitrate", "64000"}, {"stereo", "1"}}));
  AudioCodecFormat copy = with_bitrate;
  EXPECT_EQ(copy.bitrate, 64000);
}

TEST(AudioCodecFormatTest, MatchesIgnoresNameCaseAndBitrateOnly) {
  const AudioCodecFormat base("opus", 48000, 2);
  EXPECT_TRUE(base.Matches(AudioCodecFormat("OPUS", 48000, 2)));
  EXPECT_FALSE(base.Matches(AudioCodecFormat("opus", 16000, 2)));
  EXPECT_FALSE(base.Matches(AudioCodecFormat("opus", 48000, 1)));
  EXPECT_FALSE(base.Matches(AudioCodecFormat("opus", 48000, 2, {{"stereo", "01"}, {"x", "1"}})));
  EXPECT_FALSE(AudioCodecFormat("opus", 48000, 1, {{"a", "1"}})
                   .Matches(AudioCodecFormat("opus", 48000, 1, {{"a", "01"}})));
  AudioCodecFormat with_bitrate("opus", 48000, 2, 32000);
  with_bitrate.parameters.erase("maxaveragebitrate");
  EXPECT_TRUE(base.Matches(with_bitrate));
}

TEST(AudioCodecFormatTest, ToString) {
  EXPECT_EQ(AudioCodecFormat("opus", 48000, 2).ToString(),
            "{name: opus, clockrate_hz: 48000, num_channels: 2, parameters: {stereo: 1}}");
  EXPECT_EQ(AudioCodecFormat("PCMU", 8000, 1).ToString(),
            "{name: PCMU, clockrate_hz: 8000, num_channels: 1, parameters: {}}");
  EXPECT_EQ(AudioCodecFormat("x", 1, 1, {{"a", "1"}, {"b", "2"}}).ToString(),
            "{name: x, clockrate_hz: 1, num_channels: 1, parameters: {a: 1, b: 2}}");
}

TEST(AudioCodecInfoRecordTest, Constructors) {
  const AudioCodecInfoRecord fixed(8000, 1, 64000);
  EXPECT_EQ(fixed.min_bitrate_bps, 64000);
  EXPECT_EQ(fixed.max_bitrate_bps, 64000);
  EXPECT_TRUE(fixed.allow_comfort_noise);
  EXPECT_FALSE(fixed.supports_network_adaption);
  const AudioCodecInfoRecord range(48000, 2, 32000, 6000, 510000);
  EXPECT_EQ(range.default_bitrate_bps, 32000);
  EXPECT_EQ(range.min_bitrate_bps, 6000);
  EXPECT_EQ(range.max_bitrate_bps, 510000);
}

TEST(RtpHeaderExtensionEntryTest, ToString) {
  RtpHeaderExtensionEntry entry("urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1);
  EXPECT_EQ(entry.ToString(), "{uri: urn:ietf:params:rtp-hdrext:ssrc-audio-level, id: 1}");
  entry.encrypt = true;
  EXPECT_EQ(entry.ToString(), "{uri: urn:ietf:params:rtp-hdrext:ssrc-audio-level, id: 1, encrypt}");
  // A URI too long for the 256-character text is cut, closing brace included.
  const RtpHeaderExtensionEntry long_entry(std::string(300, 'u'), 2);
  const std::string text = long_entry.ToString();
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text, "{uri: " + std::string(249, 'u'));
}

}  // namespace
}  // namespace webrtc
