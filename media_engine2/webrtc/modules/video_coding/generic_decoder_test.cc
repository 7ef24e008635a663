// The generic decoder's bookkeeping between Decode and the decoded picture:
// frames without pictures, stale and reordered timestamps, content types,
// and the timing-frame report with an unknown sender clock.
#include "media_engine2/webrtc/modules/video_coding/generic_decoder.h"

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

struct Rendered {
  uint32_t rtp;
  int64_t timestamp_us;
  VideoRotation rotation;
  VideoContentType content_type;
  absl::optional<uint8_t> qp;
};

class RecordingReceiveCallback : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t> qp,
                        VideoContentType content_type) override {
    rendered.push_back(
        {frame.timestamp(), frame.timestamp_us(), frame.rotation(), content_type, qp});
    return 0;
  }
  void OnDecoderImplementationName(const char* name) override { names.push_back(name); }
  std::vector<Rendered> rendered;
  std::vector<std::string> names;
};

class TestFrame : public VCMEncodedFrame {
 public:
  TestFrame(uint32_t rtp, int64_t render_ms, FrameType type,
            VideoContentType content = VideoContentType::UNSPECIFIED) {
    rtp_timestamp = rtp;
    render_time_ms = render_ms;
    frame_type = type;
    content_type_ = content;
    rotation = kVideoRotation_90;
  }
};

VideoFrame Picture(uint32_t rtp, int64_t ntp_ms = 0) {
  VideoFrame frame(rtc::scoped_refptr<VideoFrameBuffer>(), rtp, 0, kVideoRotation_0);
  frame.set_ntp_time_ms(ntp_ms);
  return frame;
}

class GenericDecoderTest : public ::testing::Test {
 protected:
  GenericDecoderTest()
      : clock_(1000000000),
        timing_(&clock_),
        callback_(&timing_, &clock_),
        generic_(&decoder_, /*is_external=*/true) {
    callback_.SetUserReceiveCallback(&receiver_);
    EXPECT_EQ(generic_.RegisterDecodeCompleteCallback(&callback_), 0);
    EXPECT_EQ(decoder_.callback, &callback_);
  }

  int32_t Decode(const TestFrame& frame) {
    return generic_.Decode(frame, clock_.TimeInMilliseconds());
  }

  SimulatedClock clock_;
  VCMTiming timing_;
  VCMDecodedFrameCallback callback_;
  RecordingReceiveCallback receiver_;
  FakeVideoDecoder decoder_{"fake_decoder"};
  VCMGenericDecoder generic_;
};

TEST_F(GenericDecoderTest, PicturesAreMatchedToTheirFrames) {
  RtcLogLines log;
  // A decoder answering 1 produced no picture: nothing is left behind.
  decoder_.setDecodeResult(1);
  EXPECT_EQ(Decode(TestFrame(500, 5, kVideoFrameKey)), 1);
  VideoFrame late = Picture(500);
  callback_.Decoded(late);
  EXPECT_TRUE(receiver_.rendered.empty());
  EXPECT_EQ(log.count("Too many frames backed up in the decoder, dropping this one."), 1);

  // A failure removes its bookkeeping too, with a warning.
  decoder_.setDecodeResult(-1);
  EXPECT_EQ(Decode(TestFrame(600, 6, kVideoFrameKey)), -1);
  EXPECT_TRUE(log.contains("Failed to decode frame with timestamp 600, error code: -1"));
  EXPECT_EQ(callback_.Pop(600), nullptr);

  decoder_.setDecodeResult(0);
  EXPECT_EQ(Decode(TestFrame(1000, 10, kVideoFrameKey, VideoContentType::SCREENSHARE)), 0);
  EXPECT_EQ(Decode(TestFrame(2000, 20, kVideoFrameDelta)), 0);
  EXPECT_EQ(Decode(TestFrame(3000, 30, kVideoFrameDelta)), 0);
  EXPECT_EQ(receiver_.names.size(), 5u);
  EXPECT_EQ(receiver_.names.back(), "fake_decoder");

  // The picture of 2000 drops the older 1000.
  VideoFrame second = Picture(2000);
  callback_.Decoded(second, 7);
  ASSERT_EQ(receiver_.rendered.size(), 1u);
  EXPECT_EQ(receiver_.rendered[0].rtp, 2000u);
  EXPECT_EQ(receiver_.rendered[0].timestamp_us, 20000);
  EXPECT_EQ(receiver_.rendered[0].rotation, kVideoRotation_90);
  // A delta frame renders with the content type of its key frame.
  EXPECT_EQ(receiver_.rendered[0].content_type, VideoContentType::SCREENSHARE);

  // Older than every stored entry: dropped, and 3000 stays.
  VideoFrame stale = Picture(1000);
  callback_.Decoded(stale);
  EXPECT_EQ(receiver_.rendered.size(), 1u);
  VideoFrame third = Picture(3000);
  callback_.OnDecodedFrame(third, absl::nullopt, 33);
  ASSERT_EQ(receiver_.rendered.size(), 2u);
  EXPECT_EQ(receiver_.rendered[1].rtp, 3000u);
  EXPECT_EQ(receiver_.rendered[1].qp, absl::optional<uint8_t>(33));
}

TEST_F(GenericDecoderTest, OnlyTheLastTenFramesAreRemembered) {
  for (uint32_t i = 0; i < 11; ++i) {
    EXPECT_EQ(Decode(TestFrame(90 * (i + 1), i, kVideoFrameDelta)), 0);
  }
  VideoFrame first = Picture(90);
  callback_.Decoded(first);
  EXPECT_TRUE(receiver_.rendered.empty());
  for (uint32_t i = 2; i <= 11; ++i) {
    VideoFrame picture = Picture(90 * i);
    callback_.Decoded(picture);
  }
  EXPECT_EQ(receiver_.rendered.size(), 9u);  // the ring holds 9 of the 11
}

TEST_F(GenericDecoderTest, TimingFrameWithUnknownSenderClockIsNegative) {
  TestFrame frame(9000, 50, kVideoFrameKey);
  frame.timing_flags = 1;
  const int64_t ntp_offset = clock_.CurrentNtpInMilliseconds() - clock_.TimeInMilliseconds();
  // Sender times in the receiver's NTP scale, in order.
  frame.encode_start_ms = ntp_offset + 100;
  frame.encode_finish_ms = ntp_offset + 110;
  frame.packetization_finish_ms = ntp_offset + 111;
  frame.pacer_exit_ms = ntp_offset + 115;
  frame.network_timestamp_ms = ntp_offset + 120;
  frame.network2_timestamp_ms = ntp_offset + 125;
  frame.receive_start_ms = 700;
  frame.receive_finish_ms = 710;
  ASSERT_EQ(Decode(frame), 0);
  clock_.AdvanceTimeMilliseconds(5);
  VideoFrame picture = Picture(9000, /*ntp_ms=*/-1);
  callback_.Decoded(picture);
  const absl::optional<TimingFrameInfo> info = timing_.GetTimingFrameInfo();
  ASSERT_TRUE(info);
  const std::vector<int64_t> sender = {info->capture_time_ms,      info->encode_start_ms,
                                       info->encode_finish_ms,     info->packetization_finish_ms,
                                       info->pacer_exit_ms,        info->network_timestamp_ms,
                                       info->network2_timestamp_ms};
  for (size_t i = 0; i < sender.size(); ++i) {
    EXPECT_LT(sender[i], 0) << i;
    if (i >= 1) {
      EXPECT_GT(sender[i], sender[i - 1]) << i;
    }
  }
  EXPECT_EQ(info->network2_timestamp_ms, -1);
  EXPECT_EQ(info->encode_finish_ms - info->encode_start_ms, 10);
  EXPECT_EQ(info->receive_start_ms, 700);
  EXPECT_EQ(info->decode_finish_ms - info->decode_start_ms, 5);
  EXPECT_EQ(info->render_time_ms, 50);
  EXPECT_EQ(info->flags, 1);
}

TEST(VCMTimestampMapTest, PopFollowsRtpOrderAcrossTheWrap) {
  VCMFrameInformation a, b, c;
  VCMTimestampMap map(4);
  map.Add(0xFFFFFF00u, &a);
  map.Add(0x00000010u, &b);  // newer across the wrap
  map.Add(0x00000020u, &c);
  // Older than the oldest stored: nothing found, nothing dropped.
  EXPECT_EQ(map.Pop(0xFFFFFE00u), nullptr);
  EXPECT_EQ(map.Pop(0x00000010u), &b);  // drops a on the way
  EXPECT_EQ(map.Pop(0xFFFFFF00u), nullptr);
  EXPECT_EQ(map.Pop(0x00000020u), &c);
  EXPECT_TRUE(map.IsEmpty());
  // A full ring drops its oldest entry.
  VCMFrameInformation d;
  map.Add(1, &a);
  map.Add(2, &b);
  map.Add(3, &c);
  map.Add(4, &d);
  EXPECT_EQ(map.Pop(1), nullptr);
  EXPECT_EQ(map.Pop(2), &b);
}

}  // namespace
}  // namespace webrtc
