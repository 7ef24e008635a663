#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"

#include <cstring>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

CodecInst Inst(int pltype, const char* name, int plfreq, int pacsize, size_t channels, int rate) {
  CodecInst inst = {};
  inst.pltype = pltype;
  std::strncpy(inst.plname, name, sizeof(inst.plname) - 1);
  inst.plfreq = plfreq;
  inst.pacsize = pacsize;
  inst.channels = channels;
  inst.rate = rate;
  return inst;
}

TEST(ACMCodecDBTest, FindsRowsByNameFrequencyAndChannels) {
  struct Case {
    const char* name;
    int frequency;
    size_t channels;
    int id;
  };
  const Case cases[] = {
      {"opus", 48000, 1, 12},
      {"OPUS", 48000, 2, 12},
      {"opus", 48000, 3, -1},
      {"PCMU", 8000, 2, 8},
      {"pcmu", 8000, 1, 6},
      {"PCMA", -1, 2, 9},
      {"red", -1, 1, 20},
      {"red", 16000, 1, -1},
      {"L16", 32000, 2, 5},
      {"CN", 16000, 1, 14},
      {"telephone-event", 48000, 1, 19},
      {"G722", 16000, 1, 10},
      {"iLBC", 8000, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ACMCodecDB::CodecId(c.name, c.frequency, c.channels), c.id);
    EXPECT_EQ(ACMCodecDB::CodecIdByParams(c.name, c.frequency, c.channels).value_or(-1), c.id);
  }
  EXPECT_EQ(ACMCodecDB::Database()[12].pacsize, 960);
  EXPECT_STREQ(ACMCodecDB::Database()[20].plname, "red");
}

TEST(ACMCodecDBTest, ValidatesDescriptions) {
  struct Case {
    CodecInst inst;
    int result;
  };
  const Case cases[] = {
      {Inst(120, "opus", 48000, 960, 2, 64000), 12},
      {Inst(120, "opus", 48000, 960, 1, 510000), 12},
      {Inst(120, "opus", 48000, 960, 2, 5999), ACMCodecDB::kInvalidRate},
      {Inst(120, "opus", 48000, 961, 2, 64000), ACMCodecDB::kInvalidPacketSize},
      {Inst(0, "PCMU", 8000, 160, 1, 64001), ACMCodecDB::kInvalidRate},
      {Inst(0, "PCMU", 8000, 480, 1, 64000), 6},
      {Inst(109, "L16", 32000, 480, 1, 512000), ACMCodecDB::kInvalidPacketSize},
      {Inst(109, "L16", 32000, 640, 1, 512000), 2},
      {Inst(128, "PCMA", 8000, 160, 1, 64000), ACMCodecDB::kInvalidPayloadType},
      {Inst(-1, "PCMA", 8000, 160, 1, 64000), ACMCodecDB::kInvalidPayloadType},
      {Inst(13, "CN", 8000, 12345, 1, 7), 13},  // CN and red skip the later checks
      {Inst(127, "red", 8000, 0, 1, 0), 20},
      {Inst(9, "G723", 8000, 240, 1, 6300), ACMCodecDB::kUnknownCodec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inst.plname) + " " + std::to_string(c.inst.rate));
    EXPECT_EQ(ACMCodecDB::CodecNumber(c.inst), c.result);
    EXPECT_EQ(ACMCodecDB::CodecIdByInst(c.inst).value_or(-99), c.result < 0 ? -99 : c.result);
  }
  // A name filling all 32 characters is read within them.
  CodecInst unterminated = Inst(0, "PCMU", 8000, 160, 1, 64000);
  std::memset(unterminated.plname, 'x', sizeof(unterminated.plname));
  EXPECT_EQ(ACMCodecDB::CodecNumber(unterminated), ACMCodecDB::kUnknownCodec);
}

TEST(ACMCodecDBTest, DecoderKindsAndTheirFormats) {
  EXPECT_EQ(ACMCodecDB::NetEqDecoderFromCodecId(12, 1), 28);
  EXPECT_EQ(ACMCodecDB::NetEqDecoderFromCodecId(12, 2), 29);
  EXPECT_EQ(ACMCodecDB::NetEqDecoderFromCodecId(7, 2), 1);
  EXPECT_EQ(ACMCodecDB::NetEqDecoderFromCodecId(21, 1), absl::nullopt);
  EXPECT_EQ(ACMCodecDB::NetEqDecoderFromCodecId(-1, 1), absl::nullopt);
  EXPECT_EQ(ACMCodecDB::IsSupportedNumChannels(13, 2), false);
  EXPECT_EQ(ACMCodecDB::IsSupportedNumChannels(12, 2), true);
  EXPECT_EQ(ACMCodecDB::IsSupportedNumChannels(21, 1), absl::nullopt);
  EXPECT_TRUE(ACMCodecDB::IsPayloadTypeValid(0));
  EXPECT_TRUE(ACMCodecDB::IsPayloadTypeValid(127));
  EXPECT_FALSE(ACMCodecDB::IsPayloadTypeValid(128));

  struct Case {
    int kind;
    const char* name;
    int clockrate;
    size_t channels;
  };
  const Case cases[] = {{0, "pcmu", 8000, 1}, {3, "pcma", 8000, 2},   {10, "l16", 48000, 1},
                        {15, "l16", 8000, 5}, {16, "g722", 8000, 1},  {18, "red", 8000, 1},
                        {26, "cn", 48000, 1}, {28, "opus", 48000, 2}, {29, "opus", 48000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const absl::optional<AudioCodecFormat> format =
        ACMCodecDB::NetEqDecoderToAudioCodecFormat(c.kind);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->name, c.name);
    EXPECT_EQ(format->clockrate_hz, c.clockrate);
    EXPECT_EQ(format->num_channels, c.channels);
  }
  EXPECT_TRUE(ACMCodecDB::NetEqDecoderToAudioCodecFormat(28)->Matches(
      *ACMCodecDB::NetEqDecoderToAudioCodecFormat(29)));
  EXPECT_EQ(ACMCodecDB::NetEqDecoderToAudioCodecFormat(27), absl::nullopt);
  EXPECT_EQ(ACMCodecDB::NetEqDecoderToAudioCodecFormat(30), absl::nullopt);
  // Every row's kind has a format.
  for (int id = 0; id < ACMCodecDB::kNumCodecs; ++id) {
    EXPECT_TRUE(
        ACMCodecDB::NetEqDecoderToAudioCodecFormat(*ACMCodecDB::NetEqDecoderFromCodecId(id, 1)))
        << id;
  }
}

}  // namespace
}  // namespace webrtc
