#include "qovix_universal_transport/zorvat/core/cc_feedback.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::ManualTransportServices;

struct RecordingSink : CcFrameSink {
  void OnCcFrame(CcFrame&& frame) override { frames.push_back(std::move(frame)); }
  std::vector<CcFrame> frames;
};

struct Fixture {
  explicit Fixture(bool enabled = false) : generator(&services, &sink, &stats, enabled) {}
  ManualTransportServices services;
  RecordingSink sink;
  ConnectionStats stats;
  CcFeedbackGenerator generator;
};

TEST(CcFeedbackTest, PiggybackAndTickCadence) {
  Fixture f;
  // Piggybacking is due after the interval, the tick only 100 ms later.
  EXPECT_FALSE(f.generator.IsDue(1200, 0));
  EXPECT_TRUE(f.generator.IsDue(1201, 0));
  f.generator.OnTick(1300);
  EXPECT_TRUE(f.sink.frames.empty());
  f.generator.OnTick(1301);
  ASSERT_EQ(f.sink.frames.size(), 1u);
  EXPECT_EQ(f.sink.frames[0].feedback_time, 301u);
  // The tick restarted the interval.
  f.generator.OnTick(1601);
  EXPECT_EQ(f.sink.frames.size(), 1u);
  EXPECT_FALSE(f.generator.IsDue(1501, 0));

  // A built (piggybacked) frame restarts it too.
  CcFrame piggy = f.generator.BuildFrame(1700);
  EXPECT_EQ(piggy.feedback_time, 700u);
  f.generator.OnTick(1900);
  EXPECT_EQ(f.sink.frames.size(), 1u);

  // Paused: the tick builds nothing.
  f.generator.set_running(false);
  f.generator.OnTick(5000);
  EXPECT_EQ(f.sink.frames.size(), 1u);
}

TEST(CcFeedbackTest, TickWithoutSinkStillRestartsTheInterval) {
  ManualTransportServices services;
  ConnectionStats stats;
  CcFeedbackGenerator generator(&services, nullptr, &stats, false);
  generator.OnTick(services.now_ms + 301);
  EXPECT_FALSE(generator.IsDue(services.now_ms + 301 + 200, 0));
}

TEST(CcFeedbackTest, AppliesOnlyNewerFeedback) {
  struct Step {
    uint32_t feedback_time;
    uint16_t bwe_kbps;
    bool applied;
  };
  const Step steps[] = {
      {0, 1, false},                       // not above the initial 0
      {50, 100, true},  {50, 200, false},  // same time: a repeat
      {49, 300, false}, {51, 400, true},  {0xFFFFFFFFu, 500, true},
  };
  Fixture f;
  int64_t expected_bwe = -1;
  for (const Step& step : steps) {
    CcFrame frame;
    frame.feedback_time = step.feedback_time;
    frame.bwe_kbps = step.bwe_kbps;
    EXPECT_EQ(f.generator.ApplyFeedback(1100, frame), step.applied) << step.feedback_time;
    if (step.applied) expected_bwe = step.bwe_kbps * 1000;
    if (expected_bwe >= 0) {
      EXPECT_EQ(f.stats.peer_bandwidth_estimate->ToBitsPerSecond(), expected_bwe);
    }
  }
}

TEST(CcFeedbackTest, ApplyToWritesThePeerValues) {
  ConnectionStats stats;
  CcFrame frame;
  frame.lost_percent = 12;
  frame.bwe_kbps = 3000;
  frame.sent_kbps = 2000;
  frame.jitter95 = 33;
  frame.pacing_time = 250;
  frame.stream_rates_ = {{4, Bandwidth(64000)}, {StreamFrame::kPaddingStreamId, Bandwidth(8000)}};
  frame.ApplyTo(stats);
  EXPECT_FLOAT_EQ(*stats.peer_loss_rate, 0.12f);
  EXPECT_EQ(stats.peer_bandwidth_estimate->ToBitsPerSecond(), 3000000);
  EXPECT_EQ(stats.peer_sending_rate->ToBitsPerSecond(), 2000000);
  EXPECT_EQ(stats.peer_padding_rate->ToBitsPerSecond(), 8000);
  EXPECT_EQ(stats.peer_stream_rates->size(), 2u);
  EXPECT_EQ(stats.peer_jitter95, 33);
  EXPECT_EQ(stats.peer_pacing_value, 250u);

  // "Not known" markers clear the values; no padding entry reads as zero.
  frame.lost_percent = CcFrame::kLostNone;
  frame.jitter95 = CcFrame::kJitterNone;
  frame.stream_rates_.clear();
  frame.ApplyTo(stats);
  EXPECT_FALSE(stats.peer_loss_rate.has_value());
  EXPECT_FALSE(stats.peer_jitter95.has_value());
  EXPECT_TRUE(stats.peer_padding_rate->IsZero());
}

TEST(CcFeedbackTest, PeerValuesExpireWhenFeedbackStops) {
  for (int64_t silence : {400, 401}) {
    Fixture f;
    CcFrame frame;
    frame.feedback_time = 10;
    frame.lost_percent = 5;
    frame.bwe_kbps = 100;
    frame.jitter95 = 7;
    frame.pacing_time = 9;
    ASSERT_TRUE(f.generator.ApplyFeedback(2000, frame));
    f.generator.OnTick(2000 + silence);
    const bool cleared = silence > 400;
    EXPECT_EQ(f.stats.peer_loss_rate.has_value(), !cleared) << silence;
    EXPECT_EQ(f.stats.peer_bandwidth_estimate.has_value(), !cleared) << silence;
    EXPECT_EQ(f.stats.peer_sending_rate.has_value(), !cleared) << silence;
    EXPECT_EQ(f.stats.peer_jitter95.has_value(), !cleared) << silence;
    EXPECT_EQ(f.stats.peer_pacing_value, 9u) << silence;
  }
}

TEST(CcFeedbackTest, LostFrameIsRepeatedOnlyWhenNewestAndFresh) {
  struct Case {
    const char* name;
    int64_t lost_at;
    bool superseded;
    bool repeated;
  };
  const Case cases[] = {
      {"300 ms old", 1300, false, true},
      {"500 ms old", 1500, false, true},
      {"600 ms old", 1600, false, false},
      {"superseded", 1300, true, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    CcFrame frame = f.generator.BuildFrame(1000 + 0);
    if (c.superseded) {
      f.generator.BuildFrame(1100);
      // The newer frame went out 200 ms before the loss.
    }
    f.generator.OnFrameLost(c.lost_at, std::move(frame));
    EXPECT_EQ(f.sink.frames.size(), c.repeated ? 1u : 0u) << c.name;
  }
}

// Byte 2 of the serialised frame holds the receive-time flag.
uint8_t FlagsByte(const CcFrame& frame) {
  std::vector<uint8_t> bytes(frame.SerializedSize());
  DataWriter writer(bytes.size(), bytes.data());
  EXPECT_TRUE(frame.Serialize(writer));
  return bytes.size() > 2 ? bytes[2] : 0xFF;
}

TEST(CcFeedbackTest, ReceiveTimesTravelOnceAndOnlyWhenEnabled) {
  for (bool enabled : {false, true}) {
    Fixture f(enabled);
    TransportPacket packet(PacketNumber(40), 1000, nullptr);
    packet.AddPing();
    f.generator.OnPacketReceived(1010, packet);
    CcFrame first = f.generator.BuildFrame(1250);
    EXPECT_EQ(first.has_receive_times_, enabled);
    EXPECT_EQ(FlagsByte(first) & 1, enabled ? 1 : 0);
    if (enabled) {
      ASSERT_NE(first.receive_times_.GetEntry(PacketNumber(40)), nullptr);
      EXPECT_EQ(*first.receive_times_.GetEntry(PacketNumber(40)), 10);
    }
    // Nothing arrived since: no receive-time section.
    CcFrame second = f.generator.BuildFrame(1500);
    EXPECT_FALSE(second.has_receive_times_);
    EXPECT_EQ(FlagsByte(second) & 1, 0);
  }
}

struct CountingListener : IdleListener {
  void OnRemoteTimeout() override { timeouts.push_back(now); }
  void OnKeepAlivePing() override { pings.push_back(now); }
  int64_t now = 0;
  std::vector<int64_t> timeouts;
  std::vector<int64_t> pings;
};

TEST(ConnectionIdleTimerTest, PingsWhenQuietAndTimesOutWhenDeaf) {
  CountingListener listener;
  ConnectionIdleTimer timer(&listener, 1000, 10000, 3000);
  // Data arrives every 5 s, nothing is sent: one ping by 3.5 s, no time-out.
  for (int64_t t = 1000; t <= 4500; t += 500) {
    listener.now = t;
    if (t % 5000 == 0) timer.OnPacketReceived(t);
    timer.OnTick(t);
  }
  EXPECT_EQ(listener.pings, std::vector<int64_t>({4500}));
  EXPECT_TRUE(listener.timeouts.empty());

  // Sending keeps pings away; silence from the peer times out after more
  // than 10 s, and again a period later.
  std::vector<int64_t> ticks = {11000, 11001, 12000, 21001, 21002};
  for (int64_t t : ticks) {
    listener.now = t;
    timer.OnPacketSent(t);
    timer.OnTick(t);
  }
  EXPECT_EQ(listener.timeouts, std::vector<int64_t>({11001, 21002}));
  EXPECT_EQ(listener.pings.size(), 1u);
}

TEST(ConnectionIdleTimerTest, UnstartedClockAndDisabledChecks) {
  CountingListener listener;
  ConnectionIdleTimer timer(&listener, 0, 10000, 3000);
  // A non-positive start only re-bases the timer.
  timer.OnTick(50000);
  EXPECT_TRUE(listener.pings.empty());
  EXPECT_TRUE(listener.timeouts.empty());
  timer.OnTick(60001);
  EXPECT_EQ(listener.pings.size(), 1u);
  EXPECT_EQ(listener.timeouts.size(), 1u);

  CountingListener off;
  ConnectionIdleTimer disabled(&off, 1, 0, 0);
  disabled.OnTick(1000000);
  EXPECT_TRUE(off.pings.empty());
  EXPECT_TRUE(off.timeouts.empty());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
