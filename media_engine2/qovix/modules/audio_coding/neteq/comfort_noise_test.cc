#include "media_engine2/qovix/modules/audio_coding/neteq/comfort_noise.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

class ComfortNoiseOperationTest : public ::testing::Test {
 protected:
  ComfortNoiseOperationTest() : database_(nullptr, absl::nullopt), sync_(1, 8640 * 2) {
    EXPECT_EQ(0, database_.RegisterPayload(13, AudioCodecFormat("CN", 16000, 1)));
    EXPECT_EQ(0, database_.RegisterPayload(0, AudioCodecFormat("pcmu", 8000, 1)));
  }

  static Packet Sid(std::vector<uint8_t> bytes, uint8_t payload_type = 13) {
    Packet packet;
    packet.payload_type = payload_type;
    packet.payload.SetData(bytes.data(), bytes.size());
    return packet;
  }

  DecoderDatabase database_;
  SyncBuffer sync_;
};

TEST_F(ComfortNoiseOperationTest, FirstBlockOverlapsTheEndOfThePlayedAudio) {
  for (size_t i = 0; i < sync_.Size(); ++i) sync_[0][i] = 8000;
  ComfortNoise cn(16000, &database_, &sync_);
  EXPECT_EQ(ComfortNoise::kOK, cn.UpdateParameters(Sid({40, 127, 127, 127})));
  AudioMultiVector out(1);
  EXPECT_EQ(ComfortNoise::kOK, cn.Generate(160, &out));
  EXPECT_EQ(160u, out.Size());
  // The last ten played samples fade from 8000 towards the noise.
  EXPECT_EQ(8000, sync_[0][sync_.Size() - 11]);
  EXPECT_LT(sync_[0][sync_.Size() - 1], 2000);
  EXPECT_GT(sync_[0][sync_.Size() - 10], 6000);
  // The next block of the period does not overlap.
  const int16_t last = sync_[0][sync_.Size() - 1];
  EXPECT_EQ(ComfortNoise::kOK, cn.Generate(160, &out));
  EXPECT_EQ(last, sync_[0][sync_.Size() - 1]);
}

TEST_F(ComfortNoiseOperationTest, ErrorCodes) {
  ComfortNoise cn(16000, &database_, &sync_);
  AudioMultiVector out(1);
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.Generate(160, &out));
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.UpdateParameters(Sid({40}, 99)));
  // An empty SID is refused before it reaches the generator.
  EXPECT_EQ(ComfortNoise::kInternalError, cn.UpdateParameters(Sid({})));
  EXPECT_EQ(ComfortNoise::kOK, cn.UpdateParameters(Sid({40})));

  AudioMultiVector too_long(1);
  too_long.AssertSize(700);
  for (size_t i = 0; i < too_long.Size(); ++i) too_long[0][i] = 5;
  EXPECT_EQ(ComfortNoise::kInternalError, cn.Generate(641, &too_long));
  for (size_t i = 0; i < 641; ++i) ASSERT_EQ(0, too_long[0][i]);

  AudioMultiVector stereo(2);
  EXPECT_EQ(ComfortNoise::kMultiChannelNotSupported, cn.Generate(160, &stereo));
}

TEST_F(ComfortNoiseOperationTest, SwitchingCngPayloadTypeDiscardsTheGenerator) {
  ASSERT_EQ(0, database_.RegisterPayload(98, AudioCodecFormat("CN", 16000, 1)));
  EXPECT_EQ(nullptr, database_.GetActiveCngDecoder());
  ASSERT_EQ(0, database_.SetActiveCngDecoder(13));
  ComfortNoiseDecoder* first = database_.GetActiveCngDecoder();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, database_.GetActiveCngDecoder());
  ASSERT_EQ(0, database_.SetActiveCngDecoder(13));
  EXPECT_EQ(first, database_.GetActiveCngDecoder());
  ASSERT_EQ(0, database_.SetActiveCngDecoder(98));
  ComfortNoiseDecoder* second = database_.GetActiveCngDecoder();
  ASSERT_NE(nullptr, second);
  // Fresh state: the same output as a new decoder.
  ComfortNoiseDecoder fresh;
  std::vector<int16_t> a(80), b(80);
  second->Generate(a, true);
  fresh.Generate(b, true);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace webrtc
