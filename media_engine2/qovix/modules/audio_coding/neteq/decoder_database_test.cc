#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"

#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"

namespace webrtc {
namespace {

class DecoderDatabaseTest : public ::testing::Test {
 protected:
  DecoderDatabaseTest() : database_(CreateBuiltinAudioDecoderFactory(), absl::nullopt) {}
  DecoderDatabase database_;
};

TEST_F(DecoderDatabaseTest, RegistrationCodes) {
  EXPECT_EQ(DecoderDatabase::kInvalidRtpPayloadType, database_.RegisterPayload(128, 0, "pcmu"));
  EXPECT_EQ(DecoderDatabase::kInvalidRtpPayloadType,
            database_.RegisterPayload(-1, AudioCodecFormat("pcmu", 8000, 1)));
  EXPECT_EQ(DecoderDatabase::kCodecNotSupported, database_.RegisterPayload(1, 27, "x"));
  EXPECT_EQ(DecoderDatabase::kCodecNotSupported, database_.RegisterPayload(1, 30, "x"));
  // iLBC is in the table but the factory cannot make it.
  EXPECT_EQ(DecoderDatabase::kCodecNotSupported, database_.RegisterPayload(102, 4, "ilbc"));
  EXPECT_TRUE(database_.Empty());
  EXPECT_EQ(DecoderDatabase::kOK, database_.RegisterPayload(0, 8, "l16-16"));
  EXPECT_EQ(DecoderDatabase::kDecoderExists, database_.RegisterPayload(0, 9, "l16-32"));
  EXPECT_EQ("l16-16", database_.GetDecoderInfo(0)->get_name());
  EXPECT_EQ(16000, database_.GetDecoderInfo(0)->SampleRateHz());
  EXPECT_EQ(DecoderDatabase::kOK, database_.RegisterPayload(13, 23, "cn"));
  EXPECT_EQ(DecoderDatabase::kOK, database_.RegisterPayload(101, 19, "dtmf"));
  EXPECT_EQ(DecoderDatabase::kOK, database_.RegisterPayload(127, 18, "red"));
  EXPECT_TRUE(database_.IsComfortNoise(13));
  EXPECT_TRUE(database_.IsDtmf(101));
  EXPECT_TRUE(database_.IsRed(127));
  EXPECT_FALSE(database_.IsRed(0));
  EXPECT_NE(nullptr, database_.GetDecoder(0));
  EXPECT_EQ(nullptr, database_.GetDecoder(13));
  EXPECT_EQ(8000, database_.GetDecoderInfo(101)->SampleRateHz());
  EXPECT_EQ(8000, database_.GetDecoderInfo(13)->SampleRateHz());
  EXPECT_EQ(4, database_.Size());

  EXPECT_EQ(DecoderDatabase::kInvalidPointer, database_.InsertExternal(50, 0, "ext", nullptr));
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.Remove(77));
}

TEST_F(DecoderDatabaseTest, ActiveDecoderLifecycle) {
  ASSERT_EQ(0, database_.RegisterPayload(0, AudioCodecFormat("pcmu", 8000, 1)));
  ASSERT_EQ(0, database_.RegisterPayload(96, AudioCodecFormat("L16", 16000, 1)));
  ASSERT_EQ(0, database_.RegisterPayload(13, AudioCodecFormat("CN", 8000, 1)));
  EXPECT_EQ(nullptr, database_.GetActiveDecoder());
  bool new_decoder = false;
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.SetActiveDecoder(5, &new_decoder));
  EXPECT_EQ(DecoderDatabase::kCodecNotSupported, database_.SetActiveDecoder(13, &new_decoder));
  ASSERT_EQ(0, database_.SetActiveDecoder(96, &new_decoder));
  EXPECT_TRUE(new_decoder);
  AudioDecoder* first = database_.GetActiveDecoder();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(16000, first->SampleRateHz());
  ASSERT_EQ(0, database_.SetActiveDecoder(96, &new_decoder));
  EXPECT_FALSE(new_decoder);
  EXPECT_EQ(first, database_.GetActiveDecoder());
  ASSERT_EQ(0, database_.SetActiveDecoder(0, &new_decoder));
  EXPECT_TRUE(new_decoder);
  EXPECT_EQ(0, database_.Remove(0));
  EXPECT_EQ(nullptr, database_.GetActiveDecoder());
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.SetActiveCngDecoder(14));
}

TEST_F(DecoderDatabaseTest, SetCodecsReportsRemovedAndChanged) {
  ASSERT_EQ(0, database_.RegisterPayload(0, AudioCodecFormat("pcmu", 8000, 1)));
  ASSERT_EQ(0, database_.RegisterPayload(8, AudioCodecFormat("pcma", 8000, 1)));
  ASSERT_EQ(0, database_.RegisterPayload(96, AudioCodecFormat("L16", 16000, 1)));
  const std::map<int, AudioCodecFormat> codecs = {
      {0, AudioCodecFormat("PCMU", 8000, 1)},  // case only: kept
      {96, AudioCodecFormat("L16", 32000, 1)},
      {111, AudioCodecFormat("opus", 48000, 2)}};
  EXPECT_EQ((std::vector<int>{8, 96}), database_.SetCodecs(codecs));
  EXPECT_EQ(3, database_.Size());
  EXPECT_EQ("pcmu", database_.GetDecoderInfo(0)->GetFormat().name);
  EXPECT_EQ(32000, database_.GetDecoderInfo(96)->GetFormat().clockrate_hz);
}

TEST_F(DecoderDatabaseTest, CheckPayloadTypes) {
  ASSERT_EQ(0, database_.RegisterPayload(0, AudioCodecFormat("pcmu", 8000, 1)));
  PacketList list;
  for (uint8_t pt : {0, 9, 0}) {
    Packet p;
    p.payload_type = pt;
    list.push_back(std::move(p));
  }
  EXPECT_EQ(DecoderDatabase::kDecoderNotFound, database_.CheckPayloadTypes(list));
  list.erase(std::next(list.begin()));
  EXPECT_EQ(DecoderDatabase::kOK, database_.CheckPayloadTypes(list));
}

}  // namespace
}  // namespace webrtc
