#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::EncodeOpusWithGstreamer;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::Tone;
using ::qovix::testing::toneSnrDb;

std::unique_ptr<AudioDecoderOpusImpl> MakeDecoder(const AudioCodecFormat& format) {
  const absl::optional<AudioDecoderOpusConfig> config = AudioDecoderOpusImpl::SdpToConfig(format);
  if (!config) return nullptr;
  return AudioDecoderOpusImpl::MakeAudioDecoder(*config);
}

TEST(AudioDecoderOpusTest, FormatsMapToConfigurations) {
  struct Case {
    AudioCodecFormat format;
    bool accepted;
    int rate;
    int channels;
  };
  const Case cases[] = {
      {{"opus", 16000, 1}, true, 16000, 1},   {{"OPUSSWB", 32000, 1}, true, 16000, 1},
      {{"opusfb", 48000, 2}, true, 48000, 2}, {{"OpusFB", 48000, 1}, true, 48000, 1},
      {{"opus", 48000, 2}, false, 0, 0},      {{"opusswb", 16000, 1}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    const auto config = AudioDecoderOpusImpl::SdpToConfig(c.format);
    ASSERT_EQ(config.has_value(), c.accepted);
    if (!config) continue;
    EXPECT_EQ(config->sample_rate, c.rate);
    EXPECT_EQ(config->num_channels, c.channels);
    auto decoder = AudioDecoderOpusImpl::MakeAudioDecoder(*config);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->SampleRateHz(), c.rate);
    EXPECT_EQ(decoder->ChannelCount(), static_cast<size_t>(c.channels));
  }
}

// Our encoder's packets of a tone, `seconds` long.
std::vector<rtc::Buffer> EncodeTone(int rate, int channels, double seconds) {
  AudioEncoderOpusConfig config;
  config.sample_rate = rate;
  config.num_channels = channels;
  config.bitrate_bps = 64000;
  auto encoder = AudioEncoderOpusImpl::MakeAudioEncoder(config, 111, absl::nullopt);
  const size_t block = static_cast<size_t>(rate / 100) * static_cast<size_t>(channels);
  const std::vector<int16_t> tone =
      Tone(rate, static_cast<size_t>(channels), static_cast<size_t>(rate * seconds), 1000, 12000);
  std::vector<rtc::Buffer> packets;
  for (size_t offset = 0; offset + block <= tone.size(); offset += block) {
    rtc::Buffer out;
    if (encoder->Encode(0, rtc::ArrayView<const int16_t>(tone.data() + offset, block), &out)
            .encoded_bytes > 0) {
      packets.push_back(std::move(out));
    }
  }
  return packets;
}

TEST(AudioDecoderOpusTest, StereoDecodesTwiceThePerChannelCount) {
  auto decoder = MakeDecoder({"opusfb", 48000, 2});
  ASSERT_NE(decoder, nullptr);
  const std::vector<rtc::Buffer> packets = EncodeTone(48000, 2, 0.5);
  std::vector<int16_t> pcm(2 * 5760);
  std::vector<int16_t> left;
  for (const rtc::Buffer& packet : packets) {
    EXPECT_EQ(decoder->PayloadDuration(packet.data(), packet.size()), 960);
    AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
    ASSERT_EQ(
        decoder->Decode(packet.data(), packet.size(), 48000, pcm.size() * 2, pcm.data(), &type),
        1920);
    EXPECT_EQ(type, AudioDecoder::kSpeech);
    for (size_t i = 0; i < 1920; i += 2) left.push_back(pcm[i]);
  }
  EXPECT_GE(toneSnrDb(left.data() + 4800, left.size() - 4800, 1000, 48000), 15.0);

  // The room given is never exceeded: 959 samples per channel do not hold a
  // 20 ms frame.
  AudioDecoder::SpeechType type;
  EXPECT_EQ(
      decoder->Decode(packets[0].data(), packets[0].size(), 48000, 2 * 1918, pcm.data(), &type),
      -1);
}

TEST(AudioDecoderOpusTest, FramesOfAPlainPayload) {
  auto decoder = MakeDecoder({"opus", 16000, 1});
  ASSERT_NE(decoder, nullptr);
  const std::vector<rtc::Buffer> packets = EncodeTone(16000, 1, 0.1);
  ASSERT_FALSE(packets.empty());
  // 20 ms at the decoder's (and the RTP clock's) 16 kHz.
  EXPECT_EQ(decoder->PayloadDuration(packets[0].data(), packets[0].size()), 320);
  std::vector<AudioPayloadPart> parts =
      decoder->ParsePayload(rtc::Buffer(packets[0].data(), packets[0].size()), 5000);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].timestamp, 5000u);
  EXPECT_EQ(parts[0].order, 0);
  EXPECT_FALSE(parts[0].frame->IsDtx());
  EXPECT_EQ(parts[0].frame->PayloadBytes(), nullptr);
  std::vector<int16_t> pcm(960);
  const auto result = parts[0].frame->Decode(pcm);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->num_decoded_samples, 320u);  // 20 ms at 16 kHz
  // A view too small for the packet's duration is refused.
  EXPECT_FALSE(parts[0].frame->Decode(rtc::ArrayView<int16_t>(pcm.data(), 100)));

  const uint8_t two_bytes[2] = {packets[0].data()[0], 0};
  parts = decoder->ParsePayload(rtc::Buffer(two_bytes, 2), 0);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].frame->IsDtx());
}

// GStreamer's opusenc with in-band FEC and DTX gives foreign packets: a tone,
// then silence.
class GstreamerOpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<int16_t> pcm = Tone(48000, 1, 48000, 300, 12000);
    pcm.resize(pcm.size() + 48000 * 2, 0);
    ASSERT_TRUE(EncodeOpusWithGstreamer(pcm,
                                        {"inband-fec=true", "packet-loss-percentage=20", "dtx=true",
                                         "bitrate=24000", "bandwidth=wideband", "audio-type=voice"},
                                        dir_.path(), &payloads_));
    ASSERT_GT(payloads_.size(), 100u);
  }

  ScopedTempDir dir_{"gst_opus"};
  std::vector<std::vector<uint8_t>> payloads_;
};

TEST_F(GstreamerOpusTest, FecIsSplitOneFrameEarlierAndDecodes) {
  auto decoder = MakeDecoder({"opusfb", 48000, 1});
  ASSERT_NE(decoder, nullptr);
  int with_fec = 0;
  std::vector<int16_t> pcm(5760);
  for (const std::vector<uint8_t>& payload : payloads_) {
    EXPECT_EQ(decoder->PayloadDuration(payload.data(), payload.size()), 960);
    if (!decoder->PayloadHasFec(payload.data(), payload.size())) continue;
    ++with_fec;
    EXPECT_EQ(decoder->RedundantPayloadDuration(payload.data(), payload.size()), 960);
    std::vector<AudioPayloadPart> parts =
        decoder->ParsePayload(rtc::Buffer(payload.data(), payload.size()), 48000);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].timestamp, 47040u);
    EXPECT_EQ(parts[0].order, 1);
    EXPECT_EQ(parts[0].frame->Duration(), 960u);
    EXPECT_EQ(parts[1].timestamp, 48000u);
    EXPECT_EQ(parts[1].order, 0);
    const auto fec = parts[0].frame->Decode(pcm);
    ASSERT_TRUE(fec);
    EXPECT_EQ(fec->num_decoded_samples, 960u);
    const auto primary = parts[1].frame->Decode(pcm);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->num_decoded_samples, 960u);
  }
  EXPECT_GT(with_fec, 10) << "GStreamer sent no in-band FEC";
}

TEST_F(GstreamerOpusTest, A16KhzDecoderCountsAtItsOwnRate) {
  auto decoder = MakeDecoder({"opus", 16000, 1});
  ASSERT_NE(decoder, nullptr);
  for (const std::vector<uint8_t>& payload : payloads_) {
    if (!decoder->PayloadHasFec(payload.data(), payload.size())) continue;
    std::vector<AudioPayloadPart> parts =
        decoder->ParsePayload(rtc::Buffer(payload.data(), payload.size()), 16000);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].timestamp, 16000u - 320u);
    EXPECT_EQ(parts[0].frame->Duration(), 320u);
    std::vector<int16_t> pcm(320);
    const auto fec = parts[0].frame->Decode(pcm);
    ASSERT_TRUE(fec);
    EXPECT_EQ(fec->num_decoded_samples, 320u);
    return;
  }
  FAIL() << "GStreamer sent no in-band FEC";
}

TEST_F(GstreamerOpusTest, DtxPacketsGiveComfortNoise) {
  auto decoder = MakeDecoder({"opusfb", 48000, 1});
  ASSERT_NE(decoder, nullptr);
  int dtx_packets = 0;
  std::vector<int16_t> pcm(5760);
  for (const std::vector<uint8_t>& payload : payloads_) {
    AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
    const int samples =
        decoder->Decode(payload.data(), payload.size(), 48000, pcm.size() * 2, pcm.data(), &type);
    ASSERT_GT(samples, 0);
    if (payload.size() == 1) {
      ++dtx_packets;
      EXPECT_EQ(type, AudioDecoder::kComfortNoise);
    } else if (payload.size() > 2) {
      EXPECT_EQ(type, AudioDecoder::kSpeech);
    }
  }
  EXPECT_GT(dtx_packets, 0) << "GStreamer sent no DTX packet";
}

}  // namespace
}  // namespace webrtc
