// The video receiver facade over recording decoders and callbacks:
// protection modes, missing decoders, the pre-decode QP, and the periodic
// work on a simulated clock.
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeVideoDecoder;
using qovix::testing::RecordingEncodedCallback;

class RecordingStats : public ReceiveStatisticsCallback {
 public:
  void OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) override {
    rates.emplace_back(bitrate_bps, framerate);
  }
  void OnFrameComplete(bool, size_t, VideoContentType) override {}
  void OnDiscardedPackets(int) override {}
  void OnFrameCounts(const FrameCounts&) override {}
  void OnFrameBufferTimings(int, int, int, int, int, int, int, int) override {}
  void OnTimingFrameInfo(const TimingFrameInfo&) override {}
  std::vector<std::pair<uint32_t, uint32_t>> rates;
};

class RecordingNack : public VCMPacketRequestCallback {
 public:
  int32_t ResendPackets(const uint16_t*, uint16_t length) override {
    calls.push_back(length);
    return 0;
  }
  std::vector<uint16_t> calls;
};

struct ProtectionCase {
  VCMVideoProtection protection;
  VCMNackMode nack;
  int64_t high_threshold_rtt;  // an RTT at which NACK stops being worth it
  VCMDecodeErrorMode error_mode;
};

TEST(VideoReceiverTest, ProtectionModes) {
  const std::vector<ProtectionCase> cases = {
      {kProtectionNone, kNoNack, 0, kWithErrors},
      {kProtectionNack, kNack, -1, kNoErrors},
      {kProtectionFEC, kNoNack, 0, kWithErrors},
      {kProtectionNackFEC, kNack, 500, kNoErrors},
  };
  for (const ProtectionCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.protection));
    SimulatedClock clock(1000000);
    VCMTiming timing(&clock);
    VideoReceiver receiver(&clock, &timing);
    EXPECT_EQ(receiver.SetVideoProtection(c.protection, true), 0);
    const VCMJitterBuffer& jb = receiver.receiver().jitter_buffer();
    EXPECT_EQ(jb.nack_mode(), c.nack);
    EXPECT_EQ(jb.decode_error_mode(), c.error_mode);
    if (c.nack == kNack) {
      receiver.SetReceiveChannelParameters(499);
      EXPECT_TRUE(jb.WaitForRetransmissions());
      receiver.SetReceiveChannelParameters(500);
      EXPECT_EQ(jb.WaitForRetransmissions(), c.high_threshold_rtt == -1);
    }
  }
}

TEST(VideoReceiverTest, DecodesThroughTheRegisteredDecoder) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RecordingEncodedCallback pre_decode;
  receiver.RegisterPreDecodeImageCallback(&pre_decode);
  FakeVideoDecoder decoder("h264");

  VCMEncodedFrame frame;
  frame.payload_type = 107;
  frame.AdoptBuffer(new uint8_t[4]{0, 0, 0, 1}, 4, 4);
  frame.codec_specific.codecType = kVideoCodecH264;
  EXPECT_EQ(receiver.Decode(frame), VCM_NO_CODEC_REGISTERED);
  ASSERT_EQ(pre_decode.frames.size(), 1u);
  EXPECT_EQ(pre_decode.frames[0].image.qp_, -1);  // no QP for H.264

  VideoCodec codec;
  codec.plType = 107;
  codec.codecType = kVideoCodecH264;
  EXPECT_EQ(receiver.RegisterReceiveCodec(nullptr, 1, false), VCM_PARAMETER_ERROR);
  EXPECT_EQ(receiver.RegisterReceiveCodec(&codec, 1, false), VCM_OK);
  EXPECT_EQ(receiver.RegisterExternalDecoder(&decoder, 107), VCM_OK);
  EXPECT_EQ(receiver.Decode(frame), VCM_OK);
  EXPECT_EQ(decoder.decode_calls, 1);
  decoder.setDecodeResult(-1);
  EXPECT_EQ(receiver.Decode(frame), -1);  // the decoder's error comes back

  EXPECT_EQ(receiver.RegisterExternalDecoder(nullptr, 107), VCM_OK);
  // A second deregistration fails with an error instead of aborting.
  EXPECT_EQ(receiver.RegisterExternalDecoder(nullptr, 107), VCM_GENERAL_ERROR);
  EXPECT_EQ(receiver.Decode(frame), VCM_NO_CODEC_REGISTERED);
}

TEST(VideoReceiverTest, PeriodicWorkReportsRatesOnceASecond) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VideoReceiver receiver(&clock, &timing);
  RecordingStats stats;
  RecordingNack nack;
  receiver.RegisterReceiveStatisticsCallback(&stats);
  receiver.SetNackSettings(250, 450, 0);
  receiver.RegisterPacketRequestCallback(&nack);

  // NACK off: only the statistics (1000 ms) and key-frame (500 ms) timers.
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 500);
  receiver.SetVideoProtection(kProtectionNack, true);
  EXPECT_EQ(receiver.TimeUntilNextProcess(), 10);

  for (int i = 0; i < 300; ++i) {  // 3 s in 10 ms steps
    clock.AdvanceTimeMilliseconds(10);
    if (receiver.TimeUntilNextProcess() == 0) receiver.Process();
  }
  EXPECT_EQ(stats.rates.size(), 3u);
  for (const auto& rate : stats.rates) EXPECT_EQ(rate, (std::pair<uint32_t, uint32_t>(0, 0)));
  // Nothing is ever missing: no NACK goes out.
  EXPECT_TRUE(nack.calls.empty());

  receiver.SetMinimumPlayoutDelay(150);
  EXPECT_GE(receiver.Delay(), 150);
}

}  // namespace
}  // namespace webrtc
