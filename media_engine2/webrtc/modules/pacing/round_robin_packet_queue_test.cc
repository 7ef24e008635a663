#include "media_engine2/webrtc/modules/pacing/round_robin_packet_queue.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

using Packet = RoundRobinPacketQueue::Packet;
constexpr auto kAudio = RtpPacketSender::kHighPriority;
constexpr auto kRtx = RtpPacketSender::kNormalPriority;
constexpr auto kVideo = RtpPacketSender::kLowPriority;

class RoundRobinPacketQueueTest : public ::testing::Test {
 protected:
  void Push(RtpPacketSender::Priority priority, uint32_t ssrc, size_t bytes = 1200,
            bool retransmission = false, int64_t now_ms = 0) {
    queue_.Push(
        Packet(priority, ssrc, sequence_++, now_ms, now_ms, bytes, retransmission, order_++));
  }
  // Pops one packet and answers "<ssrc>:<sequence number>".
  std::string Pop() {
    const Packet packet = queue_.BeginPop();
    queue_.FinalizePop(packet);
    return std::to_string(packet.ssrc) + ":" + std::to_string(packet.sequence_number);
  }
  std::vector<uint32_t> PopSsrcs(size_t n) {
    std::vector<uint32_t> ssrcs;
    for (size_t i = 0; i < n; ++i) {
      const Packet packet = queue_.BeginPop();
      queue_.FinalizePop(packet);
      ssrcs.push_back(packet.ssrc);
    }
    return ssrcs;
  }

  RoundRobinPacketQueue queue_{0};
  uint16_t sequence_ = 0;
  uint64_t order_ = 0;
};

TEST_F(RoundRobinPacketQueueTest, EqualStreamsAlternate) {
  for (int i = 0; i < 3; ++i) Push(kVideo, 1);
  for (int i = 0; i < 3; ++i) Push(kVideo, 2);
  EXPECT_EQ(PopSsrcs(6), (std::vector<uint32_t>{1, 2, 1, 2, 1, 2}));
  EXPECT_TRUE(queue_.Empty());
  EXPECT_EQ(queue_.SizeInBytes(), 0u);
}

TEST_F(RoundRobinPacketQueueTest, AnIdleStreamRestartsAtMostFourteenHundredBytesBehind) {
  for (int i = 0; i < 100; ++i) Push(kVideo, 1, 1000);
  PopSsrcs(100);  // stream 1 has sent 100,000 bytes
  for (int i = 0; i < 5; ++i) Push(kVideo, 1, 1000);
  Push(kVideo, 2, 1000);
  EXPECT_EQ(PopSsrcs(1), (std::vector<uint32_t>{2}));  // 2 now at 98,600
  Push(kVideo, 2, 1000);
  Push(kVideo, 2, 1000);
  // 98,600 and 99,600 are behind 100,000; 100,600 is not.
  EXPECT_EQ(PopSsrcs(4), (std::vector<uint32_t>{2, 2, 1, 1}));
}

TEST_F(RoundRobinPacketQueueTest, UrgencyOrdersStreamsAndPackets) {
  Push(kVideo, 1);              // 1:0
  Push(kVideo, 2);              // 2:1
  Push(kVideo, 2);              // 2:2
  Push(kAudio, 2);              // 2:3 moves stream 2 ahead of stream 1 at once
  Push(kVideo, 3);              // 3:4
  Push(kRtx, 3, 1200, true);    // 3:5
  Push(kVideo, 3, 1200, true);  // 3:6
  // Stream 2 comes back at {3, 1200}, stream 3 was scheduled at its
  // retransmission's priority; within stream 3 the retransmitted video goes
  // before the older new video; equal keys keep their order of entry.
  const std::vector<std::string> expected = {"2:3", "3:5", "1:0", "2:1", "3:6", "2:2", "3:4"};
  for (const std::string& e : expected) EXPECT_EQ(Pop(), e);
  EXPECT_TRUE(queue_.Empty());
}

TEST_F(RoundRobinPacketQueueTest, PausedTimeDoesNotCountAsQueueTime) {
  for (int i = 0; i < 3; ++i) Push(kVideo, 1, 1200, false, 0);
  queue_.UpdateQueueTime(100);
  queue_.SetPauseState(true, 100);
  queue_.SetPauseState(true, 200);  // no change: ignored
  queue_.SetPauseState(false, 400);
  queue_.UpdateQueueTime(500);
  EXPECT_EQ(queue_.AverageQueueTimeMs(), 200);
  EXPECT_EQ(queue_.OldestEnqueueTimeMs(), 0);

  // A packet pushed after the pause has waited 100 ms at t = 600.
  Push(kVideo, 2, 1200, false, 500);
  queue_.UpdateQueueTime(600);
  PopSsrcs(3);  // 1 (entered first), 2, 1
  EXPECT_EQ(queue_.SizeInPackets(), 1u);
  EXPECT_EQ(queue_.AverageQueueTimeMs(), 300);  // a stream-1 packet: 600 - 300 paused
  PopSsrcs(1);
  EXPECT_EQ(queue_.AverageQueueTimeMs(), 0);
}

TEST_F(RoundRobinPacketQueueTest, CancelPopRestoresEverything) {
  Push(kVideo, 1, 1000, false, 0);
  Push(kVideo, 2, 500, false, 0);
  Push(kAudio, 1, 100, false, 10);
  queue_.UpdateQueueTime(50);
  const uint64_t bytes = queue_.SizeInBytes();
  const int64_t average = queue_.AverageQueueTimeMs();
  const Packet packet = queue_.BeginPop();
  EXPECT_EQ(packet.priority, kAudio);
  queue_.CancelPop(packet);
  EXPECT_EQ(queue_.SizeInBytes(), bytes);
  EXPECT_EQ(queue_.SizeInPackets(), 3u);
  EXPECT_EQ(queue_.AverageQueueTimeMs(), average);
  EXPECT_EQ(queue_.OldestEnqueueTimeMs(), 0);
  EXPECT_EQ(Pop(), "1:2");
  EXPECT_EQ(Pop(), "2:1");  // stream 1 sent 100 bytes, stream 2 none
  EXPECT_EQ(Pop(), "1:0");
}

// A plain model of the same rules: linear scans instead of ordered
// containers.
class ReferenceQueue {
 public:
  void Push(const Packet& packet) {
    Stream& stream = streams_[packet.ssrc];
    if (!stream.scheduled) {
      stream.scheduled = true;
      stream.key = {packet.priority, stream.bytes, entry_++};
    } else if (packet.priority < stream.key.priority) {
      stream.key = {packet.priority, stream.bytes, entry_++};
    }
    stream.packets.push_back(packet);
  }
  Packet Pop() {
    uint32_t best_ssrc = 0;
    const Key* best = nullptr;
    for (auto& entry : streams_) {
      const Key& key = entry.second.key;
      if (entry.second.scheduled && (best == nullptr || key < *best)) {
        best = &key;
        best_ssrc = entry.first;
      }
    }
    Stream& stream = streams_[best_ssrc];
    auto it = std::min_element(stream.packets.begin(), stream.packets.end(),
                               [](const Packet& a, const Packet& b) { return b < a; });
    const Packet packet = *it;
    stream.packets.erase(it);
    stream.bytes = std::max(stream.bytes + packet.bytes, max_bytes_ > 1400 ? max_bytes_ - 1400 : 0);
    max_bytes_ = std::max(max_bytes_, stream.bytes);
    if (stream.packets.empty()) {
      stream.scheduled = false;
    } else {
      auto top = std::min_element(stream.packets.begin(), stream.packets.end(),
                                  [](const Packet& a, const Packet& b) { return b < a; });
      stream.key = {top->priority, stream.bytes, entry_++};
    }
    return packet;
  }

 private:
  struct Key {
    bool operator<(const Key& o) const {
      if (priority != o.priority) return priority < o.priority;
      if (bytes != o.bytes) return bytes < o.bytes;
      return entry < o.entry;
    }
    int priority;
    size_t bytes;
    uint64_t entry;
  };
  struct Stream {
    bool scheduled = false;
    Key key{};
    size_t bytes = 0;
    std::vector<Packet> packets;
  };
  std::map<uint32_t, Stream> streams_;
  size_t max_bytes_ = 1400;
  uint64_t entry_ = 0;
};

TEST(RoundRobinPacketQueuePropertyTest, MatchesTheReferenceModel) {
  const RtpPacketSender::Priority priorities[] = {kAudio, kRtx, kVideo};
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    RoundRobinPacketQueue queue(0);
    ReferenceQueue reference;
    uint64_t order = 0;
    int64_t now_ms = 0;
    size_t expected_packets = 0;
    for (int step = 0; step < 2000; ++step) {
      now_ms += random() % 3;
      if (random() % 5 < 3) {
        const Packet packet(priorities[random() % 3], 1 + random() % 6,
                            static_cast<uint16_t>(order), now_ms, now_ms, 50 + random() % 1400,
                            random() % 4 == 0, order);
        ++order;
        queue.Push(packet);
        reference.Push(packet);
        ++expected_packets;
      } else if (expected_packets > 0) {
        const Packet packet = queue.BeginPop();
        if (random() % 4 == 0) {
          queue.CancelPop(packet);
          continue;
        }
        queue.FinalizePop(packet);
        --expected_packets;
        const Packet expected = reference.Pop();
        ASSERT_EQ(packet.enqueue_order, expected.enqueue_order) << "seed " << seed;
      }
      ASSERT_EQ(queue.SizeInPackets(), expected_packets);
      ASSERT_EQ(queue.Empty(), expected_packets == 0);
    }
  }
}

}  // namespace
}  // namespace webrtc
