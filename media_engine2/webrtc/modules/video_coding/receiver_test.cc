// The NACK configuration held by the jitter buffer and the receiver: the
// retransmission rules, the NACK list over the missing set, the stop-time
// histograms, and the shutdown wake-up.
#include "media_engine2/webrtc/modules/video_coding/receiver.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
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

TEST(JitterBufferTest, NackListWithoutFramesClearsTheMissingSet) {
  SimulatedClock clock(1000000);
  VCMJitterBuffer jb(&clock, nullptr);
  jb.Start();
  EXPECT_EQ(jb.free_frame_count(), VCMJitterBuffer::kMaxNumberOfFrames);

  // NACK off: answered before anything is looked at.
  for (uint16_t seq : {10, 11, 12}) jb.AddMissingSequenceNumberForTesting(seq);
  bool key_frame = true;
  EXPECT_TRUE(jb.GetNackList(&key_frame).empty());
  EXPECT_FALSE(key_frame);
  EXPECT_EQ(jb.missing_sequence_number_count(), 3u);
  // Turning NACK off (again) forgets what was missing.
  jb.SetNackMode(kNoNack, -1, -1);
  EXPECT_EQ(jb.missing_sequence_number_count(), 0u);

  // NACK on, nothing decoded and no frame held: no key frame to wait for, so
  // the missing numbers are dropped and nothing is requested.
  jb.SetNackMode(kNack, -1, -1);
  jb.SetNackSettings(2, 450, 100);
  for (uint16_t seq : {65534, 65535, 0, 1}) jb.AddMissingSequenceNumberForTesting(seq);
  key_frame = true;
  EXPECT_TRUE(jb.GetNackList(&key_frame).empty());
  EXPECT_FALSE(key_frame);
  EXPECT_EQ(jb.missing_sequence_number_count(), 0u);

  jb.AddMissingSequenceNumberForTesting(7);
  jb.Flush();
  EXPECT_EQ(jb.missing_sequence_number_count(), 0u);
  EXPECT_EQ(jb.free_frame_count(), VCMJitterBuffer::kMaxNumberOfFrames);
}

TEST(JitterBufferTest, DropMissingNumbersAcrossTheWrap) {
  const struct {
    std::vector<uint16_t> missing;
    uint16_t up_to;
    std::vector<uint16_t> left;  // in set order
  } cases[] = {
      {{65534, 65535, 0, 1}, 65535, {0, 1}},
      {{1, 0, 65535, 65534}, 0, {1}},
      {{10, 20, 30}, 20, {30}},
      {{10, 20, 30}, 5, {10, 20, 30}},
      {{10, 20, 30}, 30, {}},
      // Half the circle apart: the larger number is the newer one.
      {{0x8000}, 0, {0x8000}},
      {{0}, 0x8000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.up_to);
    SequenceNumberSet numbers(c.missing.begin(), c.missing.end());
    DropSequenceNumbersUpTo(c.up_to, &numbers);
    EXPECT_EQ(std::vector<uint16_t>(numbers.begin(), numbers.end()), c.left);
  }
  SequenceNumberSet ordered = {1, 65535, 0, 65534};
  EXPECT_EQ(std::vector<uint16_t>(ordered.begin(), ordered.end()),
            (std::vector<uint16_t>{65534, 65535, 0, 1}));
}

TEST(JitterBufferTest, StopReportsTheReceiveHistogramsOnce) {
  const char* const kNames[] = {
      "WebRTC.Video.DiscardedPacketsInPercent", "WebRTC.Video.DuplicatedPacketsInPercent",
      "WebRTC.Video.CompleteFramesReceivedPerSecond", "WebRTC.Video.KeyFramesReceivedInPermille"};
  const struct {
    const char* name;
    int64_t since_first_packet_ms;
    VCMJitterBufferCounters counters;  // first packet time filled in below
    std::vector<int> expected;         // one sample per name, -1: none
  } cases[] = {
      {"less than ten seconds", 9999, {3, 297, 200, 4, 10, 0}, {-1, -1, -1, -1}},
      {"no packet", 60000, {0, 0, 0, 0, 0, 0}, {-1, -1, -1, -1}},
      {"all four", 20500, {3, 297, 200, 4, 10, 0}, {5, 2, 15, 10}},
      {"packets without frames", 12000, {0, 0, 50, 0, 25, 0}, {50, 0, -1, -1}},
  };
  metrics::Enable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    metrics::Reset();
    SimulatedClock clock(1000000);
    {
      VCMJitterBuffer jb(&clock, nullptr);
      jb.Start();
      VCMJitterBufferCounters counters = c.counters;
      counters.first_packet_time_ms = clock.TimeInMilliseconds();
      jb.SetCountersForTesting(counters);
      clock.AdvanceTimeMilliseconds(c.since_first_packet_ms);
      jb.Stop();
      jb.Stop();  // a stopped buffer reports nothing more
    }             // neither does its destruction
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(kNames[i]);
      const std::map<int, int> samples = metrics::Samples(kNames[i]);
      if (c.expected[i] < 0) {
        EXPECT_TRUE(samples.empty());
      } else {
        EXPECT_EQ(samples, (std::map<int, int>{{c.expected[i], 1}}));
      }
    }
  }
  // A running buffer reports when it is destroyed.
  metrics::Reset();
  SimulatedClock clock(1000000);
  {
    VCMJitterBuffer jb(&clock, nullptr);
    jb.Start();
    jb.SetCountersForTesting({1, 9, 20, 0, 0, clock.TimeInMilliseconds()});
    clock.AdvanceTimeMilliseconds(10000);
  }
  EXPECT_EQ(metrics::Samples(kNames[2]), (std::map<int, int>{{1, 1}}));
  EXPECT_EQ(metrics::Samples(kNames[3]), (std::map<int, int>{{100, 1}}));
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
