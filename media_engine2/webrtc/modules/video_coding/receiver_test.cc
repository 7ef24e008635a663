// The NACK configuration held by the jitter buffer and the receiver: the
// retransmission rules, the empty NACK list, and the shutdown wake-up.
#include "media_engine2/webrtc/modules/video_coding/receiver.h"

#include <thread>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

TEST(JitterBufferTest, NackModeAndRtt) {
  SimulatedClock clock(1000000);
  rtc::Event event(false, false);
  VCMJitterBuffer jb(&clock, &event);
  EXPECT_FALSE(jb.Running());
  jb.Start();
  EXPECT_EQ(jb.rtt_ms(), 200);
  EXPECT_FALSE(jb.WaitForRetransmissions());  // NACK off by default

  // A high threshold right after start: the default RTT gives way to 0, so
  // NACK is used until a real RTT arrives.
  jb.SetNackMode(kNack, -1, 500);
  EXPECT_EQ(jb.rtt_ms(), 0);
  EXPECT_TRUE(jb.WaitForRetransmissions());
  jb.UpdateRtt(600);
  EXPECT_FALSE(jb.WaitForRetransmissions());
  jb.UpdateRtt(100);
  EXPECT_TRUE(jb.WaitForRetransmissions());

  jb.SetNackSettings(250, 450, 1000);
  jb.SetDecodeErrorMode(kWithErrors);
  bool key_frame = true;
  EXPECT_TRUE(jb.GetNackList(&key_frame).empty());
  EXPECT_FALSE(key_frame);

  // Settings survive stop, start and flush; the RTT returns to 200.
  jb.Stop();
  EXPECT_TRUE(event.Wait(0));  // stopping sets the frame event
  jb.Start();
  jb.Flush();
  EXPECT_TRUE(jb.Running());
  EXPECT_EQ(jb.rtt_ms(), 200);
  EXPECT_EQ(jb.nack_mode(), kNack);
  EXPECT_EQ(jb.max_nack_list_size(), 250u);
  EXPECT_EQ(jb.max_packet_age_to_nack(), 450);
  EXPECT_EQ(jb.max_incomplete_time_ms(), 1000);
  EXPECT_EQ(jb.decode_error_mode(), kWithErrors);

  jb.SetNackMode(kNoNack, -1, -1);
  key_frame = true;
  EXPECT_TRUE(jb.GetNackList(&key_frame).empty());
  EXPECT_FALSE(key_frame);
}

TEST(ReceiverTest, ShutdownWakesTheDecodingThread) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VCMReceiver receiver(&timing, &clock);
  EXPECT_TRUE(receiver.jitter_buffer().Running());
  receiver.SetNackMode(kNack, 20, 400);
  EXPECT_EQ(receiver.NackMode(), kNack);
  receiver.UpdateRtt(50);
  EXPECT_TRUE(receiver.jitter_buffer().WaitForRetransmissions());
  bool key_frame = true;
  EXPECT_TRUE(receiver.NackList(&key_frame).empty());
  EXPECT_FALSE(key_frame);

  bool woken = false;
  std::thread decoder([&] { woken = receiver.WaitForShutdown(60000); });
  receiver.TriggerDecoderShutdown();
  decoder.join();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(receiver.jitter_buffer().Running());
  // A reset starts the stopped buffer again.
  receiver.Reset();
  EXPECT_TRUE(receiver.jitter_buffer().Running());
}

}  // namespace
}  // namespace webrtc
