#include "media_engine2/webrtc/audio/timed_transport.h"

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

TEST(TimeIntervalTest, GrowsToTakeInEveryTime) {
  TimeInterval interval;
  EXPECT_TRUE(interval.Empty());
  EXPECT_EQ(interval.Length(), 0);
  interval.Extend(500);
  EXPECT_FALSE(interval.Empty());
  EXPECT_EQ(interval.Length(), 0);
  interval.Extend(800);
  interval.Extend(200);  // earlier times move the start back
  interval.Extend(600);
  EXPECT_EQ(*interval.first_ms(), 200);
  EXPECT_EQ(*interval.last_ms(), 800);

  TimeInterval call;
  call.Extend(TimeInterval());  // an empty one adds nothing
  EXPECT_TRUE(call.Empty());
  call.Extend(1000);
  call.Extend(interval);
  EXPECT_EQ(*call.first_ms(), 200);
  EXPECT_EQ(*call.last_ms(), 1000);
  EXPECT_EQ(call.Length(), 800);
}

class CountingTransport : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend&, const PacketOptions&) override {
    ++rtp;
    return accept;
  }
  bool SendRtcp(const uint8_t*, size_t) override {
    ++rtcp;
    return accept;
  }
  int rtp = 0;
  int rtcp = 0;
  bool accept = true;
};

TEST(TimedTransportTest, OnlyRtpPacketsCountAsActivity) {
  SimulatedClock clock(1000000);  // 1000 ms
  CountingTransport inner;
  TimeInterval lifetime;
  rtc::Mutex lock;
  TimedTransport timed(&inner, &lifetime, &lock, &clock);
  const uint8_t rtcp[8] = {0x80, 200, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(timed.SendRtcp(rtcp, sizeof(rtcp)));
  EXPECT_TRUE(lifetime.Empty());

  const RtpHeaderExtensionMap extensions;
  RtpPacketToSend packet(extensions);
  PacketOptions options;
  EXPECT_TRUE(timed.SendRtp(packet, options));
  clock.AdvanceTimeMilliseconds(2500);
  inner.accept = false;  // the answer is the wrapped transport's
  EXPECT_FALSE(timed.SendRtp(packet, options));
  clock.AdvanceTimeMilliseconds(100);
  EXPECT_FALSE(timed.SendRtcp(rtcp, sizeof(rtcp)));
  EXPECT_EQ(inner.rtp, 2);
  EXPECT_EQ(inner.rtcp, 2);
  EXPECT_EQ(*lifetime.first_ms(), 1000);
  EXPECT_EQ(*lifetime.last_ms(), 3500);
}

}  // namespace
}  // namespace webrtc
