// The decoder database over recording decoders: payload-type switches, the
// failure paths, and settings that own their parameter-set bytes.
#include "media_engine2/webrtc/modules/video_coding/decoder_database.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoDecoder;
using qovix::testing::RtcLogLines;

class PayloadTypeRecorder : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame&, absl::optional<uint8_t>, VideoContentType) override {
    return 0;
  }
  void OnIncomingPayloadType(int payload_type) override { payload_types.push_back(payload_type); }
  std::vector<int> payload_types;
};

class Frame : public VCMEncodedFrame {
 public:
  explicit Frame(uint8_t pt, uint32_t w = 0, uint32_t h = 0) {
    payload_type = pt;
    encoded_width = w;
    encoded_height = h;
  }
};

VideoCodec Settings(uint8_t pt, VideoCodecType type) {
  VideoCodec codec;
  codec.plType = pt;
  codec.codecType = type;
  codec.width = 320;
  codec.height = 240;
  return codec;
}

class DecoderDatabaseTest : public ::testing::Test {
 protected:
  DecoderDatabaseTest() : clock_(1000000), timing_(&clock_), callback_(&timing_, &clock_) {
    callback_.SetUserReceiveCallback(&recorder_);
  }
  void RegisterBoth() {
    const VideoCodec vp8 = Settings(96, kVideoCodecVP8);
    const VideoCodec h264 = Settings(97, kVideoCodecH264);
    ASSERT_TRUE(db_.RegisterReceiveCodec(&vp8, 1, false));
    ASSERT_TRUE(db_.RegisterReceiveCodec(&h264, 2, false));
    db_.RegisterExternalDecoder(&vp8_decoder_, 96);
    db_.RegisterExternalDecoder(&h264_decoder_, 97);
  }

  SimulatedClock clock_;
  VCMTiming timing_;
  VCMDecodedFrameCallback callback_;
  PayloadTypeRecorder recorder_;
  FakeVideoDecoder vp8_decoder_{"vp8"};
  FakeVideoDecoder h264_decoder_{"h264"};
  VCMDecoderDataBase db_;
};

TEST_F(DecoderDatabaseTest, SwitchingPayloadTypesRecreatesTheDecoder) {
  RegisterBoth();
  VCMGenericDecoder* first = db_.GetDecoder(Frame(96, 640, 360), &callback_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->decoder(), &vp8_decoder_);
  EXPECT_EQ(vp8_decoder_.callback, &callback_);
  // The stream's real size goes into the settings.
  EXPECT_EQ(db_.receive_codec().width, 640);
  EXPECT_EQ(db_.receive_codec().height, 360);
  EXPECT_EQ(db_.receive_codec().plType, 96);

  // Payload type 0 and the same payload type keep the decoder.
  EXPECT_EQ(db_.GetDecoder(Frame(0), &callback_), first);
  EXPECT_EQ(db_.GetDecoder(Frame(96), &callback_), first);
  EXPECT_EQ(vp8_decoder_.init_calls, 1);

  VCMGenericDecoder* second = db_.GetDecoder(Frame(97), &callback_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->decoder(), &h264_decoder_);
  EXPECT_EQ(second->codec_type(), kVideoCodecH264);
  EXPECT_EQ(vp8_decoder_.release_calls, 1);  // released, not destroyed
  ASSERT_NE(db_.GetDecoder(Frame(96), &callback_), nullptr);
  EXPECT_EQ(h264_decoder_.release_calls, 1);
  EXPECT_EQ(vp8_decoder_.init_calls, 2);
  EXPECT_EQ(recorder_.payload_types, (std::vector<int>{96, 97, 96}));
}

TEST_F(DecoderDatabaseTest, MissingOrFailingDecodersGiveNone) {
  RtcLogLines log;
  RegisterBoth();
  EXPECT_EQ(db_.GetDecoder(Frame(98), &callback_), nullptr);
  EXPECT_TRUE(log.contains("Can't find a decoder associated with payload type: 98", rtc::LS_ERROR));

  const VideoCodec vp9 = Settings(99, kVideoCodecVP9);
  ASSERT_TRUE(db_.RegisterReceiveCodec(&vp9, 1, false));
  EXPECT_EQ(db_.GetDecoder(Frame(99), &callback_), nullptr);
  EXPECT_TRUE(log.contains("No decoder of this type exists.", rtc::LS_ERROR));
  EXPECT_FALSE(db_.RegisterReceiveCodec(&vp9, -1, false));

  // A failed initialisation is tried again with the next frame.
  vp8_decoder_.setInitResult(-1);
  EXPECT_EQ(db_.GetDecoder(Frame(96), &callback_), nullptr);
  vp8_decoder_.setInitResult(0);
  EXPECT_NE(db_.GetDecoder(Frame(96), &callback_), nullptr);
  EXPECT_EQ(vp8_decoder_.init_calls, 2);

  // Dropping the external decoder in use drops the current decoder; the next
  // frame of its payload type finds none.
  EXPECT_TRUE(db_.DeregisterExternalDecoder(96));
  EXPECT_FALSE(db_.DeregisterExternalDecoder(96));
  EXPECT_GE(vp8_decoder_.release_calls, 1);
  EXPECT_EQ(db_.GetDecoder(Frame(96), &callback_), nullptr);
  EXPECT_FALSE(db_.DeregisterReceiveCodec(96));
  EXPECT_TRUE(db_.DeregisterReceiveCodec(97));
}

// Settings registered from a buffer the caller frees right after still hold
// the parameter sets (under ASan a dangling copy fails here).
TEST_F(DecoderDatabaseTest, RegisteredSettingsOwnTheirParameterSets) {
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0x8C, 0x8D};
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  {
    auto scratch_sps = std::make_unique<std::vector<uint8_t>>(sps);
    auto scratch_pps = std::make_unique<std::vector<uint8_t>>(pps);
    auto codec = std::make_unique<VideoCodec>(Settings(97, kVideoCodecH264));
    codec->SetH264ParameterSets(scratch_sps->data(), scratch_sps->size(), scratch_pps->data(),
                                scratch_pps->size());
    ASSERT_TRUE(db_.RegisterReceiveCodec(codec.get(), 1, false));
  }
  db_.RegisterExternalDecoder(&h264_decoder_, 97);
  ASSERT_NE(db_.GetDecoder(Frame(97), &callback_), nullptr);
  const VideoCodecH264& h264 = db_.receive_codec().H264();
  ASSERT_EQ(h264.spsLen, sps.size());
  ASSERT_EQ(h264.ppsLen, pps.size());
  EXPECT_EQ(std::vector<uint8_t>(h264.spsData, h264.spsData + h264.spsLen), sps);
  EXPECT_EQ(std::vector<uint8_t>(h264.ppsData, h264.ppsData + h264.ppsLen), pps);
}

}  // namespace
}  // namespace webrtc
