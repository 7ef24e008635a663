#include "rtmp_streaming_kit/src/main/audio_stream_encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtmp {
namespace {

AudioStreamEncoderConfig encoderConfig(int type, int channels, int frame_ms, int rate = 44100) {
  AudioStreamEncoderConfig config;
  config.type = type;
  config.num_channels = channels;
  config.frame_size_ms = frame_ms;
  config.sample_rate_hz = rate;
  config.bitrate = 64000 * channels;
  return config;
}

std::vector<int16_t> tone(size_t samples_per_channel, int channels, int rate, size_t offset) {
  std::vector<int16_t> out(samples_per_channel * static_cast<size_t>(channels));
  for (size_t i = 0; i < samples_per_channel; ++i) {
    const double t = static_cast<double>(i + offset) / rate;
    const auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 1000.0 * t)));
    for (int c = 0; c < channels; ++c) out[i * static_cast<size_t>(channels) + c] = value;
  }
  return out;
}

TEST(AudioStreamEncoderTest, RefusesInvalidConfigurations) {
  struct Case {
    AudioStreamEncoderConfig config;
    int error;
  };
  const Case cases[] = {
      {encoderConfig(0, 1, 10), kAudioEncoderOk},
      {encoderConfig(1, 2, 10), kAudioEncoderOk},
      {encoderConfig(2, 1, 20), kAudioEncoderOk},
      {encoderConfig(3, 1, 10), kAudioEncoderOk},
      {encoderConfig(4, 2, 10), kAudioEncoderOk},
      {encoderConfig(4, 1, 10), kAudioEncoderInvalidConfig},
      {encoderConfig(3, 1, 10, 8000), kAudioEncoderOpenFailed},  // no SBR this low
      {encoderConfig(1, 1, 10), kAudioEncoderInvalidConfig},
      {encoderConfig(0, 2, 10), kAudioEncoderInvalidConfig},
      {encoderConfig(5, 1, 10), kAudioEncoderInvalidConfig},
      {encoderConfig(0, 1, 15), kAudioEncoderInvalidConfig},
      {encoderConfig(0, 1, 0), kAudioEncoderInvalidConfig},
      {encoderConfig(0, 1, 10, 0), kAudioEncoderInvalidConfig},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << c.config.type << " channels " << c.config.num_channels << " frame "
                 << c.config.frame_size_ms);
    EXPECT_EQ(AudioStreamEncoder::check(c.config),
              c.error == kAudioEncoderOpenFailed ? kAudioEncoderOk : c.error);
    int error = 1;
    std::unique_ptr<AudioStreamEncoder> encoder = AudioStreamEncoder::create(c.config, 0, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(encoder != nullptr, c.error == kAudioEncoderOk);
  }
}

// Which calls give the placeholder, which give nothing, and when the first
// AAC frame leaves the encoder, for mono, stereo and 20 ms packets.
TEST(AudioStreamEncoderTest, PlaceholderAndFrameSchedule) {
  struct Case {
    AudioStreamEncoderConfig config;
    // Per call: 0 nothing, 1 placeholder, 2 a frame went to the AAC encoder.
    std::vector<int> pattern;
    size_t stored_after;
  };
  const Case cases[] = {
      // 441 samples a call: frames at calls 3, 5, 7, 10.
      {encoderConfig(0, 1, 10), {1, 1, 2, 1, 2, 1, 2, 1, 1, 2}, 4410 - 4 * 1024},
      // 882 samples a call, 2048 per frame: frames at calls 3, 5, 7, 10.
      {encoderConfig(1, 2, 10), {1, 1, 2, 1, 2, 1, 2, 1, 1, 2}, 8820 - 4 * 2048},
      // 20 ms: every second call pushes 882 samples; frames at calls 4, 6, 8, 10.
      {encoderConfig(0, 1, 20), {0, 1, 0, 2, 0, 2, 0, 2, 0, 2}, 4410 - 4 * 1024},
      // HE-AAC mono, 2048 per frame: frames at calls 5 and 10.
      {encoderConfig(3, 1, 10), {1, 1, 1, 1, 2, 1, 1, 1, 1, 2}, 4410 - 2 * 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "type " << c.config.type << " frame " << c.config.frame_size_ms);
    std::unique_ptr<AudioStreamEncoder> encoder = AudioStreamEncoder::create(c.config, 7, nullptr);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->BlocksInNextPacket(), static_cast<size_t>(c.config.frame_size_ms / 10));
    rtc::Buffer out;
    const size_t per_channel = static_cast<size_t>(c.config.sample_rate_hz / 100);
    size_t frames_before = 0;
    for (size_t call = 0; call < c.pattern.size(); ++call) {
      const std::vector<int16_t> block =
          tone(per_channel, c.config.num_channels, c.config.sample_rate_hz, call * per_channel);
      out.Clear();
      const size_t stored_before = encoder->storedSamples();
      webrtc::AudioEncodeResult result =
          encoder->Encode(static_cast<uint32_t>(1000 + call * 10), block, &out);
      SCOPED_TRACE(::testing::Message() << "call " << call + 1);
      EXPECT_EQ(out.size(), result.encoded_bytes);
      switch (c.pattern[call]) {
        case 0:
          EXPECT_EQ(result.encoded_bytes, 0u);
          EXPECT_EQ(encoder->storedSamples(), stored_before);
          break;
        case 1:
          ASSERT_EQ(result.encoded_bytes, 1u);
          EXPECT_EQ(out.data()[0], AudioStreamEncoder::kPlaceholderByte);
          EXPECT_EQ(result.payload_type, 7);
          break;
        default:
          // The AAC encoder keeps its first frame back (priming), so a
          // frame's bytes may be empty once; any bytes are one ADTS frame.
          EXPECT_LT(encoder->storedSamples(), stored_before + block.size());
          if (result.encoded_bytes > 0) {
            ASSERT_GE(result.encoded_bytes, 7u);
            EXPECT_EQ(out.data()[0], 0xFF);
            EXPECT_EQ(out.data()[1] & 0xF0, 0xF0);
            ++frames_before;
          }
          break;
      }
      if (c.config.frame_size_ms == 20 && c.pattern[call] != 0) {
        // The timestamp of a 20 ms packet is its first block's.
        EXPECT_EQ(result.encoded_timestamp, static_cast<uint32_t>(1000 + (call - 1) * 10));
      }
    }
    EXPECT_GE(frames_before, c.config.type == 3 ? 1u : 2u);
    EXPECT_EQ(encoder->storedSamples(), c.stored_after);
    EXPECT_EQ(encoder->droppedPackets(), 0);
  }
}

TEST(AudioStreamEncoderTest, ToneSurvivesDecodingByFfmpeg) {
  testing::ScopedTempDir dir("aac_tone");
  const std::string aac_path = dir.path() + "/tone.aac";
  const std::string pcm_path = dir.path() + "/tone.pcm";
  constexpr int kRate = 44100;
  constexpr size_t kBlocks = 200;  // 2 s
  std::unique_ptr<AudioStreamEncoder> encoder =
      AudioStreamEncoder::create(encoderConfig(0, 1, 10), 0, nullptr);
  ASSERT_NE(encoder, nullptr);
  std::vector<int16_t> reference;
  std::string stream;
  rtc::Buffer out;
  for (size_t block = 0; block < kBlocks; ++block) {
    const std::vector<int16_t> samples = tone(kRate / 100, 1, kRate, block * (kRate / 100));
    reference.insert(reference.end(), samples.begin(), samples.end());
    out.Clear();
    const webrtc::AudioEncodeResult result =
        encoder->Encode(static_cast<uint32_t>(block * 441), samples, &out);
    if (result.encoded_bytes > 1) {
      stream.append(reinterpret_cast<const char*>(out.data()), result.encoded_bytes);
    }
  }
  {
    std::ofstream file(aac_path, std::ios::binary);
    file << stream;
  }
  testing::PeerProcess ffmpeg;
  ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-v", "error", "-y", "-f", "aac", "-i", aac_path, "-f",
                            "s16le", "-ac", "1", "-ar", "44100", pcm_path}));
  ASSERT_EQ(ffmpeg.wait(std::chrono::seconds(60)), 0) << ffmpeg.errorOutput();
  std::ifstream file(pcm_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<int16_t> decoded(bytes.size() / 2);
  std::memcpy(decoded.data(), bytes.data(), decoded.size() * 2);
  ASSERT_GT(decoded.size(), 44100u);

  // Line the decoded tone up with the input (the codec delays it by up to
  // a few frames), then compare a window in the middle.
  constexpr size_t kWindow = 22050;
  constexpr size_t kStart = 11025;
  double best_snr = -100.0;
  for (size_t lag = 0; lag <= 4096; ++lag) {
    if (kStart + lag + kWindow > decoded.size()) break;
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < kWindow; ++i) {
      const double want = reference[kStart + i];
      const double got = decoded[kStart + lag + i];
      signal += want * want;
      noise += (got - want) * (got - want);
    }
    best_snr = std::max(best_snr, 10.0 * std::log10(signal / std::max(noise, 1.0)));
  }
  EXPECT_GE(best_snr, 20.0);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
