#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_decoder_pcm16b.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/g711.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::readRawPcm;
using ::qovix::testing::runAudioPeer;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::writeRawPcm;

// Every 16-bit value once, then a loud sweep: what the laws must agree on.
std::vector<int16_t> TestSignal() {
  std::vector<int16_t> samples;
  for (int value = -32768; value <= 32767; ++value) samples.push_back(static_cast<int16_t>(value));
  for (int i = 0; i < 8000; ++i) {
    samples.push_back(static_cast<int16_t>(std::lround(30000 * std::sin(i * i * 1e-4))));
  }
  samples.resize(samples.size() / 160 * 160);
  return samples;
}

// Encodes `samples` as 8 kHz mono, 20 ms packets, concatenated.
std::vector<uint8_t> EncodeAll(AudioEncoder* encoder, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  const size_t block = encoder->NumChannels() * encoder->SampleRateHz() / 100;
  for (size_t offset = 0; offset + block <= samples.size(); offset += block) {
    rtc::Buffer out;
    encoder->Encode(static_cast<uint32_t>(offset),
                    rtc::ArrayView<const int16_t>(samples.data() + offset, block), &out);
    bytes.insert(bytes.end(), out.data(), out.data() + out.size());
  }
  return bytes;
}

std::vector<uint8_t> FfmpegEncode(const std::string& dir, const std::vector<int16_t>& samples,
                                  int rate, int channels, const std::string& format) {
  const std::string in = dir + "/in.raw";
  const std::string out = dir + "/out." + format;
  EXPECT_TRUE(writeRawPcm(in, samples));
  EXPECT_TRUE(runAudioPeer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
                            "s16le", "-ar", std::to_string(rate), "-ac", std::to_string(channels),
                            "-i", in, "-f", format, out}));
  std::FILE* file = std::fopen(out.c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (file == nullptr) {
    ADD_FAILURE() << "no output from ffmpeg";
    return bytes;
  }
  int c;
  while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

TEST(G711Test, KnownCodes) {
  EXPECT_EQ(LinearToULaw(0), 0xFF);
  EXPECT_EQ(LinearToALaw(0), 0xD5);
  EXPECT_EQ(LinearToALaw(32767), 0xAA);
  EXPECT_EQ(LinearToALaw(-32768), 0x2A);
  EXPECT_EQ(LinearToULaw(32767), 0x80);
  EXPECT_EQ(LinearToULaw(-32768), 0x00);
  // Decoding then encoding gives the code back.
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(LinearToALaw(ALawToLinear(static_cast<uint8_t>(code))), code);
    const uint8_t u = static_cast<uint8_t>(code);
    if (u != 0x7F) {  // 0x7F and 0xFF both stand for 0
      EXPECT_EQ(LinearToULaw(ULawToLinear(u)), u);
    }
  }
}

TEST(G711Test, BytesEqualFfmpegs) {
  ScopedTempDir dir("g711_ffmpeg");
  const std::vector<int16_t> signal = TestSignal();
  AudioEncoderPcm::Config config;
  auto alaw = AudioEncoderPcmA::Make(config);
  auto ulaw = AudioEncoderPcmU::Make(config);
  AudioEncoderPcm16B::Config l16_config;
  auto l16 = AudioEncoderPcm16B::Make(l16_config);
  ASSERT_TRUE(alaw && ulaw && l16);
  EXPECT_EQ(EncodeAll(alaw.get(), signal), FfmpegEncode(dir.path(), signal, 8000, 1, "alaw"));
  EXPECT_EQ(EncodeAll(ulaw.get(), signal), FfmpegEncode(dir.path(), signal, 8000, 1, "mulaw"));
  EXPECT_EQ(EncodeAll(l16.get(), signal), FfmpegEncode(dir.path(), signal, 8000, 1, "s16be"));
}

// Decodes `codes` (8 kHz mono) with ffmpeg's own G.711 decoder.
std::vector<int16_t> FfmpegDecode(const std::string& dir, const std::vector<uint8_t>& codes,
                                  const std::string& format) {
  const std::string in = dir + "/in." + format;
  const std::string out = dir + "/out.raw";
  std::FILE* file = std::fopen(in.c_str(), "wb");
  if (file == nullptr || std::fwrite(codes.data(), 1, codes.size(), file) != codes.size()) {
    ADD_FAILURE() << "cannot write " << in;
  }
  if (file != nullptr) std::fclose(file);
  EXPECT_TRUE(runAudioPeer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
                            format, "-ar", "8000", "-ac", "1", "-i", in, "-f", "s16le", out}));
  std::vector<int16_t> samples;
  EXPECT_TRUE(readRawPcm(out, &samples));
  return samples;
}

// Decodes `codes` through the frames the decoder splits them into.
std::vector<int16_t> DecodeAll(AudioDecoder* decoder, const std::vector<uint8_t>& codes) {
  std::vector<int16_t> pcm;
  for (AudioPayloadPart& part : decoder->ParsePayload(rtc::Buffer(codes.data(), codes.size()), 0)) {
    std::vector<int16_t> frame(part.frame->Duration() * decoder->ChannelCount());
    const auto result = part.frame->Decode(frame);
    if (!result) {
      ADD_FAILURE() << "a frame failed to decode";
      continue;
    }
    pcm.insert(pcm.end(), frame.begin(), frame.begin() + result->num_decoded_samples);
  }
  return pcm;
}

TEST(AudioDecoderG711Test, SamplesEqualFfmpegs) {
  ScopedTempDir dir("g711_ffmpeg_decode");
  // Every code, many times over, in a scrambled order: 1 s of audio.
  std::vector<uint8_t> codes(8000);
  for (size_t i = 0; i < codes.size(); ++i)
    codes[i] = static_cast<uint8_t>((i * 37 + i / 256) & 0xFF);
  auto ulaw = AudioDecoderPcmU::Make(1);
  auto alaw = AudioDecoderPcmA::Make(1);
  ASSERT_TRUE(ulaw && alaw);
  const std::vector<int16_t> ours_u = DecodeAll(ulaw.get(), codes);
  const std::vector<int16_t> ours_a = DecodeAll(alaw.get(), codes);
  ASSERT_EQ(ours_u.size(), codes.size());
  EXPECT_EQ(ours_u, FfmpegDecode(dir.path(), codes, "mulaw"));
  EXPECT_EQ(ours_a, FfmpegDecode(dir.path(), codes, "alaw"));
}

TEST(AudioDecoderG711Test, SplitsStereoAndKeepsWithinTheRoomGiven) {
  auto decoder = AudioDecoderPcmU::Make(2);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->SampleRateHz(), 8000);
  // 100 ms of stereo: four 25 ms chunks of 400 bytes.
  std::vector<uint8_t> payload(1600, 0xFF);
  std::vector<AudioPayloadPart> parts =
      decoder->ParsePayload(rtc::Buffer(payload.data(), payload.size()), 500);
  ASSERT_EQ(parts.size(), 4u);
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].timestamp, 500 + 200 * i);
    EXPECT_EQ(parts[i].frame->Duration(), 200u);
  }
  // A trailing byte that has no partner channel is not decoded.
  const uint8_t odd[3] = {0x00, 0x80, 0x7F};
  int16_t pcm[3] = {1, 1, 1};
  AudioDecoder::SpeechType type;
  EXPECT_EQ(decoder->Decode(odd, 3, 8000, sizeof(pcm), pcm, &type), 2);
  EXPECT_EQ(pcm[0], ULawToLinear(0x00));
  EXPECT_EQ(pcm[1], ULawToLinear(0x80));
  EXPECT_EQ(pcm[2], 1);
  // Too little room is refused, not overrun.
  EXPECT_LT(decoder->Decode(odd, 3, 8000, 2, pcm, &type), 0);
  EXPECT_EQ(AudioDecoderPcmA::Make(0), nullptr);
  EXPECT_EQ(AudioDecoderPcmU::Make(0), nullptr);
}

TEST(AudioEncoderPcmTest, DescriptionsGivePacketSizesAndBitrates) {
  auto alaw = AudioEncoderPcmA::MakeFromDescription(8, 160, 1);
  ASSERT_NE(alaw, nullptr);
  EXPECT_EQ(alaw->BlocksInNextPacket(), 2u);
  EXPECT_EQ(alaw->TargetBitrate(), 64000);
  const std::vector<int16_t> block(80, 1000);
  rtc::Buffer out;
  EXPECT_EQ(alaw->Encode(100, block, &out).encoded_bytes, 0u);
  const AudioEncodeResult info = alaw->Encode(180, block, &out);
  EXPECT_EQ(info.encoded_bytes, 160u);
  EXPECT_EQ(info.encoded_timestamp, 100u);
  EXPECT_EQ(info.payload_type, 8);
  EXPECT_EQ(info.encoder_type, 3);
  EXPECT_TRUE(info.speech);
  EXPECT_FALSE(info.send_even_if_empty);

  auto l16 = AudioEncoderPcm16B::MakeFromDescription(112, 16000, 320, 2);
  ASSERT_NE(l16, nullptr);
  EXPECT_EQ(l16->MaxBlocksPerPacket(), 2u);
  EXPECT_EQ(l16->TargetBitrate(), 512000);
  const std::vector<int16_t> stereo_block(320, -2);
  out.Clear();
  l16->Encode(0, stereo_block, &out);
  const AudioEncodeResult l16_info = l16->Encode(160, stereo_block, &out);
  EXPECT_EQ(l16_info.encoded_bytes, 1280u);
  EXPECT_EQ(l16_info.encoder_type, 0);
  EXPECT_EQ(out.data()[0], 0xFF);
  EXPECT_EQ(out.data()[1], 0xFE);

  auto ulaw = AudioEncoderPcmU::MakeFromDescription(0, 80, 1);
  ASSERT_NE(ulaw, nullptr);
  EXPECT_EQ(ulaw->Encode(0, block, &out).encoder_type, 4);
  // A reset drops what was gathered.
  ulaw = AudioEncoderPcmU::MakeFromDescription(0, 160, 1);
  ulaw->Encode(0, block, &out);
  ulaw->ResetEncoder();
  EXPECT_EQ(ulaw->Encode(80, block, &out).encoded_bytes, 0u);
}

TEST(AudioEncoderPcmTest, InvalidDescriptionsGiveNoEncoder) {
  EXPECT_EQ(AudioEncoderPcmA::MakeFromDescription(8, 120, 1), nullptr);  // 15 ms
  EXPECT_EQ(AudioEncoderPcmU::MakeFromDescription(0, 0, 1), nullptr);
  EXPECT_EQ(AudioEncoderPcmA::MakeFromDescription(8, 160, 0), nullptr);
  EXPECT_EQ(AudioEncoderPcm16B::MakeFromDescription(107, 0, 80, 1), nullptr);
  EXPECT_EQ(AudioEncoderPcm16B::MakeFromDescription(107, 44100, 441, 1), nullptr);
  EXPECT_EQ(AudioEncoderPcm16B::MakeFromDescription(107, 16000, 170, 1), nullptr);
}

TEST(AudioDecoderPcm16BTest, SplitsLongPayloadsIntoChunksOf20To40Ms) {
  struct Case {
    int rate;
    size_t channels;
    size_t bytes;
    size_t chunks;
    size_t chunk_bytes;
    uint32_t step;
  };
  const Case cases[] = {
      {16000, 1, 3200, 4, 800, 400},    // 100 ms: four 25 ms chunks
      {16000, 1, 640, 1, 640, 0},       // 20 ms: whole
      {16000, 1, 200, 1, 200, 0},       // shorter: whole
      {8000, 2, 3200, 4, 800, 200},     // 100 ms stereo
      {48000, 1, 5760, 2, 2880, 1440},  // 60 ms: two 30 ms chunks
      {16000, 1, 1300, 2, 650, 325},    // odd split: the last chunk is shorter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bytes) + " bytes");
    auto decoder = AudioDecoderPcm16B::Make(c.rate, c.channels);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> payload(c.bytes, 0x11);
    std::vector<AudioPayloadPart> parts =
        decoder->ParsePayload(rtc::Buffer(payload.data(), payload.size()), 1000);
    ASSERT_EQ(parts.size(), c.chunks);
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].timestamp, 1000 + i * c.step);
      EXPECT_EQ(parts[i].order, 0);
      const size_t expected_bytes = std::min(c.chunk_bytes, c.bytes - i * c.chunk_bytes);
      EXPECT_EQ(parts[i].frame->Duration(), expected_bytes / (2 * c.channels));
    }
  }
}

TEST(AudioDecoderPcm16BTest, DecodesBigEndianWithinTheRoomGiven) {
  auto decoder = AudioDecoderPcm16B::Make(16000, 1);
  ASSERT_NE(decoder, nullptr);
  const uint8_t payload[6] = {0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00};
  std::vector<AudioPayloadPart> parts = decoder->ParsePayload(rtc::Buffer(payload, 6), 0);
  std::vector<int16_t> pcm(3);
  const auto result = parts[0].frame->Decode(pcm);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->num_decoded_samples, 3u);
  EXPECT_EQ(result->speech_type, AudioDecoder::kSpeech);
  EXPECT_EQ(pcm, (std::vector<int16_t>{0x1234, -2, -32768}));
  EXPECT_FALSE(parts[0].frame->Decode(rtc::ArrayView<int16_t>(pcm.data(), 2)));
  EXPECT_FALSE(parts[0].frame->IsDtx());
  EXPECT_EQ(parts[0].frame->PayloadBytes(), nullptr);

  EXPECT_EQ(AudioDecoderPcm16B::Make(44100, 1), nullptr);
  EXPECT_EQ(AudioDecoderPcm16B::Make(16000, 0), nullptr);
}

TEST(AudioDecoderPcm16BTest, RoundTripsOurEncoder) {
  AudioEncoderPcm16B::Config config;
  config.sample_rate_hz = 32000;
  config.num_channels = 2;
  config.frame_size_ms = 10;
  auto encoder = AudioEncoderPcm16B::Make(config);
  auto decoder = AudioDecoderPcm16B::Make(32000, 2);
  ASSERT_TRUE(encoder && decoder);
  std::vector<int16_t> block(640);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 97 - 30000);
  rtc::Buffer out;
  ASSERT_EQ(encoder->Encode(0, block, &out).encoded_bytes, 1280u);
  std::vector<int16_t> pcm(640);
  AudioDecoder::SpeechType type;
  ASSERT_EQ(decoder->Decode(out.data(), out.size(), 32000, 1280, pcm.data(), &type), 640);
  EXPECT_EQ(pcm, block);
}

}  // namespace
}  // namespace webrtc
