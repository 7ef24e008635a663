#include "media_engine2/webrtc/modules/congestion_controller/back_channel_reporter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/congestion_controller/bandwidth_core.h"
#include "testing/network_sim/back_channel_writer.h"

namespace webrtc {
namespace {

constexpr size_t kPacketBytes = 1000;

// A packet map's (start, bits) read back from its bytes.
struct ReadMap {
  uint32_t start = 0;
  std::vector<bool> arrived;
};
bool ReadPacketMap(const std::string& message, ReadMap* out) {
  if (message.size() < 10 || static_cast<uint8_t>(message[2]) != 8) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(message.data()) + 5;
  const int n = p[0];
  out->start = static_cast<uint32_t>(p[1]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 8 | p[4];
  out->arrived.clear();
  for (int i = 0; i < n; ++i) out->arrived.push_back((p[5 + i / 8] & (0x80 >> (i % 8))) != 0);
  return true;
}

// A sender and its receiver over a path of `one_way_ms` each way: every
// packet is numbered for the sender's core, its receiver's reports go back
// to that core.
class ReportedPath {
 public:
  explicit ReportedPath(int64_t one_way_ms) : one_way_ms_(one_way_ms) {}

  // Sends `seq` at `now_ms`; it arrives unless `lost`, `extra_delay_ms`
  // later than the path's delay.
  void Send(uint16_t seq, int64_t now_ms, bool lost, int64_t extra_delay_ms = 0) {
    core_.OnPacketSent(seq, now_ms);
    if (lost) return;
    const int64_t arrival = now_ms + one_way_ms_ + extra_delay_ms;
    reporter_.OnPacket(seq, arrival, kPacketBytes, static_cast<uint16_t>(now_ms & 0xFFFF));
  }
  // The receiver's messages at `now_ms`, read by the core when they arrive.
  std::vector<std::string> Report(int64_t now_ms) {
    std::vector<std::string> messages = reporter_.TakeMessages(now_ms);
    for (const std::string& message : messages) {
      EXPECT_TRUE(core_.SetBackChannelMsg(message, now_ms + one_way_ms_));
    }
    return messages;
  }
  const BandwidthState& core() const { return core_.state(); }

 private:
  const int64_t one_way_ms_;
  BandwidthCore core_;
  BackChannelReporter reporter_;
};

// Packets every 5 ms with every fifth lost, on a 40 ms path: what the
// sender's core reads is the path's loss, round trip and rate, and no queue.
TEST(BackChannelReporterTest, TheSendersCoreReadsLossRoundTripAndRate) {
  ReportedPath path(40);
  int64_t now = 1000000;
  uint16_t seq = 65501;  // the numbers wrap on the way
  uint32_t next_start = seq;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 20; ++i, now += 5, ++seq) path.Send(seq, now, seq % 5 == 0);
    // Once the last packet has been in for the reorder window.
    const std::vector<std::string> messages =
        path.Report(now + 40 + BackChannelReporter::kReorderWindowMs);
    ASSERT_EQ(messages.size(), 2u) << "round " << round;
    ReadMap map;
    ASSERT_TRUE(ReadPacketMap(messages[0], &map));
    // The maps follow each other; a lost packet at a round's end waits for
    // the next round's first.
    EXPECT_EQ(map.start, next_start);
    EXPECT_GE(map.arrived.size(), 19u);
    EXPECT_LE(map.arrived.size(), 21u);
    for (size_t i = 0; i < map.arrived.size(); ++i) {
      const auto raw = static_cast<uint16_t>(map.start + i);
      EXPECT_EQ(map.arrived[i], raw % 5 != 0) << raw;
    }
    next_start = map.start + static_cast<uint32_t>(map.arrived.size());
  }
  // The sender's numbers keep the raw ones in their low bits.
  EXPECT_GT(next_start, 65536u);
  // The newest packet of a map went out 5 or 10 ms before `now`; its report
  // left the reorder window after its arrival and took 40 ms back.
  EXPECT_GE(path.core().rtt_latest, 5 + 40 + BackChannelReporter::kReorderWindowMs + 40);
  EXPECT_LE(path.core().rtt_latest, 10 + 40 + BackChannelReporter::kReorderWindowMs + 40);
  EXPECT_NEAR(path.core().loss, 0.2, 0.001);
  // 160 packets a second of 1000 bytes, over the part of the last 500 ms
  // that had arrivals.
  EXPECT_NEAR(path.core().receive_rate,
              1280.0 * static_cast<double>(500 - BackChannelReporter::kReorderWindowMs - 5) / 500,
              30);
  EXPECT_EQ(path.core().delay - path.core().delay_min, 0);
}

// A packet overtaken on the way is not lost: a gap is judged only once the
// packet after it has been in for the reorder window.
TEST(BackChannelReporterTest, AnOvertakenPacketIsNotTakenForALostOne) {
  BackChannelReporter reporter;
  reporter.OnPacket(10, 1000, kPacketBytes, 0);
  reporter.OnPacket(11, 1005, kPacketBytes, 5);
  reporter.OnPacket(13, 1015, kPacketBytes, 15);
  std::vector<std::string> messages = reporter.TakeMessages(1020);
  ReadMap map;
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(ReadPacketMap(messages[0], &map));
  EXPECT_EQ(map.start, 10u);
  EXPECT_EQ(map.arrived, (std::vector<bool>{true, true}));
  // 12 comes late; the next map has it.
  reporter.OnPacket(12, 1030, kPacketBytes, 10);
  messages = reporter.TakeMessages(1130);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(ReadPacketMap(messages[0], &map));
  EXPECT_EQ(map.start, 12u);
  EXPECT_EQ(map.arrived, (std::vector<bool>{true, true}));
  // 14 never comes: once 15 has been in long enough, it is lost.
  reporter.OnPacket(15, 1140, kPacketBytes, 30);
  EXPECT_TRUE(reporter.TakeMessages(1200).empty()) << "within the interval";
  messages = reporter.TakeMessages(1240);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(ReadPacketMap(messages[0], &map));
  EXPECT_EQ(map.start, 14u);
  EXPECT_EQ(map.arrived, (std::vector<bool>{false, true}));
}

// The reported delay is the queue the packets wait in: it grows while the
// one-way delay grows, and a path that got longer and stays so counts as no
// queue once the base window has passed.
TEST(BackChannelReporterTest, TheDelayIsTheQueueNotTheLengthOfThePath) {
  ReportedPath path(40);
  int64_t now = 5000;
  uint16_t seq = 1;
  auto interval = [&](int64_t extra_ms) {
    for (int i = 0; i < 10; ++i, now += 10, ++seq) path.Send(seq, now, false, extra_ms);
    path.Report(now + 40 + extra_ms);
    return path.core().delay - path.core().delay_min;
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(interval(0), 0);
  // A queue building up by 30 ms an interval.
  EXPECT_EQ(interval(30), 30);
  EXPECT_EQ(interval(60), 60);
  // The path is 150 ms longer from now on: the base follows within its
  // window.
  int32_t queue = 0;
  for (int64_t waited = 0; waited <= BackChannelReporter::kDelayBaseWindowMs + 200; waited += 100) {
    queue = interval(150);
  }
  EXPECT_EQ(queue, 0);
}

// After a long outage one map of the newest packets goes back (an older one
// would give the sender a stale round trip), and the report counts the loss
// of the whole span.
TEST(BackChannelReporterTest, AfterAnOutageOneMapOfTheNewestPackets) {
  ReportedPath path(20);
  int64_t now = 10000;
  for (uint16_t seq = 0; seq < 10; ++seq, now += 10) path.Send(seq, now, false);
  path.Report(now + 20);
  for (uint16_t seq = 10; seq < 1010; ++seq, now += 1) path.Send(seq, now, seq < 1000);
  const std::vector<std::string> messages = path.Report(now + 100);
  ASSERT_EQ(messages.size(), 2u);
  ReadMap map;
  ASSERT_TRUE(ReadPacketMap(messages[0], &map));
  EXPECT_EQ(map.arrived.size(), static_cast<size_t>(BackChannelReporter::kMaxMapPackets));
  EXPECT_EQ(map.start, 1010u - BackChannelReporter::kMaxMapPackets);
  // 990 of the 1000 since the last map, within the loss window.
  EXPECT_NEAR(path.core().loss, 0.99, 0.001);
}

// The formats as the reader of the sender's core and the test writer give
// them: a map ends in a redundancy field that names no packet.
TEST(BackChannelReporterTest, MessagesMatchTheirFormats) {
  for (size_t n : {1u, 3u, 8u, 9u, 255u}) {
    SCOPED_TRACE(n);
    std::vector<bool> arrived(n, true);
    arrived[0] = false;
    const std::string map = BackChannelReporter::PacketMap(1000, arrived);
    EXPECT_EQ(map.size(), 5 + 5 + n / 8 + 1);
    BandwidthCore core;
    ASSERT_TRUE(core.SetBackChannelMsg(map, 10));
    EXPECT_EQ(core.state().last_frn, 1000 + n - 1);
    ReadMap read;
    ASSERT_TRUE(ReadPacketMap(map, &read));
    EXPECT_EQ(read.arrived, arrived);
  }
  EXPECT_EQ(BackChannelReporter::BandwidthReport(300, 0x4000, 25),
            qovix::testing::backChannelBandwidthReport(
                300, {qovix::testing::lossItem(0x4000), qovix::testing::delayItem(0, 25)}));
}

}  // namespace
}  // namespace webrtc
