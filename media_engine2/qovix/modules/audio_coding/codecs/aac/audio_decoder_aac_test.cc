#include "media_engine2/qovix/modules/audio_coding/codecs/aac/audio_decoder_aac.h"

#include <cstdlib>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::ReadBytes;
using ::qovix::testing::readRawPcm;
using ::qovix::testing::RunFfmpeg;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::SplitAdts;

std::unique_ptr<AudioDecoderAac> MakeAac(const char* name, int rate) {
  const auto config = AudioDecoderAac::SdpToConfig(AudioCodecFormat(name, rate, 1));
  if (!config) return nullptr;
  return AudioDecoderAac::MakeAudioDecoder(*config);
}

// Feeds every payload through the decoder interface and concatenates what
// it hands out.
std::vector<int16_t> DecodeAll(AudioDecoder* decoder,
                               const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<int16_t> all;
  std::vector<int16_t> pcm(8192);
  for (const std::vector<uint8_t>& payload : payloads) {
    AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
    const int samples = decoder->Decode(payload.data(), payload.size(), decoder->SampleRateHz(),
                                        pcm.size() * 2, pcm.data(), &type);
    EXPECT_GT(samples, 0);
    EXPECT_EQ(type, AudioDecoder::kSpeech);
    if (samples > 0) all.insert(all.end(), pcm.begin(), pcm.begin() + samples);
  }
  return all;
}

// ffmpeg-made ADTS AAC-LC of a tone, and ffmpeg's own decoding of it.
class FfmpegAacTest : public ::testing::Test {
 protected:
  void Make(int channels, double seconds) {
    const std::string aac = dir_.path() + "/tone.aac";
    const std::string raw = dir_.path() + "/tone.raw";
    const std::string source = channels == 1 ? "sine=frequency=1000:sample_rate=48000"
                                             : "sine=frequency=1000:sample_rate=48000[a];"
                                               "sine=frequency=700:sample_rate=48000[b];"
                                               "[a][b]amerge=inputs=2";
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", source, "-t", std::to_string(seconds), "-c:a",
                           "aac", "-b:a", "96k", "-f", "adts", aac}));
    ASSERT_TRUE(RunFfmpeg({"-i", aac, "-f", "s16le", raw}));
    std::vector<uint8_t> stream;
    ASSERT_TRUE(ReadBytes(aac, &stream));
    ASSERT_TRUE(SplitAdts(stream, &frames_));
    ASSERT_TRUE(readRawPcm(raw, &reference_));
  }

  // Samples compared: our output lags by nothing (the FIFO keeps order), so
  // the streams line up from the start.
  void ExpectWithinOneLsb(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    const size_t count = std::min(ours.size(), reference.size());
    ASSERT_GT(count, 40000u);
    int worst = 0;
    for (size_t i = 0; i < count; ++i) {
      worst = std::max(worst, std::abs(ours[i] - reference[i]));
    }
    EXPECT_LE(worst, 1);
  }

  ScopedTempDir dir_{"aac_decoder"};
  std::vector<std::vector<uint8_t>> frames_;
  std::vector<int16_t> reference_;
};

TEST_F(FfmpegAacTest, AdtsFramesMatchFfmpegsDecoding) {
  Make(1, 1.0);
  auto decoder = MakeAac("AACLC", 48000);
  ASSERT_NE(decoder, nullptr);
  const std::vector<int16_t> ours = DecodeAll(decoder.get(), frames_);
  EXPECT_EQ(ours.size(), frames_.size() * 960);
  ExpectWithinOneLsb(ours, reference_);
}

TEST_F(FfmpegAacTest, RawUnitsGetAHeaderAndDecodeAlike) {
  Make(1, 1.0);
  std::vector<std::vector<uint8_t>> units;
  for (const std::vector<uint8_t>& frame : frames_)
    units.emplace_back(frame.begin() + 7, frame.end());
  auto decoder = MakeAac("HWAAC", 48000);
  ASSERT_NE(decoder, nullptr);
  ExpectWithinOneLsb(DecodeAll(decoder.get(), units), reference_);
}

TEST_F(FfmpegAacTest, MonoDecoderDownmixesStereo) {
  Make(2, 1.0);
  auto decoder = MakeAac("AACLC", 48000);
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> mixed;
  for (size_t i = 0; i + 1 < reference_.size(); i += 2) {
    mixed.push_back(static_cast<int16_t>((reference_[i] + reference_[i + 1]) / 2));
  }
  ExpectWithinOneLsb(DecodeAll(decoder.get(), frames_), mixed);

  auto stereo = MakeAac("aaclc_2ch", 48000);
  ASSERT_NE(stereo, nullptr);
  ExpectWithinOneLsb(DecodeAll(stereo.get(), frames_), reference_);
}

TEST_F(FfmpegAacTest, FifoHandsOutFixedBlocksAndCapsItsBacklog) {
  Make(1, 3.0);
  auto decoder = MakeAac("AACLC", 48000);
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> pcm(960);
  AudioDecoder::SpeechType type;
  // The first packet: 1024 decoded, 960 handed out, 64 kept.
  ASSERT_EQ(decoder->Decode(frames_[0].data(), frames_[0].size(), 48000, 1920, pcm.data(), &type),
            960);
  EXPECT_EQ(decoder->buffered_samples(), 64u);
  // Every packet leaves 64 more; four frames are kept at most.
  for (size_t i = 1; i < frames_.size(); ++i) {
    decoder->Decode(frames_[i].data(), frames_[i].size(), 48000, 1920, pcm.data(), &type);
    EXPECT_LE(decoder->buffered_samples(), 4u * 1024);
  }
  EXPECT_GT(decoder->dropped_samples(), 0u);
  // An empty packet only drains.
  const size_t before = decoder->buffered_samples();
  EXPECT_EQ(decoder->Decode(nullptr, 0, 48000, 1920, pcm.data(), &type), 960);
  EXPECT_EQ(decoder->buffered_samples(), before - 960);
}

TEST(AudioDecoderAacTest, EmptyFifoGivesSilenceAndOversizedUnitsAreRefused) {
  auto decoder = MakeAac("AACLC", 48000);
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> pcm(960, 5);
  AudioDecoder::SpeechType type;
  std::vector<uint8_t> oversized(8185, 0x21);  // with its header beyond 13 bits
  EXPECT_EQ(decoder->Decode(oversized.data(), oversized.size(), 48000, 1920, pcm.data(), &type),
            960);
  EXPECT_EQ(pcm, std::vector<int16_t>(960, 0));
  EXPECT_EQ(decoder->buffered_samples(), 0u);
  // Less room than one packet: refused.
  EXPECT_EQ(decoder->Decode(nullptr, 0, 48000, 1918, pcm.data(), &type), -1);
}

TEST(AudioDecoderAacTest, DurationsAndSizesByName) {
  struct Case {
    const char* name;
    bool aac2;
    int duration;
    size_t channels;
  };
  const Case cases[] = {{"AACLC", false, 960, 1},      {"AACLC_2ch", false, 960, 2},
                        {"HWAAC", false, 960, 1},      {"HEAAC", false, 1920, 1},
                        {"HEAAC_2ch", false, 1920, 2}, {"HEAAC2_2ch", true, 0, 2},
                        {"heaac2", true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioCodecFormat format(c.name, 32000, 1);
    std::unique_ptr<AudioDecoder> decoder;
    if (c.aac2) {
      ASSERT_FALSE(AudioDecoderAac::SdpToConfig(format));
      decoder = AudioDecoderAac2::MakeAudioDecoder(*AudioDecoderAac2::SdpToConfig(format));
    } else {
      ASSERT_FALSE(AudioDecoderAac2::SdpToConfig(format));
      decoder = AudioDecoderAac::MakeAudioDecoder(*AudioDecoderAac::SdpToConfig(format));
    }
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->PayloadDuration(nullptr, 0), c.duration);
    EXPECT_EQ(decoder->ChannelCount(), c.channels);
    EXPECT_EQ(decoder->SampleRateHz(), 32000);
    if (!c.aac2) {
      std::vector<int16_t> pcm(3840);
      AudioDecoder::SpeechType type;
      EXPECT_EQ(decoder->Decode(nullptr, 0, 32000, pcm.size() * 2, pcm.data(), &type),
                c.duration * static_cast<int>(c.channels));
    }
  }
}

TEST_F(FfmpegAacTest, SecondDecoderDecodesAdtsStraight) {
  Make(2, 1.0);
  auto decoder = AudioDecoderAac2::MakeAudioDecoder(
      *AudioDecoderAac2::SdpToConfig(AudioCodecFormat("HEAAC2_2ch", 48000, 2)));
  ASSERT_NE(decoder, nullptr);
  const std::vector<int16_t> ours = DecodeAll(decoder.get(), frames_);
  EXPECT_EQ(ours.size(), frames_.size() * 2048);
  ExpectWithinOneLsb(ours, reference_);
  std::vector<int16_t> small(100);
  AudioDecoder::SpeechType type;
  EXPECT_EQ(decoder->Decode(frames_[5].data(), frames_[5].size(), 48000, 200, small.data(), &type),
            -1);
}

}  // namespace
}  // namespace webrtc
