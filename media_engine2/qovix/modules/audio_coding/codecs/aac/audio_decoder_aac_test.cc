#include "media_engine2/qovix/modules/audio_coding/codecs/aac/audio_decoder_aac.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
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
    MakeFrom(channels == 1 ? "sine=frequency=1000:sample_rate=48000"
                           : "sine=frequency=1000:sample_rate=48000[a];"
                             "sine=frequency=700:sample_rate=48000[b];"
                             "[a][b]amerge=inputs=2",
             seconds);
  }

  // `source` is a lavfi graph.
  void MakeFrom(const std::string& source, double seconds) {
    const std::string aac = dir_.path() + "/tone.aac";
    const std::string raw = dir_.path() + "/tone.raw";
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", source, "-t", std::to_string(seconds), "-c:a",
                           "aac", "-b:a", "96k", "-f", "adts", aac}));
    ASSERT_TRUE(RunFfmpeg({"-i", aac, "-f", "s16le", raw}));
    std::vector<uint8_t> stream;
    ASSERT_TRUE(ReadBytes(aac, &stream));
    ASSERT_TRUE(SplitAdts(stream, &frames_));
    ASSERT_TRUE(readRawPcm(raw, &reference_));
  }

  // Ours against ffmpeg's decoding of the same frames. ffmpeg's decoder
  // leaves out the encoder's first 1024 samples per channel (its priming);
  // FDK-AAC hands them out, so ours lag by that much. The two decoders
  // compute differently (fixed against floating point) but agree to about
  // 80 dB.
  void ExpectMatchesFfmpeg(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                           int channels) {
    const size_t lead = 1024 * static_cast<size_t>(channels);
    ASSERT_GT(ours.size(), lead + 40000);
    const size_t count = std::min(ours.size() - lead, reference.size());
    double signal = 0;
    double error = 0;
    for (size_t i = 0; i < count; ++i) {
      const double d = ours[i + lead] - reference[i];
      error += d * d;
      signal += static_cast<double>(reference[i]) * reference[i];
    }
    ASSERT_GT(signal, 0);
    EXPECT_GE(10 * std::log10(signal / std::max(error, 1.0)), 60.0);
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
  ExpectMatchesFfmpeg(ours, reference_, 1);
}

TEST_F(FfmpegAacTest, RawUnitsGetAHeaderAndDecodeAlike) {
  Make(1, 1.0);
  std::vector<std::vector<uint8_t>> units;
  for (const std::vector<uint8_t>& frame : frames_)
    units.emplace_back(frame.begin() + 7, frame.end());
  auto decoder = MakeAac("HWAAC", 48000);
  ASSERT_NE(decoder, nullptr);
  ExpectMatchesFfmpeg(DecodeAll(decoder.get(), units), reference_, 1);
}

TEST_F(FfmpegAacTest, MonoDecoderDownmixesStereo) {
  Make(2, 1.0);
  auto decoder = MakeAac("AACLC", 48000);
  ASSERT_NE(decoder, nullptr);
  std::vector<int16_t> mixed;
  for (size_t i = 0; i + 1 < reference_.size(); i += 2) {
    mixed.push_back(static_cast<int16_t>((reference_[i] + reference_[i + 1]) / 2));
  }
  ExpectMatchesFfmpeg(DecodeAll(decoder.get(), frames_), mixed, 1);

  auto stereo = MakeAac("aaclc_2ch", 48000);
  ASSERT_NE(stereo, nullptr);
  ExpectMatchesFfmpeg(DecodeAll(stereo.get(), frames_), reference_, 2);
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

// What AudioDecoderAac must hand out for `frames`, from a bare FDK-AAC
// decoder giving stereo: each frame's samples (stereo, or the average of
// both channels rounded half away from zero for mono) join a backlog
// that keeps the newest four frames' worth, and each packet takes the
// oldest 960 per channel (silence when short).
std::vector<int16_t> BareDecoderThroughTheFifo(const std::vector<std::vector<uint8_t>>& frames,
                                               int out_channels) {
  HANDLE_AACDECODER decoder = aacDecoder_Open(TT_MP4_ADTS, 1);
  EXPECT_EQ(aacDecoder_SetParam(decoder, AAC_PCM_LIMITER_ENABLE, 0), AAC_DEC_OK);
  EXPECT_EQ(aacDecoder_SetParam(decoder, AAC_PCM_MIN_OUTPUT_CHANNELS, 2), AAC_DEC_OK);
  EXPECT_EQ(aacDecoder_SetParam(decoder, AAC_PCM_MAX_OUTPUT_CHANNELS, 2), AAC_DEC_OK);
  const size_t limit = AudioDecoderAac::kMaxBufferedFrames * 1024 * out_channels;
  const size_t block = 960 * static_cast<size_t>(out_channels);
  std::vector<int16_t> backlog;
  std::vector<int16_t> out;
  std::vector<INT_PCM> pcm(8 * 2048);
  for (const std::vector<uint8_t>& payload : frames) {
    std::vector<UCHAR> copy(payload.begin(), payload.end());
    UCHAR* buffer = copy.data();
    const UINT size = static_cast<UINT>(copy.size());
    UINT left = size;
    EXPECT_EQ(aacDecoder_Fill(decoder, &buffer, &size, &left), AAC_DEC_OK);
    EXPECT_EQ(aacDecoder_DecodeFrame(decoder, pcm.data(), static_cast<INT>(pcm.size()), 0),
              AAC_DEC_OK);
    const CStreamInfo* info = aacDecoder_GetStreamInfo(decoder);
    EXPECT_EQ(info->numChannels, 2);
    for (int i = 0; i < info->frameSize; ++i) {
      if (out_channels == 2) {
        backlog.push_back(pcm[2 * i]);
        backlog.push_back(pcm[2 * i + 1]);
      } else {
        const double mean = (pcm[2 * i] + pcm[2 * i + 1]) / 2.0;
        backlog.push_back(static_cast<int16_t>(std::round(mean)));
      }
    }
    if (backlog.size() > limit) backlog.erase(backlog.begin(), backlog.end() - limit);
    if (backlog.size() < block) {
      out.insert(out.end(), block, 0);
    } else {
      out.insert(out.end(), backlog.begin(), backlog.begin() + block);
      backlog.erase(backlog.begin(), backlog.begin() + block);
    }
  }
  aacDecoder_Close(decoder);
  return out;
}

// Every sample, exactly, on a loud stereo clip (it clips past full scale)
// long enough for the backlog to drop samples: catches a channel count,
// channel order or FIFO fault, and a decoder buffer reused while the
// library still reads or writes it.
TEST_F(FfmpegAacTest, EverySampleIsTheBareDecodersThroughTheConversion) {
  MakeFrom(
      "aevalsrc=exprs='1.3*sin(2*PI*440*t)+0.2*random(0)|"
      "0.7*sin(2*PI*2300*t)+0.4*random(1)':s=48000",
      3.0);
  ASSERT_GT(frames_.size(), 100u);
  for (const char* name : {"AACLC_2ch", "AACLC"}) {
    SCOPED_TRACE(name);
    auto decoder = MakeAac(name, 48000);
    ASSERT_NE(decoder, nullptr);
    const std::vector<int16_t> ours = DecodeAll(decoder.get(), frames_);
    const std::vector<int16_t> want =
        BareDecoderThroughTheFifo(frames_, static_cast<int>(decoder->ChannelCount()));
    ASSERT_EQ(ours.size(), want.size());
    EXPECT_GT(decoder->dropped_samples(), 0u);
    size_t clipped = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i], want[i]) << "sample " << i;
      clipped += want[i] == 32767 || want[i] == -32768;
    }
    EXPECT_GT(clipped, 0u);
    // A second decoder in the same process decodes alike.
    auto again = MakeAac(name, 48000);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(DecodeAll(again.get(), frames_), ours);
  }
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
  ExpectMatchesFfmpeg(ours, reference_, 2);
  std::vector<int16_t> small(100);
  AudioDecoder::SpeechType type;
  EXPECT_EQ(decoder->Decode(frames_[5].data(), frames_[5].size(), 48000, 200, small.data(), &type),
            -1);
}

}  // namespace
}  // namespace webrtc
