#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"
#include "testing/audio/audio_peers.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using ::qovix::testing::ProbeAudioCodec;
using ::qovix::testing::readRawPcm;
using ::qovix::testing::RunFfmpeg;
using ::qovix::testing::ScopedTempDir;
using ::qovix::testing::SplitAdts;
using ::qovix::testing::Tone;
using ::qovix::testing::toneSnrDb;
using ::qovix::testing::WriteBytes;

TEST(QovixRtcAacTest, AdtsHeaderBytes) {
  struct Case {
    bool mpeg2;
    int rate;
    int channels;
    size_t length;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {true, 48000, 1, 207, {0xFF, 0xF9, 0x4C, 0x40, 0x19, 0xFF, 0xFC}},
      {false, 48000, 1, 207, {0xFF, 0xF1, 0x4C, 0x40, 0x19, 0xFF, 0xFC}},
      {true, 44100, 2, 8191, {0xFF, 0xF9, 0x50, 0x83, 0xFF, 0xFF, 0xFC}},
      {true, 16000, 2, 7, {0xFF, 0xF9, 0x60, 0x80, 0x00, 0xFF, 0xFC}},
      {true, 22050, 1, 100, {0xFF, 0xF9, 0x5C, 0x40, 0x0C, 0x9F, 0xFC}},
      {true, 12345, 1, 100, {0xFF, 0xF9, 0x54, 0x40, 0x0C, 0x9F, 0xFC}},  // unknown: 32000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.length) + " bytes");
    std::vector<uint8_t> header(7);
    WriteAdtsHeader(c.mpeg2, AdtsFrequencyIndex(c.rate), c.channels, c.length, header.data());
    EXPECT_EQ(header, c.header);
  }
  EXPECT_EQ(AdtsFrequencyIndex(32000), 5);
  EXPECT_EQ(AdtsFrequencyIndex(24000), 6);
  EXPECT_EQ(AdtsFrequencyIndex(8000), 11);
}

struct Encoder {
  Encoder(int object_type, int rate, int channels, int bitrate) {
    EXPECT_EQ(QovixRtcFDKAAC_CreateEncoder(&inst, bitrate), 0);
    init_result = QovixRtcFDKAAC_EncoderInit(inst, object_type, rate, channels);
  }
  ~Encoder() { QovixRtcFDKAAC_FreeEncoder(inst); }
  QovixRtcFDKAACEncInst* inst = nullptr;
  int init_result = -1;
};

TEST(QovixRtcAacTest, EncoderConfigurations) {
  struct Case {
    int object_type;
    int rate;
    int channels;
    int result;
  };
  const Case cases[] = {
      {AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 2, 0},
      {AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 8000, 1, 0},
      {AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, 44100, 1, 0},
      {AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, 48000, 2, 0},
      {AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, 8000, 1, -1},  // no SBR this low
      {AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 7000, 1, -1},
      {AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 3, -1},
      {29, 48000, 2, -1},  // HE-AAC v2 is not offered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.object_type) + " " + std::to_string(c.rate) + " Hz " +
                 std::to_string(c.channels));
    EXPECT_EQ(Encoder(c.object_type, c.rate, c.channels, 64000).init_result, c.result);
  }
  EXPECT_EQ(QovixRtcFDKAAC_CreateEncoder(nullptr, 1), 1);
  uint8_t out[8];
  EXPECT_EQ(QovixRtcFDKAAC_Encode(nullptr, nullptr, 0, sizeof(out), out), -1);
  // Not configured: nothing to encode with.
  QovixRtcFDKAACEncInst* bare = nullptr;
  ASSERT_EQ(QovixRtcFDKAAC_CreateEncoder(&bare, 64000), 0);
  const int16_t samples[4] = {};
  EXPECT_EQ(QovixRtcFDKAAC_Encode(bare, samples, 4, sizeof(out), out), -1);
  EXPECT_EQ(QovixRtcFDKAAC_FreeEncoder(bare), 0);
}

// One ADTS frame per frame of input (1024 samples per channel for AAC-LC,
// 2048 for HE-AAC), each header's length its frame's; input or output
// beyond the buffers is refused.
TEST(QovixRtcAacTest, EncoderWritesOneAdtsFramePerFrameOfInput) {
  struct Case {
    int object_type;
    int channels;
    size_t frame;
  };
  for (const Case& c : {Case{AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 1, 1024},
                        Case{AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 2, 1024},
                        Case{AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, 1, 2048},
                        Case{AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, 2, 2048}}) {
    SCOPED_TRACE(std::to_string(c.object_type) + "/" + std::to_string(c.channels));
    Encoder encoder(c.object_type, 44100, c.channels, 64000);
    ASSERT_EQ(encoder.init_result, 0);
    const size_t block = c.frame * c.channels;
    const std::vector<int16_t> tone = Tone(44100, c.channels, 44100, 1000, 12000);
    std::vector<uint8_t> out(8192);
    int frames = 0;
    for (size_t offset = 0; offset + block <= tone.size(); offset += block) {
      const int written =
          QovixRtcFDKAAC_Encode(encoder.inst, tone.data() + offset, block, out.size(), out.data());
      ASSERT_GT(written, 7);
      ++frames;
      EXPECT_EQ(out[0], 0xFF);
      EXPECT_EQ(out[1], 0xF1);
      EXPECT_EQ(out[2] >> 6, 1);  // profile: AAC-LC, the core of HE-AAC as well
      EXPECT_EQ(((out[3] & 3) << 11) | (out[4] << 3) | (out[5] >> 5), written);
    }
    EXPECT_EQ(static_cast<size_t>(frames), tone.size() / block);
    std::vector<int16_t> too_many(kQovixAacEncoderInputSamples + 1);
    EXPECT_EQ(QovixRtcFDKAAC_Encode(encoder.inst, too_many.data(), too_many.size(), out.size(),
                                    out.data()),
              -1);
    EXPECT_EQ(QovixRtcFDKAAC_Encode(encoder.inst, tone.data(), block, 8, out.data()), -1);
  }
}

// A second of a tone, encoded by us, as an ADTS stream.
std::vector<uint8_t> EncodeTone(int object_type, int rate, size_t channels, int bitrate) {
  Encoder encoder(object_type, rate, static_cast<int>(channels), bitrate);
  EXPECT_EQ(encoder.init_result, 0);
  const std::vector<int16_t> tone = Tone(rate, channels, static_cast<size_t>(rate), 1000, 12000);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> out(8192);
  const size_t block = 1024 * channels;
  for (size_t offset = 0; offset + block <= tone.size(); offset += block) {
    const int written =
        QovixRtcFDKAAC_Encode(encoder.inst, tone.data() + offset, block, out.size(), out.data());
    EXPECT_GE(written, 0);
    if (written > 0) stream.insert(stream.end(), out.begin(), out.begin() + written);
  }
  return stream;
}

TEST(QovixRtcAacTest, FfmpegDecodesOurAacLcAndHeAacTones) {
  struct Case {
    int object_type;
    const char* probed;
  };
  for (const Case& c : {Case{AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, "aac,LC"},
                        Case{AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, "aac,HE-AAC"}}) {
    SCOPED_TRACE(c.probed);
    const std::vector<uint8_t> stream = EncodeTone(c.object_type, 48000, 2, 64000);
    ScopedTempDir dir("aac_ffmpeg");
    const std::string aac_path = dir.path() + "/ours.aac";
    const std::string raw_path = dir.path() + "/decoded.raw";
    ASSERT_TRUE(WriteBytes(aac_path, stream));
    EXPECT_EQ(ProbeAudioCodec(aac_path), c.probed);
    ASSERT_TRUE(RunFfmpeg({"-i", aac_path, "-f", "s16le", "-ac", "2", "-ar", "48000", raw_path}));
    std::vector<int16_t> decoded;
    ASSERT_TRUE(readRawPcm(raw_path, &decoded));
    ASSERT_GT(decoded.size(), 2u * 40000);
    for (size_t channel = 0; channel < 2; ++channel) {
      std::vector<int16_t> samples;
      for (size_t i = 2 * 4800 + channel; i < decoded.size() - 2 * 4096; i += 2) {
        samples.push_back(decoded[i]);
      }
      EXPECT_GE(toneSnrDb(samples.data(), samples.size(), 1000, 48000), 20.0) << channel;
    }
  }
}

// The RMS of `count` samples from `from`, every `stride`-th.
double Rms(const std::vector<int16_t>& pcm, size_t from, size_t count, size_t stride) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const double v = pcm[from + i * stride];
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(count));
}

TEST(QovixRtcAacTest, DecoderConcealsLostFramesAndRefusesWhatDoesNotFit) {
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_TRUE(SplitAdts(EncodeTone(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 2, 96000), &frames));
  ASSERT_GE(frames.size(), 20u);

  QovixRtcFDKAACDecInst* decoder = nullptr;
  ASSERT_EQ(QovixRtcFDKAAC_CreateDecoder(&decoder, 1), 0);
  ASSERT_EQ(QovixRtcFDKAAC_DecoderInit(decoder, 1), 0);  // mono: downmixed
  std::vector<int16_t> pcm(4096);
  int16_t type = -1;
  // Nothing decoded yet: nothing to conceal.
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, nullptr, 0, pcm.data(), pcm.size(), &type), -1);
  EXPECT_EQ(
      QovixRtcFDKAAC_Decode(decoder, frames[0].data(), frames[0].size(), pcm.data(), 1023, &type),
      -1);
  for (size_t i = 1; i < 10; ++i) {
    ASSERT_EQ(QovixRtcFDKAAC_Decode(decoder, frames[i].data(), frames[i].size(), pcm.data(),
                                    pcm.size(), &type),
              1024);
  }
  EXPECT_EQ(type, 0);
  const double level = Rms(pcm, 0, 1024, 1);
  EXPECT_GT(level, 12000 * 0.5);
  // A lost frame continues the tone; a run of them fades out.
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, nullptr, 0, pcm.data(), pcm.size(), &type), 1024);
  EXPECT_GT(Rms(pcm, 0, 1024, 1), level * 0.5);
  for (int lost = 0; lost < 20; ++lost) {
    ASSERT_EQ(QovixRtcFDKAAC_Decode(decoder, nullptr, 0, pcm.data(), pcm.size(), &type), 1024);
  }
  EXPECT_LT(Rms(pcm, 0, 1024, 1), level * 0.01);
  // Garbage is concealed too, and the stream goes on.
  std::vector<uint8_t> garbage = frames[12];
  for (size_t i = 7; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37);
  EXPECT_EQ(
      QovixRtcFDKAAC_Decode(decoder, garbage.data(), garbage.size(), pcm.data(), pcm.size(), &type),
      1024);
  std::vector<uint8_t> huge(kQovixAacMaxPayloadBytes + 1, 0);
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, huge.data(), huge.size(), pcm.data(), pcm.size(), &type),
            -1);
  // Stereo output, interleaved, both channels the tone.
  EXPECT_EQ(QovixRtcFDKAAC_DecoderInit2(decoder, 2, 1), 0);
  for (size_t i = 13; i < 20; ++i) {
    ASSERT_EQ(QovixRtcFDKAAC_Decode(decoder, frames[i].data(), frames[i].size(), pcm.data(),
                                    pcm.size(), &type),
              1024);
  }
  EXPECT_GT(Rms(pcm, 0, 1024, 2), 12000 * 0.5);
  EXPECT_GT(Rms(pcm, 1, 1024, 2), 12000 * 0.5);
  EXPECT_EQ(QovixRtcFDKAAC_FreeDecoder(decoder), 0);
  EXPECT_EQ(QovixRtcFDKAAC_FreeDecoder(nullptr), -1);
}

// Raw access units decode once the stream's configuration is given: the
// AudioSpecificConfig's object type, rate index and channel count.
TEST(QovixRtcAacTest, RawDecoderNeedsTheStreamConfiguration) {
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_TRUE(SplitAdts(EncodeTone(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 44100, 1, 64000), &frames));
  QovixRtcFDKAACDecInst* decoder = nullptr;
  ASSERT_EQ(QovixRtcFDKAAC_CreateDecoder(&decoder, 0), 0);
  ASSERT_EQ(QovixRtcFDKAAC_DecoderInit(decoder, 1), 0);
  std::vector<int16_t> pcm(4096);
  int16_t type = 0;
  const std::vector<uint8_t>& unit = frames[5];
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, unit.data() + 7, unit.size() - 7, pcm.data(), pcm.size(),
                                  &type),
            -1);
  const int index = AdtsFrequencyIndex(44100);
  const uint8_t config[2] = {static_cast<uint8_t>((2 << 3) | (index >> 1)),
                             static_cast<uint8_t>(((index & 1) << 7) | (1 << 3))};
  ASSERT_EQ(QovixRtcFDKAAC_DecoderConfigRaw(decoder, config, sizeof(config)), 0);
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_EQ(QovixRtcFDKAAC_Decode(decoder, frames[i].data() + 7, frames[i].size() - 7, pcm.data(),
                                    pcm.size(), &type),
              1024)
        << i;
  }
  EXPECT_GE(toneSnrDb(pcm.data(), 1024, 1000, 44100), 20.0);
  EXPECT_EQ(QovixRtcFDKAAC_DecoderConfigRaw(decoder, nullptr, 2), -1);
  EXPECT_EQ(QovixRtcFDKAAC_FreeDecoder(decoder), 0);
}

}  // namespace
}  // namespace webrtc
