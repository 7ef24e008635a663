// The encoder database: when a settings change rebuilds the encoder, the
// derived maximum bitrate, the payload size, a second registration, and
// settings that own their parameter-set bytes.
#include "media_engine2/webrtc/modules/video_coding/encoder_database.h"

#include <functional>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoEncoder;
using qovix::testing::RecordingEncodedCallback;
using qovix::testing::RtcLogLines;

VideoCodec Vp8(uint16_t w, uint16_t h) {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.width = w;
  codec.height = h;
  codec.startBitrate = 300;
  codec.maxBitrate = 1000;
  codec.maxFramerate = 30;
  return codec;
}

struct ResetCase {
  const char* name;
  std::function<void(VideoCodec*)> change;
  size_t max_payload;
  bool reset;
};

TEST(EncoderDatabaseTest, OnlyRealChangesRebuildTheEncoder) {
  const std::vector<ResetCase> cases = {
      {"same", [](VideoCodec*) {}, 0, false},
      {"start_bitrate", [](VideoCodec* c) { c->startBitrate = 500; }, 0, false},
      {"frame_rate", [](VideoCodec* c) { c->maxFramerate = 15; }, 0, false},
      {"payload_1440", [](VideoCodec*) {}, 1440, false},
      {"width", [](VideoCodec* c) { c->width = 1280; }, 0, true},
      {"max_bitrate", [](VideoCodec* c) { c->maxBitrate = 2000; }, 0, true},
      {"qp_max", [](VideoCodec* c) { c->qpMax = 40; }, 0, true},
      {"mode", [](VideoCodec* c) { c->mode = kScreensharing; }, 0, true},
      {"vp8_settings", [](VideoCodec* c) { c->VP8()->keyFrameInterval = 77; }, 0, true},
      {"payload_1200", [](VideoCodec*) {}, 1200, true},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEncodedCallback sink;
    VCMEncodedFrameCallback callback(&sink, nullptr);
    FakeVideoEncoder encoder(FakeVideoEncoder::Options{});
    VCMEncoderDataBase db(&callback);
    ASSERT_EQ(db.RegisterExternalEncoder(&encoder, false), 0);
    VideoCodec codec = Vp8(640, 480);
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, 0));
    ASSERT_NE(db.GetEncoder(), nullptr);
    EXPECT_EQ(db.max_payload_size(), 1440u);
    c.change(&codec);
    ASSERT_TRUE(db.SetSendCodec(&codec, 1, c.max_payload));
    EXPECT_EQ(encoder.log()->init_calls, c.reset ? 2 : 1);
    EXPECT_EQ(encoder.log()->release_calls, c.reset ? 1 : 0);
    // The stored settings follow the change either way.
    EXPECT_EQ(db.send_codec().startBitrate, codec.startBitrate);
    EXPECT_TRUE(db.MatchesCurrentResolution(codec.width, codec.height));
  }
}

TEST(EncoderDatabaseTest, DerivedBitratesAndFailures) {
  RtcLogLines log;
  RecordingEncodedCallback sink;
  VCMEncodedFrameCallback callback(&sink, nullptr);
  VCMEncoderDataBase db(&callback);
  VideoCodec codec = Vp8(640, 480);
  codec.maxBitrate = 0;
  EXPECT_FALSE(db.SetSendCodec(&codec, 1, 0));  // no encoder registered

  FakeVideoEncoder first(FakeVideoEncoder::Options{});
  FakeVideoEncoder second(FakeVideoEncoder::Options{});
  ASSERT_EQ(db.RegisterExternalEncoder(&first, false), 0);
  EXPECT_EQ(db.RegisterExternalEncoder(&second, true), -1);  // the first stays
  ASSERT_TRUE(db.SetSendCodec(&codec, 1, 0));
  EXPECT_EQ(first.log()->init_calls, 1);
  EXPECT_EQ(second.log()->init_calls, 0);
  // 640 x 480 x 30 / 1000 = 9216 kbps.
  EXPECT_EQ(db.send_codec().maxBitrate, 9216u);
  EXPECT_EQ(first.log()->last_settings.maxBitrate, 9216u);

  // The start bitrate wins when larger, and is capped by a set maximum.
  codec.width = 16;
  codec.height = 16;
  codec.startBitrate = 300;
  ASSERT_TRUE(db.SetSendCodec(&codec, 1, 0));
  EXPECT_EQ(db.send_codec().maxBitrate, 300u);
  codec.maxBitrate = 200;
  ASSERT_TRUE(db.SetSendCodec(&codec, 1, 0));
  EXPECT_EQ(db.send_codec().startBitrate, 200u);

  // A failing encoder leaves no current encoder.
  first.options().init_result = -1;
  codec.width = 32;
  EXPECT_FALSE(db.SetSendCodec(&codec, 1, 0));
  EXPECT_EQ(db.GetEncoder(), nullptr);
  EXPECT_TRUE(log.contains("Failed to initialize video encoder.", rtc::LS_ERROR));

  db.DeregisterExternalEncoder();
  EXPECT_FALSE(db.HasExternalEncoder());
  EXPECT_EQ(db.RegisterExternalEncoder(&second, false), 0);
}

// Settings handed over from a buffer the caller frees still hold their
// parameter sets (under ASan a dangling copy fails here).
TEST(EncoderDatabaseTest, SendCodecOwnsItsParameterSets) {
  RecordingEncodedCallback sink;
  VCMEncodedFrameCallback callback(&sink, nullptr);
  FakeVideoEncoder::Options options;
  options.codec_type = kVideoCodecH264;
  FakeVideoEncoder encoder(options);
  VCMEncoderDataBase db(&callback);
  ASSERT_EQ(db.RegisterExternalEncoder(&encoder, false), 0);
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x1E, 0x8C, 0x8D};
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  {
    auto scratch_sps = std::make_unique<std::vector<uint8_t>>(sps);
    auto scratch_pps = std::make_unique<std::vector<uint8_t>>(pps);
    auto codec = std::make_unique<VideoCodec>(Vp8(320, 240));
    codec->codecType = kVideoCodecH264;
    codec->SetH264ParameterSets(scratch_sps->data(), scratch_sps->size(), scratch_pps->data(),
                                scratch_pps->size());
    ASSERT_TRUE(db.SetSendCodec(codec.get(), 1, 0));
  }
  const VideoCodecH264& h264 = db.send_codec().H264();
  ASSERT_EQ(h264.spsLen, sps.size());
  EXPECT_EQ(std::vector<uint8_t>(h264.spsData, h264.spsData + h264.spsLen), sps);
  EXPECT_EQ(std::vector<uint8_t>(h264.ppsData, h264.ppsData + h264.ppsLen), pps);
  // A copy of the stored settings owns its own bytes too.
  const VideoCodec copy = db.send_codec();
  EXPECT_NE(copy.H264().spsData, h264.spsData);
  EXPECT_EQ(std::vector<uint8_t>(copy.H264().spsData, copy.H264().spsData + copy.H264().spsLen),
            sps);
}

}  // namespace
}  // namespace webrtc
