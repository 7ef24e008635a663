#include "media_engine2/webrtc/video/video_receive_stream_impl.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/video/video_receive_stream_test_support.h"

namespace webrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 0x4321;
constexpr int kGenericPt = 100;
constexpr int kWaitMs = 10000;

class VideoReceiveStreamTest : public ::testing::Test {
 protected:
  VideoReceiveStream::Config MakeConfig() {
    VideoReceiveStream::Config config(&transport_);
    config.rtp.remote_ssrc = kRemoteSsrc;
    config.rtp.local_ssrc = 0x1234;
    config.renderer = &renderer_;
    config.disable_prerenderer_smoothing = true;
    VideoReceiveStream::Decoder decoder;
    decoder.decoder = &decoder_;
    decoder.payload_type = kGenericPt;
    decoder.payload_name = "Generic";
    config.decoders.push_back(decoder);
    return config;
  }

  // One frame of one packet per call, 30 frames per second: a key frame
  // first, then delta frames that each build on the one before (so that the
  // frame buffer never passes a late one over for a newer one).
  void DeliverFrame(internal::VideoReceiveStream* stream) {
    RtpPacketReceived packet;
    packet.SetPayloadType(kGenericPt);
    packet.SetSequenceNumber(seq_num_++);
    packet.SetTimestamp(timestamp_);
    timestamp_ += 3000;
    packet.SetSsrc(kRemoteSsrc);
    packet.SetMarker(true);
    uint8_t* payload = packet.AllocatePayload(8);
    payload[0] = first_frame_ ? 0x03 : 0x02;  // first packet; key bit on the first frame
    first_frame_ = false;
    for (int i = 1; i < 8; ++i) payload[i] = static_cast<uint8_t>(i);
    stream->rtp_video_stream_receiver()->OnRtpPacket(packet);
  }

  test::RtcpRecorder transport_;
  test::CountingRenderer renderer_;
  test::FakeDecoder decoder_;
  uint16_t seq_num_ = 100;
  uint32_t timestamp_ = 90000;
  bool first_frame_ = true;
};

TEST_F(VideoReceiveStreamTest, DecodesAndRendersFramesInOrder) {
  internal::VideoReceiveStream stream(nullptr, 1, nullptr, MakeConfig(), nullptr, nullptr);
  stream.Start();
  stream.Start();  // a second start changes nothing
  renderer_.set_target(10);
  for (int i = 0; i < 10; ++i) DeliverFrame(&stream);
  ASSERT_TRUE(renderer_.WaitForTarget(kWaitMs));
  stream.Stop();
  const std::vector<uint32_t> timestamps = renderer_.timestamps();
  ASSERT_EQ(timestamps.size(), 10u);
  for (size_t i = 1; i < timestamps.size(); ++i)
    EXPECT_EQ(timestamps[i] - timestamps[i - 1], 3000u);
  const VideoReceiveStream::Stats stats = stream.GetStats();
  EXPECT_EQ(stats.frames_decoded, 10u);
  EXPECT_EQ(stats.frames_rendered, 10u);
}

TEST_F(VideoReceiveStreamTest, DecodeAskingForKeyFrameCountsAsDecodedAndSendsPli) {
  decoder_.ScriptResult(internal::VideoReceiveStream::kDecodeOkRequestKeyFrame);
  internal::VideoReceiveStream stream(nullptr, 1, nullptr, MakeConfig(), nullptr, nullptr);
  stream.Start();
  renderer_.set_target(2);
  DeliverFrame(&stream);
  DeliverFrame(&stream);
  ASSERT_TRUE(renderer_.WaitForTarget(kWaitMs));
  stream.Stop();
  EXPECT_EQ(renderer_.count(), 2);
  EXPECT_GE(transport_.plis(), 1);
}

// After a restart nothing of the old path is asked for or shown: the first
// packet after a gap of seconds NACKs nothing and, not being a key frame,
// asks the sender for one; the picture goes on from that key frame.
TEST_F(VideoReceiveStreamTest, ARestartGoesOnFromTheNextKeyFrameWithoutNackingTheGap) {
  VideoReceiveStream::Config config = MakeConfig();
  config.rtp.nack.rtp_history_ms = 1000;
  // A render delay of its own, which the restart keeps.
  config.render_delay_ms = 25;
  // The renderer's own event stays set once reached: each wait here has
  // its own.
  std::mutex mutex;
  std::condition_variable rendered;
  size_t count = 0;
  renderer_.set_inspector([&](const VideoFrame&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    rendered.notify_all();
  });
  auto wait_for_rendered = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return rendered.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return count >= n; });
  };
  internal::VideoReceiveStream stream(nullptr, 1, nullptr, config, nullptr, nullptr);
  stream.Start();
  for (int i = 0; i < 3; ++i) DeliverFrame(&stream);
  ASSERT_TRUE(wait_for_rendered(3));
  const int plis = transport_.plis();
  stream.RestartFromKeyFrame();
  // Four seconds later, through another relay: a delta frame first.
  seq_num_ += 600;
  timestamp_ += 4 * 90000;
  const uint32_t delta_timestamp = timestamp_;
  DeliverFrame(&stream);
  EXPECT_EQ(transport_.plis(), plis + 1);
  first_frame_ = true;
  const uint32_t key_timestamp = timestamp_;
  DeliverFrame(&stream);
  DeliverFrame(&stream);
  ASSERT_TRUE(wait_for_rendered(5));
  stream.Stop();
  renderer_.set_inspector(nullptr);
  const std::vector<uint32_t> timestamps = renderer_.timestamps();
  ASSERT_EQ(timestamps.size(), 5u);
  EXPECT_EQ(timestamps[3], key_timestamp);
  EXPECT_EQ(std::count(timestamps.begin(), timestamps.end(), delta_timestamp), 0);
  EXPECT_TRUE(transport_.TakeNacked().empty());
  EXPECT_EQ(stream.GetStats().render_delay_ms, 25);
}

TEST_F(VideoReceiveStreamTest, WithoutRendererNothingIsRendered) {
  VideoReceiveStream::Config config = MakeConfig();
  config.renderer = nullptr;
  internal::VideoReceiveStream stream(nullptr, 1, nullptr, config, nullptr, nullptr);
  stream.Start();
  for (int i = 0; i < 3; ++i) DeliverFrame(&stream);
  stream.Stop();
  EXPECT_EQ(renderer_.count(), 0);
}

TEST_F(VideoReceiveStreamTest, StopBeforeStartAndRestart) {
  internal::VideoReceiveStream stream(nullptr, 1, nullptr, MakeConfig(), nullptr, nullptr);
  stream.Stop();                                 // leaves the decode thread alone
  EXPECT_FALSE(stream.DeliverRtcp(nullptr, 0));  // not receiving
  stream.Start();
  renderer_.set_target(1);
  DeliverFrame(&stream);
  ASSERT_TRUE(renderer_.WaitForTarget(kWaitMs));
  stream.Stop();
}

TEST_F(VideoReceiveStreamTest, DestroyedWhileDecodingLeavesNothingBehind) {
  // Frames are still queued and being decoded when the stream goes; the
  // sanitizers catch anything the decode thread touches afterwards.
  for (int round = 0; round < 5; ++round) {
    auto stream = std::make_unique<internal::VideoReceiveStream>(nullptr, 1, nullptr, MakeConfig(),
                                                                 nullptr, nullptr);
    stream->Start();
    first_frame_ = true;
    for (int i = 0; i < 20; ++i) DeliverFrame(stream.get());
    stream.reset();
  }
  SUCCEED();
}

TEST_F(VideoReceiveStreamTest, DuplicatePayloadTypesAreFatal) {
  VideoReceiveStream::Config config = MakeConfig();
  config.decoders.push_back(config.decoders.front());
  EXPECT_DEATH(internal::VideoReceiveStream(nullptr, 1, nullptr, config, nullptr, nullptr),
               "Duplicate payload type");
}

TEST_F(VideoReceiveStreamTest, SyncSourceFaceOfTheStream) {
  internal::VideoReceiveStream stream(nullptr, 1, nullptr, MakeConfig(), nullptr, nullptr);
  EXPECT_EQ(stream.GetSyncId(), static_cast<int>(kRemoteSsrc));
  EXPECT_EQ(stream.GetRemoteSsrc(), kRemoteSsrc);
  EXPECT_EQ(stream.PlayoutRtpTimestamp(), 0u);
  // No sender report yet.
  EXPECT_FALSE(stream.ReadSyncInfo());
}

TEST(DecoderVideoCodecTest, CarriesTheCodecsOwnSettings) {
  const auto make = [](const char* name, std::map<std::string, std::string> params = {}) {
    VideoReceiveStream::Decoder decoder;
    decoder.payload_type = 107;
    decoder.payload_name = name;
    decoder.codec_params = std::move(params);
    return internal::CreateDecoderVideoCodec(decoder);
  };
  const VideoCodec vp8 = make("VP8");
  EXPECT_EQ(vp8.codecType, kVideoCodecVP8);
  EXPECT_EQ(vp8.VP8().keyFrameInterval, DefaultVp8Settings().keyFrameInterval);
  EXPECT_EQ(vp8.VP8().denoisingOn, DefaultVp8Settings().denoisingOn);
  const VideoCodec vp9 = make("VP9");
  EXPECT_EQ(vp9.VP9().numberOfSpatialLayers, DefaultVp9Settings().numberOfSpatialLayers);
  const VideoCodec h265 = make("H265");
  EXPECT_EQ(h265.H265().keyFrameInterval, DefaultH265Settings().keyFrameInterval);
  // The H.264 profile comes from profile-level-id (constrained baseline
  // without one).
  const VideoCodec high = make("H264", {{"profile-level-id", "64001f"}});
  EXPECT_EQ(high.H264().profile, kProfileHigh);
  EXPECT_EQ(high.H264().keyFrameInterval, DefaultH264Settings().keyFrameInterval);
  const VideoCodec baseline = make("H264", {{"profile-level-id", "42e01f"}});
  EXPECT_EQ(baseline.H264().profile, kProfileConstrainedBaseline);
  const VideoCodec plain = make("H264");
  EXPECT_EQ(plain.H264().profile, kProfileConstrainedBaseline);
  // Multiplex decodes with the VP9 settings under its own type.
  const VideoCodec multiplex = make("Multiplex");
  EXPECT_EQ(multiplex.codecType, kVideoCodecMultiplex);
  EXPECT_EQ(multiplex.VP9().numberOfSpatialLayers, DefaultVp9Settings().numberOfSpatialLayers);
  for (const VideoCodec& codec : {vp8, high, multiplex}) {
    EXPECT_EQ(codec.plType, 107);
    EXPECT_EQ(codec.width, 320);
    EXPECT_EQ(codec.height, 180);
    EXPECT_EQ(codec.startBitrate, 300u);
    EXPECT_EQ(codec.maxBitrate, 300u);
  }
}

}  // namespace
}  // namespace webrtc
