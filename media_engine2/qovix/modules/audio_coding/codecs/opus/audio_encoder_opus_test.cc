#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "testing/audio/audio_peers.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::DecodeOpusRtpWithFfmpeg;
using ::qovix::testing::RtcLogLines;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::Tone;
using ::qovix::testing::toneSnrDb;

AudioEncoderOpusConfig Config(int rate, int channels, int bitrate) {
  AudioEncoderOpusConfig config;
  config.sample_rate = rate;
  config.num_channels = channels;
  config.bitrate_bps = bitrate;
  return config;
}

TEST(AudioEncoderOpusTest, FormatsMapToConfigurations) {
  struct Case {
    AudioCodecFormat format;
    absl::optional<int> bitrate;
    bool accepted;
    int rate;
    int channels;
    int bitrate_bps;
  };
  const Case cases[] = {
      {{"OPUSSWB", 32000, 1}, absl::nullopt, true, 16000, 1, 25000},
      {{"opusfb", 48000, 2}, absl::nullopt, true, 48000, 2, 128000},
      {{"OpusFb", 48000, 1}, 64000, true, 48000, 1, 64000},
      {{"opus", 16000, 1}, absl::nullopt, true, 16000, 1, 16000},
      {{"opus", 16000, 1}, 1000, true, 16000, 1, 6000},
      {{"opus", 16000, 1}, 600000, true, 16000, 1, 510000},
      {{"opus", 16000, 1}, -1, true, 16000, 1, 510000},  // clamped as unsigned
      {{"opus", 48000, 1}, absl::nullopt, false, 0, 0, 0},
      {{"opusswb", 32000, 2}, absl::nullopt, false, 0, 0, 0},
      {{"opusfb", 48000, 3}, absl::nullopt, false, 0, 0, 0},
      {{"PCMU", 8000, 1}, absl::nullopt, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    AudioCodecFormat format = c.format;
    format.bitrate = c.bitrate;
    RtcLogLines log(rtc::LS_WARNING);
    const absl::optional<AudioEncoderOpusConfig> config = AudioEncoderOpusImpl::SdpToConfig(format);
    ASSERT_EQ(config.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(log.count("Invalid format name:" + c.format.name +
                          " clockrate_hz:" + std::to_string(c.format.clockrate_hz) +
                          " num_channels:" + std::to_string(c.format.num_channels)),
                1);
      continue;
    }
    EXPECT_EQ(config->sample_rate, c.rate);
    EXPECT_EQ(config->num_channels, c.channels);
    EXPECT_EQ(config->bitrate_bps, c.bitrate_bps);
    EXPECT_TRUE(config->IsOk());
  }
}

TEST(AudioEncoderOpusTest, SupportedDescriptionsAndCodecInfo) {
  std::vector<AudioCodecSpec> specs;
  AudioEncoderOpusImpl::AppendSupportedEncoders(&specs);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].format.name, "OPUS");
  EXPECT_EQ(specs[1].format.name, "OPUSSWB");
  EXPECT_EQ(specs[1].info.default_bitrate_bps, 25000);
  EXPECT_EQ(specs[2].format.name, "OPUSFB");
  EXPECT_EQ(specs[2].info.max_bitrate_bps, 128000);
  EXPECT_TRUE(specs[2].info.allow_comfort_noise);

  const AudioCodecInfoRecord info =
      AudioEncoderOpusImpl::QueryAudioEncoder(Config(16000, 2, 32000));
  EXPECT_EQ(info.sample_rate_hz, 48000);
  EXPECT_EQ(info.num_channels, 2u);
  EXPECT_EQ(info.default_bitrate_bps, 32000);
  EXPECT_EQ(info.min_bitrate_bps, 6000);
  EXPECT_EQ(info.max_bitrate_bps, 510000);
  EXPECT_FALSE(info.allow_comfort_noise);
}

TEST(AudioEncoderOpusTest, InvalidConfigurationsMakeNoEncoder) {
  EXPECT_EQ(AudioEncoderOpusImpl::MakeAudioEncoder(Config(44100, 1, 32000), 111, absl::nullopt),
            nullptr);
  EXPECT_EQ(AudioEncoderOpusImpl::MakeAudioEncoder(Config(48000, 3, 32000), 111, absl::nullopt),
            nullptr);
  EXPECT_EQ(AudioEncoderOpusImpl::MakeFromDescription(120, 48000, 2, 5999, absl::nullopt), nullptr);
  EXPECT_NE(AudioEncoderOpusImpl::MakeFromDescription(120, 48000, 2, 6000, absl::nullopt), nullptr);
}

TEST(AudioEncoderOpusTest, GathersTwoBlocksPerPacket) {
  auto encoder = AudioEncoderOpusImpl::MakeAudioEncoder(Config(16000, 1, 32000), 111, 3200u);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->TimestampRateHz(), 16000);
  EXPECT_EQ(encoder->BlocksInNextPacket(), 2u);
  EXPECT_EQ(encoder->MaxBlocksPerPacket(), 2u);
  const std::vector<int16_t> tone = Tone(16000, 1, 320, 440, 8000);
  rtc::Buffer out;
  AudioEncodeResult first =
      encoder->Encode(1000, rtc::ArrayView<const int16_t>(tone.data(), 160), &out);
  EXPECT_EQ(first.encoded_bytes, 0u);
  AudioEncodeResult second =
      encoder->Encode(1160, rtc::ArrayView<const int16_t>(tone.data() + 160, 160), &out);
  EXPECT_GT(second.encoded_bytes, 2u);
  EXPECT_EQ(out.size(), second.encoded_bytes);
  EXPECT_EQ(second.encoded_timestamp, 1000u);
  EXPECT_EQ(second.payload_type, 111);
  EXPECT_EQ(second.encoder_type, 1);
  EXPECT_TRUE(second.send_even_if_empty);
  EXPECT_TRUE(second.speech);

  // A reset drops the half packet.
  encoder->Encode(1320, rtc::ArrayView<const int16_t>(tone.data(), 160), &out);
  encoder->ResetEncoder();
  EXPECT_EQ(
      encoder->Encode(2000, rtc::ArrayView<const int16_t>(tone.data(), 160), &out).encoded_bytes,
      0u);
  EXPECT_EQ(encoder->Encode(2160, rtc::ArrayView<const int16_t>(tone.data() + 160, 160), &out)
                .encoded_timestamp,
            2000u);
}

TEST(AudioEncoderOpusTest, SettersRecordWhatTheCodecAccepted) {
  RtcLogLines log(rtc::LS_INFO);
  auto encoder = AudioEncoderOpusImpl::MakeAudioEncoder(Config(48000, 2, 64000), 111, 1800u);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(log.count("[AEO]: Opus set signal inst type: 3002"), 1);
  EXPECT_EQ(AudioEncoderOpusImpl::MakeAudioEncoder(Config(48000, 2, 64000), 111, 3200u) != nullptr,
            true);
  EXPECT_EQ(log.count("Opus set signal inst type"), 1);  // not for a fast CPU

  EXPECT_TRUE(encoder->SetFec(true));
  EXPECT_TRUE(encoder->config().fec_enabled);
  EXPECT_TRUE(encoder->SetDtx(true));
  EXPECT_TRUE(encoder->DtxEnabled());
  EXPECT_TRUE(encoder->SetDtx(false));
  EXPECT_FALSE(encoder->DtxEnabled());

  encoder->SetTargetBitrate(700000);
  EXPECT_EQ(encoder->TargetBitrate(), 510000);
  encoder->OnTargetAudioBitrate(1000);
  EXPECT_EQ(encoder->TargetBitrate(), 6000);
  encoder->OnUplinkBandwidth(48000, 100);
  EXPECT_EQ(encoder->TargetBitrate(), 48000);

  encoder->OnUplinkPacketLoss(0.104f);
  EXPECT_FLOAT_EQ(encoder->packet_loss_rate(), 0.104f);

  encoder->SetMaxPlaybackRate(24000);  // refused, not fatal
  EXPECT_EQ(encoder->config().max_playback_rate_hz, 48000);
  EXPECT_EQ(log.count("maximum playback rate 24000 Hz refused"), 1);
  encoder->SetMaxPlaybackRate(16000);
  EXPECT_EQ(encoder->config().max_playback_rate_hz, 16000);
}

TEST(AudioEncoderOpusTest, DtxPacketsAreNotSpeechAndEveryTwentiethUpdateNeither) {
  auto encoder =
      AudioEncoderOpusImpl::MakeAudioEncoder(Config(48000, 1, 32000), 111, absl::nullopt);
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(encoder->SetDtx(true));
  const std::vector<int16_t> silence(480, 0);
  int dtx_run = 0;
  int dtx_packets = 0;
  int updates_after_twenty = 0;
  for (int block = 0; block < 400; ++block) {
    rtc::Buffer out;
    const AudioEncodeResult info = encoder->Encode(480 * block, silence, &out);
    if (block % 2 == 0) continue;  // half a packet
    if (info.encoded_bytes <= 2) {
      EXPECT_FALSE(info.speech);
      ++dtx_packets;
      ++dtx_run;
    } else {
      if (dtx_run == 20) {
        EXPECT_FALSE(info.speech) << "the update after 20 DTX packets";
        ++updates_after_twenty;
      }
      dtx_run = 0;
    }
  }
  EXPECT_GT(dtx_packets, 50);
  EXPECT_GT(updates_after_twenty, 0) << "libopus sent no background-noise update";
}

TEST(AudioEncoderOpusTest, FfmpegDecodesOurStereoToneAt64Kbps) {
  auto encoder =
      AudioEncoderOpusImpl::MakeAudioEncoder(Config(48000, 2, 64000), 111, absl::nullopt);
  ASSERT_NE(encoder, nullptr);
  const std::vector<int16_t> tone = Tone(48000, 2, 48000 * 3 / 2, 1000, 12000);
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t block = 0; block < tone.size() / 960; ++block) {
    rtc::Buffer out;
    const AudioEncodeResult info =
        encoder->Encode(static_cast<uint32_t>(480 * block),
                        rtc::ArrayView<const int16_t>(tone.data() + 960 * block, 960), &out);
    if (info.encoded_bytes > 0) payloads.emplace_back(out.data(), out.data() + out.size());
  }
  ASSERT_EQ(payloads.size(), 75u);

  ScopedTempDir dir("opus_ffmpeg");
  std::vector<int16_t> decoded;
  ASSERT_TRUE(DecodeOpusRtpWithFfmpeg(payloads, 2, 1.0, dir.path(), &decoded));
  ASSERT_GE(decoded.size(), 2u * 48000 * 8 / 10);
  // Past the codec's start-up; each channel on its own, any delay.
  for (size_t channel = 0; channel < 2; ++channel) {
    std::vector<int16_t> samples;
    for (size_t i = 2 * 4800 + channel; i < decoded.size(); i += 2) samples.push_back(decoded[i]);
    EXPECT_GE(toneSnrDb(samples.data(), samples.size(), 1000, 48000), 15.0) << channel;
  }
}

}  // namespace
}  // namespace webrtc
