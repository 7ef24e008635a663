// The video sender facade over recording encoders: resolution checks that
// leave the frame types alone, key-frame requests arriving during an encode,
// zero target bitrate, and the error codes.
#include "media_engine2/webrtc/modules/video_coding/video_sender.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"
#include "testing/video_codec_fakes/recording_callbacks.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoEncoder;
using qovix::testing::RecordingAllocationObserver;
using qovix::testing::RecordingEncodedCallback;
using qovix::testing::RtcLogLines;

VideoFrame Frame(int w, int h, uint32_t rtp) {
  return VideoFrame(I420Buffer::Create(w, h), rtp, rtp / 90, kVideoRotation_0);
}

VideoCodec Codec(uint16_t w, uint16_t h) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = w;
  codec.height = h;
  codec.startBitrate = 300;
  codec.maxBitrate = 1000;
  codec.maxFramerate = 30;
  return codec;
}

// Asks the sender for a key frame from inside its first Encode.
class RequestingEncoder : public FakeVideoEncoder {
 public:
  RequestingEncoder() : FakeVideoEncoder(Options{}) {}
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<FrameType>* types) override {
    if (sender != nullptr && log()->encode_calls == 1) sender->IntraFrameRequest(0);
    return FakeVideoEncoder::Encode(frame, info, types);
  }
  VideoSender* sender = nullptr;
};

// Splits the target evenly over two temporal layers.
class TwoLayerAllocator : public VideoBitrateAllocator {
 public:
  VideoBitrateAllocation GetAllocation(uint32_t total_bitrate_bps, uint32_t) override {
    VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, total_bitrate_bps / 2);
    allocation.SetLayerBitrate(0, 1, total_bitrate_bps - total_bitrate_bps / 2);
    return allocation;
  }
};

// Counts, inside Encode, the sink's notices seen so far.
class NoticeCheckingEncoder : public FakeVideoEncoder {
 public:
  explicit NoticeCheckingEncoder(const RecordingEncodedCallback* sink)
      : FakeVideoEncoder(Options{}), sink_(sink) {}
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<FrameType>* types) override {
    notices_at_encode.push_back(sink_->frames_to_encoder);
    return FakeVideoEncoder::Encode(frame, info, types);
  }
  std::vector<int> notices_at_encode;

 private:
  const RecordingEncodedCallback* const sink_;
};

class VideoSenderTest : public ::testing::Test {
 protected:
  VideoSenderTest() : clock_(1000000), sender_(&clock_, &sink_) {
    sender_.EnableFrameDropper(false);
  }
  int32_t Add(int w, int h) {
    clock_.AdvanceTimeMilliseconds(33);
    rtp_ += 3000;
    return sender_.AddVideoFrame(Frame(w, h, rtp_), nullptr);
  }

  SimulatedClock clock_;
  RecordingEncodedCallback sink_;
  VideoSender sender_;
  uint32_t rtp_ = 90000;
};

TEST_F(VideoSenderTest, ErrorCodes) {
  EXPECT_EQ(Add(64, 48), VCM_UNINITIALIZED);
  EXPECT_EQ(sender_.RegisterSendCodec(nullptr, 1, 1200), VCM_PARAMETER_ERROR);
  const VideoCodec codec = Codec(64, 48);
  EXPECT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_CODEC_ERROR);  // no encoder

  FakeVideoEncoder::Options failing;
  failing.init_result = -1;
  FakeVideoEncoder encoder(failing);
  EXPECT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  FakeVideoEncoder other(FakeVideoEncoder::Options{});
  EXPECT_EQ(sender_.RegisterExternalEncoder(&other, false), VCM_GENERAL_ERROR);
  EXPECT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_CODEC_ERROR);
  EXPECT_EQ(Add(64, 48), VCM_UNINITIALIZED);

  encoder.options().encode_result = -1;
  encoder.options().init_result = 0;
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  RtcLogLines log;
  EXPECT_EQ(Add(64, 48), -1);
  EXPECT_TRUE(log.contains("Failed to encode frame. Error code: -1", rtc::LS_ERROR));
  EXPECT_EQ(sender_.IntraFrameRequest(1), -1);  // one stream only

  EXPECT_EQ(sender_.RegisterExternalEncoder(nullptr, false), VCM_OK);
  EXPECT_EQ(Add(64, 48), VCM_UNINITIALIZED);
}

TEST_F(VideoSenderTest, WrongResolutionLeavesFrameTypesAlone) {
  FakeVideoEncoder encoder(FakeVideoEncoder::Options{});
  ASSERT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  const VideoCodec codec = Codec(64, 48);
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  RtcLogLines log;
  EXPECT_EQ(Add(32, 32), VCM_PARAMETER_ERROR);
  EXPECT_TRUE(log.contains("Incoming frame doesn't match set resolution. Dropping."));
  EXPECT_EQ(encoder.log()->encode_calls, 0);
  // The first frame that fits is still the key frame a new codec needs.
  EXPECT_EQ(Add(64, 48), VCM_OK);
  EXPECT_EQ(Add(64, 48), VCM_OK);
  ASSERT_EQ(encoder.log()->frame_types.size(), 2u);
  EXPECT_EQ(encoder.log()->frame_types[0], std::vector<FrameType>{kVideoFrameKey});
  EXPECT_EQ(encoder.log()->frame_types[1], std::vector<FrameType>{kVideoFrameDelta});
  sender_.RegisterExternalEncoder(nullptr, false);  // before the encoder goes
}

TEST_F(VideoSenderTest, KeyFrameRequestDuringAnEncodeIsKept) {
  RequestingEncoder encoder;
  encoder.sender = &sender_;
  ASSERT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  const VideoCodec codec = Codec(64, 48);
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  ASSERT_EQ(Add(64, 48), VCM_OK);  // key (new codec)
  ASSERT_EQ(Add(64, 48), VCM_OK);  // delta; a key request arrives inside
  ASSERT_EQ(Add(64, 48), VCM_OK);  // key
  ASSERT_EQ(Add(64, 48), VCM_OK);  // delta
  const std::vector<std::vector<FrameType>> expected = {
      {kVideoFrameKey}, {kVideoFrameDelta}, {kVideoFrameKey}, {kVideoFrameDelta}};
  EXPECT_EQ(encoder.log()->frame_types, expected);
  sender_.RegisterExternalEncoder(nullptr, false);
}

TEST_F(VideoSenderTest, ZeroTargetBitrateGivesTheEncoderNoRates) {
  FakeVideoEncoder encoder(FakeVideoEncoder::Options{});
  ASSERT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  const VideoCodec codec = Codec(64, 48);
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  EXPECT_EQ(sender_.SetChannelParameters(0, 0, 50, nullptr, nullptr), VCM_OK);
  ASSERT_EQ(Add(64, 48), VCM_OK);
  EXPECT_TRUE(encoder.log()->allocations.empty());

  // A target over the codec's maximum is clamped to it.
  EXPECT_EQ(sender_.SetChannelParameters(5000000, 10, 50, nullptr, nullptr), VCM_OK);
  ASSERT_EQ(Add(64, 48), VCM_OK);
  ASSERT_EQ(encoder.log()->allocations.size(), 1u);
  EXPECT_EQ(encoder.log()->allocations[0].Sum(), 1000000u);
  EXPECT_EQ(encoder.log()->framerates[0], 30u);
  ASSERT_EQ(encoder.log()->channel_parameters.size(), 1u);
  EXPECT_EQ(encoder.log()->channel_parameters[0].first, 10u);
  sender_.RegisterExternalEncoder(nullptr, false);
}

TEST_F(VideoSenderTest, AllocationObserverAndChannelUpdate) {
  FakeVideoEncoder encoder(FakeVideoEncoder::Options{});
  ASSERT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  const VideoCodec codec = Codec(64, 48);
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  RecordingAllocationObserver observer;
  TwoLayerAllocator two_layers;

  // The observer hears allocations of a given allocator for a non-zero
  // target only.
  const struct {
    const char* name;
    uint32_t target_bps;
    VideoBitrateAllocator* allocator;
    size_t observed;
  } steps[] = {
      {"default allocator", 500000, nullptr, 0},
      {"given allocator", 600000, &two_layers, 1},
      {"zero target", 0, &two_layers, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(sender_.SetChannelParameters(step.target_bps, 0, 50, step.allocator, &observer),
              VCM_OK);
    EXPECT_EQ(observer.allocations.size(), step.observed);
  }
  EXPECT_EQ(observer.allocations[0].LayerBitrate(0, 1), 300000u);

  // Re-allocating a zero target tells nobody.
  sender_.UpdateChannelParameters(&two_layers, &observer);
  EXPECT_EQ(observer.allocations.size(), 1u);

  // A default allocation re-made by the two-layer allocator reaches the
  // observer and, with the next frame, the encoder.
  sender_.SetChannelParameters(700000, 0, 50, nullptr, nullptr);
  ASSERT_EQ(Add(64, 48), VCM_OK);
  ASSERT_EQ(encoder.log()->allocations.size(), 1u);
  EXPECT_EQ(encoder.log()->allocations[0].LayerBitrate(0, 1), 0u);
  sender_.UpdateChannelParameters(&two_layers, &observer);
  ASSERT_EQ(observer.allocations.size(), 2u);
  EXPECT_EQ(observer.allocations[1].LayerBitrate(0, 0), 350000u);
  EXPECT_EQ(observer.allocations[1].LayerBitrate(0, 1), 350000u);
  ASSERT_EQ(Add(64, 48), VCM_OK);
  ASSERT_EQ(encoder.log()->allocations.size(), 2u);
  EXPECT_EQ(encoder.log()->allocations[1].LayerBitrate(0, 1), 350000u);
  sender_.RegisterExternalEncoder(nullptr, false);
}

TEST_F(VideoSenderTest, ReferenceFeedbackReachesTheCurrentEncoder) {
  ReferenceHints feedback;
  feedback.good_frame_ids = {4, 7};
  feedback.reference_hint = 7;
  FakeVideoEncoder encoder(FakeVideoEncoder::Options{});
  ASSERT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  sender_.SetReferenceFeedback(feedback);  // no send codec yet: no encoder
  EXPECT_EQ(encoder.log()->reference_hints, 0);

  const VideoCodec codec = Codec(64, 48);
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  sender_.SetReferenceFeedback(feedback);
  EXPECT_EQ(encoder.log()->reference_hints, 1);
  EXPECT_EQ(encoder.log()->last_reference_hints.good_frame_ids, feedback.good_frame_ids);
  EXPECT_EQ(encoder.log()->last_reference_hints.reference_hint, 7);

  sender_.RegisterExternalEncoder(nullptr, false);
  sender_.SetReferenceFeedback(feedback);
  EXPECT_EQ(encoder.log()->reference_hints, 1);
}

TEST_F(VideoSenderTest, OnlyFramesThatReachTheEncoderAreAnnounced) {
  NoticeCheckingEncoder encoder(&sink_);
  ASSERT_EQ(sender_.RegisterExternalEncoder(&encoder, false), VCM_OK);
  const VideoCodec codec = Codec(64, 48);
  ASSERT_EQ(sender_.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  EXPECT_EQ(Add(64, 48), VCM_OK);
  EXPECT_EQ(Add(32, 32), VCM_PARAMETER_ERROR);  // wrong size: not announced
  EXPECT_EQ(Add(64, 48), VCM_OK);
  EXPECT_EQ(sink_.frames_to_encoder, 2);
  // Each notice comes before its encode.
  EXPECT_EQ(encoder.notices_at_encode, (std::vector<int>{1, 2}));

  // A frame the media optimisation drops is reported dropped, not announced.
  VideoSender dropping(&clock_, &sink_);
  ASSERT_EQ(dropping.RegisterExternalEncoder(&encoder, false), VCM_OK);
  ASSERT_EQ(dropping.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  dropping.SetChannelParameters(1000, 0, 50, nullptr, nullptr);
  int dropped = 0;
  for (int i = 0; i < 30 && dropped == 0; ++i) {
    clock_.AdvanceTimeMilliseconds(33);
    rtp_ += 3000;
    const int announced = sink_.frames_to_encoder;
    const size_t drops = sink_.dropped.size();
    ASSERT_EQ(dropping.AddVideoFrame(Frame(64, 48, rtp_), nullptr), VCM_OK);
    if (sink_.dropped.size() > drops) {
      ++dropped;
      EXPECT_EQ(sink_.frames_to_encoder, announced);
      EXPECT_EQ(sink_.dropped.back(), VideoSender::kDroppedByMediaOptimizations);
    }
  }
  EXPECT_EQ(dropped, 1);
  dropping.RegisterExternalEncoder(nullptr, false);
  sender_.RegisterExternalEncoder(nullptr, false);
}

}  // namespace
}  // namespace webrtc
