#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/test/audio_codec_test_support.h"

namespace webrtc {
namespace {

using ::qovix::testing::Tone;

struct Encoder {
  explicit Encoder(int rate = 48000, size_t channels = 1) {
    EXPECT_EQ(QovixRtcOpus_EncoderCreate(&inst, rate, channels, 0), 0);
  }
  ~Encoder() { QovixRtcOpus_EncoderFree(inst); }
  QovixRtcOpusEncInst* inst = nullptr;
};

struct Decoder {
  explicit Decoder(int rate = 48000, size_t channels = 1) {
    EXPECT_EQ(QovixRtcOpus_DecoderCreate(&inst, rate, channels), 0);
  }
  ~Decoder() { QovixRtcOpus_DecoderFree(inst); }
  QovixRtcOpusDecInst* inst = nullptr;
};

TEST(QovixRtcOpusTest, CreateRefusesUnknownApplicationsAndNullHandles) {
  QovixRtcOpusEncInst* inst = nullptr;
  EXPECT_EQ(QovixRtcOpus_EncoderCreate(&inst, 48000, 1, 2), -1);
  EXPECT_EQ(inst, nullptr);
  EXPECT_EQ(QovixRtcOpus_EncoderCreate(nullptr, 48000, 1, 0), -1);
  EXPECT_EQ(QovixRtcOpus_EncoderCreate(&inst, 44100, 1, 1), -1);  // libopus refuses the rate
  EXPECT_EQ(inst, nullptr);
  QovixRtcOpusDecInst* dec = nullptr;
  EXPECT_EQ(QovixRtcOpus_DecoderCreate(&dec, 11025, 1), -1);
  EXPECT_EQ(dec, nullptr);

  uint8_t out[16];
  int16_t audio_type = 0;
  EXPECT_EQ(QovixRtcOpus_SetBitRate(nullptr, 32000), -1);
  EXPECT_EQ(QovixRtcOpus_Encode(nullptr, nullptr, 0, sizeof(out), out), -1);
  EXPECT_EQ(QovixRtcOpus_Decode(nullptr, out, 3, nullptr, 0, &audio_type), -1);
  EXPECT_EQ(QovixRtcOpus_DecoderInit(nullptr), -1);
}

TEST(QovixRtcOpusTest, EncodeTakesAtMost60Milliseconds) {
  Encoder encoder;
  const std::vector<int16_t> audio = Tone(48000, 1, 2881, 440, 8000);
  std::vector<uint8_t> out(4000);
  EXPECT_EQ(QovixRtcOpus_Encode(encoder.inst, audio.data(), 2881, out.size(), out.data()), -1);
  EXPECT_GT(QovixRtcOpus_Encode(encoder.inst, audio.data(), 2880, out.size(), out.data()), 2);
}

TEST(QovixRtcOpusTest, FirstDtxPacketIsSentAndTheFollowingOnesAreNot) {
  Encoder encoder;
  ASSERT_EQ(QovixRtcOpus_EnableDtx(encoder.inst), 0);
  const std::vector<int16_t> silence(960, 0);
  std::vector<uint8_t> out(1500);
  std::vector<int> results;
  for (int i = 0; i < 60; ++i) {
    results.push_back(
        QovixRtcOpus_Encode(encoder.inst, silence.data(), 960, out.size(), out.data()));
  }
  // Speech-like packets first, then one 1-byte packet, then silence.
  size_t first_dtx = 0;
  while (first_dtx < results.size() && results[first_dtx] != 1) ++first_dtx;
  ASSERT_LT(first_dtx + 1, results.size()) << "libopus never entered DTX";
  EXPECT_EQ(results[first_dtx + 1], 0);

  const std::vector<int16_t> tone = Tone(48000, 1, 960, 440, 10000);
  EXPECT_GT(QovixRtcOpus_Encode(encoder.inst, tone.data(), 960, out.size(), out.data()), 2);
}

TEST(QovixRtcOpusTest, DecoderTracksDtxFromPayloadLengths) {
  Encoder encoder;
  Decoder decoder;
  const std::vector<int16_t> tone = Tone(48000, 1, 960, 440, 10000);
  std::vector<uint8_t> packet(1500);
  const int length =
      QovixRtcOpus_Encode(encoder.inst, tone.data(), 960, packet.size(), packet.data());
  ASSERT_GT(length, 2);
  std::vector<int16_t> pcm(5760);
  int16_t audio_type = -1;

  const uint8_t toc_only[1] = {packet[0]};
  EXPECT_GT(QovixRtcOpus_Decode(decoder.inst, toc_only, 1, pcm.data(), pcm.size(), &audio_type), 0);
  EXPECT_EQ(audio_type, 2);
  EXPECT_GT(QovixRtcOpus_Decode(decoder.inst, nullptr, 0, pcm.data(), pcm.size(), &audio_type), 0);
  EXPECT_EQ(audio_type, 2);  // empty payloads keep comfort noise during DTX
  EXPECT_EQ(QovixRtcOpus_Decode(decoder.inst, packet.data(), static_cast<size_t>(length),
                                pcm.data(), pcm.size(), &audio_type),
            960);
  EXPECT_EQ(audio_type, 0);
  EXPECT_GT(QovixRtcOpus_Decode(decoder.inst, nullptr, 0, pcm.data(), pcm.size(), &audio_type), 0);
  EXPECT_EQ(audio_type, 0);
}

TEST(QovixRtcOpusTest, ConcealmentFollowsTheLastPacketLengthUpToTheCap) {
  Encoder encoder;
  Decoder decoder;
  const std::vector<int16_t> tone = Tone(48000, 1, 960, 440, 10000);
  std::vector<uint8_t> packet(1500);
  const int length =
      QovixRtcOpus_Encode(encoder.inst, tone.data(), 960, packet.size(), packet.data());
  std::vector<int16_t> pcm(5760);
  int16_t audio_type = 0;
  ASSERT_EQ(QovixRtcOpus_Decode(decoder.inst, packet.data(), static_cast<size_t>(length),
                                pcm.data(), pcm.size(), &audio_type),
            960);
  EXPECT_EQ(QovixRtcOpus_DecodePlc(decoder.inst, pcm.data(), pcm.size(), 3), 2880);
  EXPECT_EQ(QovixRtcOpus_DecodePlc(decoder.inst, pcm.data(), pcm.size(), 10), 5760);
  // Never past the room given.
  EXPECT_EQ(QovixRtcOpus_DecodePlc(decoder.inst, pcm.data(), 2879, 3), -1);
  EXPECT_EQ(QovixRtcOpus_Decode(decoder.inst, packet.data(), static_cast<size_t>(length),
                                pcm.data(), 959, &audio_type),
            -1);
  // No room at all, not even a buffer: refused before the codec sees it.
  EXPECT_EQ(QovixRtcOpus_Decode(decoder.inst, packet.data(), static_cast<size_t>(length), nullptr,
                                0, &audio_type),
            -1);
  EXPECT_EQ(QovixRtcOpus_DecodePlc(decoder.inst, nullptr, 0, 1), -1);
  std::vector<uint8_t> huge(40000, 0);
  EXPECT_EQ(QovixRtcOpus_Decode(decoder.inst, huge.data(), huge.size(), pcm.data(), pcm.size(),
                                &audio_type),
            -1);
}

struct PacketCase {
  const char* what;
  std::vector<uint8_t> packet;
  int has_fec;
  int duration;
  int fec_duration;
};

TEST(QovixRtcOpusTest, PacketQueriesReadTheTableOfContents) {
  const PacketCase cases[] = {
      // TOC 0x08: SILK narrowband 20 ms, mono, one frame; 0x40 is its LBRR flag.
      {"silk 20 ms with lbrr", {0x08, 0x40, 0x00}, 1, 960, 960},
      {"silk 20 ms without lbrr", {0x08, 0x80, 0x00}, 0, 960, 0},
      {"silk 10 ms with lbrr", {0x00, 0x40, 0x00}, 1, 480, 480},
      // A stereo SILK 20 ms packet: the side channel's LBRR flag is 0x10.
      {"silk stereo side lbrr", {0x0C, 0x10, 0x00}, 1, 960, 960},
      // 40 ms SILK: two frames per packet, the flag sits one bit lower.
      {"silk 40 ms with lbrr", {0x10, 0x20, 0x00}, 1, 1920, 1920},
      {"celt 2.5 ms", {0x80, 0xFF, 0xFF}, 0, 120, 0},
      {"first frame of one byte", {0x08, 0x40}, 0, 960, 0},
      {"code 3 with 48 frames", {0x0B, 0x30}, 0, 0, 0},  // 48 x 20 ms is beyond 120 ms
      {"empty", {}, 0, 0, 0},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* data = c.packet.empty() ? nullptr : c.packet.data();
    EXPECT_EQ(QovixRtcOpus_PacketHasFec(data, c.packet.size()), c.has_fec);
    EXPECT_EQ(QovixRtcOpus_DurationEst(nullptr, data, c.packet.size()), c.duration);
    EXPECT_EQ(QovixRtcOpus_FecDurationEst(data, c.packet.size()), c.fec_duration);
  }
}

TEST(QovixRtcOpusTest, MaxPlaybackRateLimitsTheCodedBandwidth) {
  struct Case {
    int hz;
    int toc_bandwidth_at_most;  // 0 NB, 1 MB, 2 WB, 3 SWB, 4 FB
  };
  for (const Case& c : {Case{8000, 0}, Case{16000, 2}, Case{48000, 4}}) {
    Encoder encoder;
    ASSERT_EQ(QovixRtcOpus_SetMaxPlaybackRate(encoder.inst, c.hz), 0);
    ASSERT_EQ(QovixRtcOpus_SetBitRate(encoder.inst, 64000), 0);
    const std::vector<int16_t> tone = Tone(48000, 1, 960, 440, 10000);
    std::vector<uint8_t> out(1500);
    ASSERT_GT(QovixRtcOpus_Encode(encoder.inst, tone.data(), 960, out.size(), out.data()), 2);
    const int config = out[0] >> 3;
    int bandwidth;
    if (config < 12) {
      bandwidth = config / 4;  // SILK: NB, MB, WB
    } else if (config < 16) {
      bandwidth = config < 14 ? 3 : 4;  // hybrid: SWB, FB
    } else {
      const int celt = (config - 16) / 4;  // CELT: NB, WB, SWB, FB
      bandwidth = celt == 0 ? 0 : celt + 1;
    }
    EXPECT_LE(bandwidth, c.toc_bandwidth_at_most) << c.hz;
  }
}

}  // namespace
}  // namespace webrtc
