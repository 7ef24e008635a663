#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"

#include <string>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

AudioCodecFormat WithPtime(const char* ptime) {
  return AudioCodecFormat("L16", 16000, 2, {{"ptime", ptime}});
}

TEST(BuiltinAudioEncoderFactoryTest, L16FrameSizeFollowsPtime) {
  struct Case {
    const char* ptime;
    int frame_size_ms;
  };
  const Case cases[] = {{"25", 20}, {"0", 10},   {"abc", 10}, {"90", 60},
                        {"5", 10},  {"-20", 10}, {"40", 40},  {"99999999999", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ptime);
    const absl::optional<AudioEncoderL16Config> config =
        L16EncoderConfigFromFormat(WithPtime(c.ptime));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->frame_size_ms, c.frame_size_ms);
    EXPECT_EQ(config->num_channels, 2);
  }
  auto factory = CreateBuiltinAudioEncoderFactory();
  auto encoder = factory->MakeAudioEncoder(107, WithPtime("25"), absl::nullopt);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->BlocksInNextPacket(), 2u);
  EXPECT_EQ(encoder->SampleRateHz(), 16000);
  EXPECT_EQ(encoder->NumChannels(), 2u);
}

TEST(BuiltinAudioEncoderFactoryTest, ListsOpusOnlyButMakesL16) {
  auto factory = CreateBuiltinAudioEncoderFactory(1800u);
  const std::vector<AudioCodecSpec> specs = factory->GetSupportedEncoders();
  ASSERT_EQ(specs.size(), 3u);
  for (const AudioCodecSpec& spec : specs) EXPECT_NE(spec.format.name, "L16");

  const auto l16_info = factory->QueryAudioEncoder({"l16", 48000, 1});
  ASSERT_TRUE(l16_info);
  EXPECT_EQ(l16_info->default_bitrate_bps, 48000 * 16);
  EXPECT_EQ(l16_info->sample_rate_hz, 48000);
  EXPECT_FALSE(factory->QueryAudioEncoder({"L16", 44100, 1}));
  EXPECT_EQ(factory->MakeAudioEncoder(107, {"L16", 44100, 1}, absl::nullopt), nullptr);
  EXPECT_EQ(factory->MakeAudioEncoder(107, {"L16", 16000, 0}, absl::nullopt), nullptr);
  EXPECT_EQ(factory->MakeAudioEncoder(0, {"PCMU", 16000, 1}, absl::nullopt), nullptr);
  auto l16 = factory->MakeAudioEncoder(107, {"l16", 48000, 1}, absl::nullopt);
  ASSERT_NE(l16, nullptr);
  EXPECT_EQ(l16->BlocksInNextPacket(), 1u);

  const auto opus_info = factory->QueryAudioEncoder({"opusfb", 48000, 2});
  ASSERT_TRUE(opus_info);
  EXPECT_EQ(opus_info->max_bitrate_bps, 510000);
  auto opus = factory->MakeAudioEncoder(111, {"OPUSSWB", 32000, 1}, absl::nullopt);
  ASSERT_NE(opus, nullptr);
  EXPECT_EQ(opus->SampleRateHz(), 16000);
  EXPECT_EQ(opus->TimestampRateHz(), 16000);
}

TEST(BuiltinAudioDecoderFactoryTest, ListsOpusThenOurAacFormats) {
  auto factory = CreateBuiltinAudioDecoderFactory();
  const std::vector<AudioCodecSpec> specs = factory->GetSupportedDecoders();
  ASSERT_EQ(specs.size(), 9u);
  EXPECT_EQ(specs[0].format.name, "OPUS");
  const char* aac_names[] = {"AACLC", "AACLC_2ch", "HWAAC", "HEAAC", "HEAAC_2ch", "HEAAC2_2ch"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(specs[3 + i].format.name, aac_names[i]);
  EXPECT_EQ(specs[4].format.num_channels, 2u);
  EXPECT_EQ(specs[4].info.num_channels, 1u);  // a 2ch format's info says one channel
  EXPECT_EQ(specs[4].info.default_bitrate_bps, 192000);
  EXPECT_EQ(specs[5].format.clockrate_hz, 32000);
  for (const AudioCodecSpec& spec : specs) {
    EXPECT_TRUE(factory->IsSupportedDecoder(spec.format)) << spec.format.ToString();
    EXPECT_NE(factory->MakeAudioDecoder(spec.format, absl::nullopt), nullptr)
        << spec.format.ToString();
  }
}

TEST(BuiltinAudioDecoderFactoryTest, MakesByNameInOrder) {
  auto factory = CreateBuiltinAudioDecoderFactory();
  struct Case {
    AudioCodecFormat format;
    bool made;
    int rate;
    size_t channels;
  };
  const Case cases[] = {
      {{"HEAAC2", 48000, 1}, true, 48000, 1},     // not listed, still made
      {{"aaclc_2ch", 44100, 1}, true, 44100, 2},  // the name sets the channels
      {{"HEAAC2_2ch", 48000, 1}, true, 48000, 2}, {{"opusswb", 32000, 1}, true, 16000, 1},
      {{"L16", 32000, 2}, true, 32000, 2},        {{"L16", 44100, 1}, false, 0, 0},
      {{"AAC", 48000, 1}, false, 0, 0},           {{"PCMA", 8000, 1}, true, 8000, 1},
      {{"pcmu", 8000, 2}, true, 8000, 2},         {{"PCMU", 16000, 1}, false, 0, 0},
      {{"PCMA", 8000, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    EXPECT_EQ(factory->IsSupportedDecoder(c.format), c.made);
    auto decoder = factory->MakeAudioDecoder(c.format, absl::nullopt);
    ASSERT_EQ(decoder != nullptr, c.made);
    if (!decoder) continue;
    EXPECT_EQ(decoder->SampleRateHz(), c.rate);
    EXPECT_EQ(decoder->ChannelCount(), c.channels);
  }
}

TEST(BuiltinAudioEncoderFactoryTest, MakesG711OnRequestWithPtime) {
  auto factory = CreateBuiltinAudioEncoderFactory();
  for (const AudioCodecSpec& spec : factory->GetSupportedEncoders()) {
    EXPECT_NE(spec.format.name, "PCMU");
    EXPECT_NE(spec.format.name, "PCMA");
  }
  struct Case {
    AudioCodecFormat format;
    bool made;
    size_t blocks;  // 10 ms blocks per packet
    size_t channels;
  };
  const Case cases[] = {
      {{"PCMU", 8000, 1}, true, 2, 1},
      {{"pcma", 8000, 2}, true, 2, 2},
      {{"PCMU", 8000, 1, {{"ptime", "40"}}}, true, 4, 1},
      {{"PCMA", 8000, 1, {{"ptime", "5"}}}, true, 1, 1},
      {{"PCMA", 8000, 1, {{"ptime", "x"}}}, true, 2, 1},
      {{"PCMU", 48000, 1}, false, 0, 0},
      {{"PCMU", 8000, 0}, false, 0, 0},
      {{"G711", 8000, 1}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    const auto info = factory->QueryAudioEncoder(c.format);
    ASSERT_EQ(info.has_value(), c.made);
    auto encoder = factory->MakeAudioEncoder(8, c.format, absl::nullopt);
    ASSERT_EQ(encoder != nullptr, c.made);
    if (!encoder) continue;
    EXPECT_EQ(info->default_bitrate_bps, static_cast<int>(64000 * c.channels));
    EXPECT_EQ(encoder->SampleRateHz(), 8000);
    EXPECT_EQ(encoder->NumChannels(), c.channels);
    EXPECT_EQ(encoder->BlocksInNextPacket(), c.blocks);
    EXPECT_EQ(encoder->TargetBitrate(), static_cast<int>(64000 * c.channels));
  }
}

TEST(BuiltinAudioCodecFactoriesTest, AreReferenceCounted) {
  rtc::scoped_refptr<AudioDecoderFactory> factory = CreateBuiltinAudioDecoderFactory();
  factory->AddRef();
  EXPECT_EQ(factory->Release(), 1);  // the scoped pointer still holds one
}

}  // namespace
}  // namespace webrtc
