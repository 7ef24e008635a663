#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"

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

TEST(QovixRtcAacTest, EncoderTakesAacLcOnly) {
  EXPECT_EQ(Encoder(AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC, 48000, 2, 64000).init_result, -1);
  EXPECT_EQ(Encoder(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 3, 64000).init_result, -1);
  EXPECT_EQ(Encoder(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 2, 96000).init_result, 0);
  EXPECT_EQ(QovixRtcFDKAAC_CreateEncoder(nullptr, 1), 1);
  uint8_t out[8];
  EXPECT_EQ(QovixRtcFDKAAC_Encode(nullptr, nullptr, 0, sizeof(out), out), -1);
}

TEST(QovixRtcAacTest, EncoderBuffersFramesAndNeverWritesPastItsRoom) {
  Encoder encoder(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 1, 96000);
  ASSERT_EQ(encoder.init_result, 0);
  const std::vector<int16_t> tone = Tone(48000, 1, 48000, 1000, 12000);
  std::vector<uint8_t> out(2048);
  EXPECT_EQ(QovixRtcFDKAAC_Encode(encoder.inst, tone.data(), 1024, out.size(), out.data()), 0);
  int frames = 0;
  for (size_t offset = 1024; offset + 1024 <= tone.size(); offset += 1024) {
    const int written =
        QovixRtcFDKAAC_Encode(encoder.inst, tone.data() + offset, 1024, out.size(), out.data());
    ASSERT_GE(written, 0);
    if (written == 0) continue;
    ++frames;
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xF1);
    EXPECT_EQ(((out[3] & 3) << 11) | (out[4] << 3) | (out[5] >> 5), written);
  }
  EXPECT_GE(frames, 40);
  // More than the input buffer holds, or output beyond the room given: -1.
  std::vector<int16_t> too_many(kQovixAacEncoderInputSamples + 1);
  EXPECT_EQ(
      QovixRtcFDKAAC_Encode(encoder.inst, too_many.data(), too_many.size(), out.size(), out.data()),
      -1);
  EXPECT_EQ(QovixRtcFDKAAC_Encode(encoder.inst, tone.data(), 1024, 8, out.data()), -1);
}

TEST(QovixRtcAacTest, FfmpegDecodesOurAacLcTone) {
  Encoder encoder(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 2, 96000);
  ASSERT_EQ(encoder.init_result, 0);
  const std::vector<int16_t> tone = Tone(48000, 2, 48000, 1000, 12000);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> out(4096);
  for (size_t offset = 0; offset + 2048 <= tone.size(); offset += 2048) {
    const int written =
        QovixRtcFDKAAC_Encode(encoder.inst, tone.data() + offset, 2048, out.size(), out.data());
    ASSERT_GE(written, 0);
    stream.insert(stream.end(), out.begin(), out.begin() + written);
  }
  ScopedTempDir dir("aac_ffmpeg");
  const std::string aac_path = dir.path() + "/ours.aac";
  const std::string raw_path = dir.path() + "/decoded.raw";
  ASSERT_TRUE(WriteBytes(aac_path, stream));
  EXPECT_EQ(ProbeAudioCodec(aac_path), "aac,LC");
  ASSERT_TRUE(RunFfmpeg({"-i", aac_path, "-f", "s16le", "-ac", "2", "-ar", "48000", raw_path}));
  std::vector<int16_t> decoded;
  ASSERT_TRUE(readRawPcm(raw_path, &decoded));
  ASSERT_GT(decoded.size(), 2u * 40000);
  for (size_t channel = 0; channel < 2; ++channel) {
    std::vector<int16_t> samples;
    for (size_t i = 2 * 4800 + channel; i < decoded.size() - 2 * 2048; i += 2) {
      samples.push_back(decoded[i]);
    }
    EXPECT_GE(toneSnrDb(samples.data(), samples.size(), 1000, 48000), 20.0) << channel;
  }
}

TEST(QovixRtcAacTest, DecoderConcealsAndRefusesWhatDoesNotFit) {
  // Two AAC-LC frames of a stereo tone from our encoder.
  Encoder encoder(AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC, 48000, 2, 96000);
  ASSERT_EQ(encoder.init_result, 0);
  const std::vector<int16_t> tone = Tone(48000, 2, 8192, 1000, 12000);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> out(4096);
  for (size_t offset = 0; offset + 2048 <= tone.size(); offset += 2048) {
    const int written =
        QovixRtcFDKAAC_Encode(encoder.inst, tone.data() + offset, 2048, out.size(), out.data());
    stream.insert(stream.end(), out.begin(), out.begin() + written);
  }
  std::vector<std::vector<uint8_t>> frames;
  ASSERT_TRUE(SplitAdts(stream, &frames));
  ASSERT_GE(frames.size(), 2u);

  QovixRtcFDKAACDecInst* decoder = nullptr;
  ASSERT_EQ(QovixRtcFDKAAC_CreateDecoder(&decoder, 1), 0);
  ASSERT_EQ(QovixRtcFDKAAC_DecoderInit(decoder, 1), 0);  // mono: downmixed
  std::vector<int16_t> pcm(4096);
  int16_t type = -1;
  EXPECT_EQ(
      QovixRtcFDKAAC_Decode(decoder, frames[0].data(), frames[0].size(), pcm.data(), 1023, &type),
      -1);
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, frames[1].data(), frames[1].size(), pcm.data(),
                                  pcm.size(), &type),
            1024);
  EXPECT_EQ(type, 0);
  pcm.assign(pcm.size(), 7);
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, nullptr, 0, pcm.data(), pcm.size(), &type), 1024);
  EXPECT_EQ(pcm[0], 0);
  EXPECT_EQ(pcm[1023], 0);
  EXPECT_EQ(pcm[1024], 7);
  std::vector<uint8_t> huge(kQovixAacMaxPayloadBytes + 1, 0);
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, huge.data(), huge.size(), pcm.data(), pcm.size(), &type),
            -1);
  EXPECT_EQ(QovixRtcFDKAAC_DecoderInit2(decoder, 2, 1), 0);  // the flag is ignored
  EXPECT_EQ(QovixRtcFDKAAC_Decode(decoder, frames[1].data(), frames[1].size(), pcm.data(),
                                  pcm.size(), &type),
            1024);
  EXPECT_EQ(QovixRtcFDKAAC_FreeDecoder(decoder), 0);
  EXPECT_EQ(QovixRtcFDKAAC_FreeDecoder(nullptr), -1);
}

}  // namespace
}  // namespace webrtc
