#include "media_engine2/webrtc/modules/rtp_rtcp/source/packet_loss_stats.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

struct Counts {
  int single;
  int events;
  int packets;
};

Counts CountsOf(const PacketLossStats& stats) {
  return {stats.GetSingleLossCount(), stats.GetMultipleLossEventCount(),
          stats.GetMultipleLossPacketCount()};
}

TEST(PacketLossStatsTest, RunsAndSingles) {
  struct Case {
    const char* name;
    std::vector<int> lost;
    Counts expected;
  };
  std::vector<int> wrapped_tail = {65533, 65534, 65535, 0, 1};
  wrapped_tail.push_back(0x4001);  // far past the wrap: folds the first run
  const Case cases[] = {
      {"runs and a single", {10, 11, 12, 20}, {1, 1, 3}},
      {"across the wrap", {65534, 65535, 0, 1}, {0, 1, 4}},
      {"out of order", {12, 10, 11}, {0, 1, 3}},
      {"repeated number", {5, 5, 7}, {2, 0, 0}},
      {"out of order and repeated after the wrap", {65534, 1, 0, 0, 1}, {1, 1, 2}},
      {"middle numbers filled late", {30, 10, 50, 20, 40, 11, 41, 41}, {3, 2, 4}},
      {"folded across the wrap", wrapped_tail, {1, 1, 5}},
      {"nothing", {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketLossStats stats;
    for (int sequence_number : c.lost) stats.AddLostPacket(static_cast<uint16_t>(sequence_number));
    const Counts counts = CountsOf(stats);
    EXPECT_EQ(counts.single, c.expected.single);
    EXPECT_EQ(counts.events, c.expected.events);
    EXPECT_EQ(counts.packets, c.expected.packets);
  }
}

TEST(PacketLossStatsTest, PruningKeepsTheTotals) {
  PacketLossStats stats;
  // 34 runs of three: the 101st number folds the oldest run into the totals.
  for (int run = 0; run < 34; ++run) {
    for (int i = 0; i < 3; ++i) stats.AddLostPacket(static_cast<uint16_t>(run * 10 + i));
  }
  stats.AddLostPacket(1000);
  const Counts counts = CountsOf(stats);
  EXPECT_EQ(counts.single, 1);
  EXPECT_EQ(counts.events, 34);
  EXPECT_EQ(counts.packets, 102);

  // Long streams stay bounded and keep counting.
  for (int i = 0; i < 5000; i += 2) stats.AddLostPacket(static_cast<uint16_t>(2000 + i));
  EXPECT_EQ(stats.GetSingleLossCount(), 1 + 2500);
  EXPECT_EQ(stats.GetMultipleLossEventCount(), 34);
}

// NACK-like batches, number by number and whole (increasing numbers, repeats of earlier NACKs,
// numbers filled in below the newest, jumps back and ahead) against an ordered set that folds its
// oldest run once it holds more than 100 numbers: every number is kept once and in order whatever
// the search starts from.
TEST(PacketLossStatsTest, NackBatchesAgreeWithAnOrderedSet) {
  std::mt19937 random(70);
  PacketLossStats stats;    // fed one number at a time
  PacketLossStats batched;  // fed one NACK at a time
  std::set<uint16_t> kept;
  Counts folded = {0, 0, 0};
  const auto add = [&](uint16_t number) {
    stats.AddLostPacket(number);
    kept.insert(number);
    if (kept.size() <= PacketLossStats::kBufferSize) return;
    uint16_t last = *kept.begin();
    kept.erase(kept.begin());
    int run = 1;
    while (!kept.empty() && *kept.begin() == last + 1) {
      last = *kept.begin();
      kept.erase(kept.begin());
      ++run;
    }
    if (run > 1) {
      ++folded.events;
      folded.packets += run;
    } else {
      ++folded.single;
    }
  };
  const auto expected = [&] {
    Counts counts = folded;
    int run = 0;
    int last = -2;
    const auto close = [&counts](int length) {
      if (length == 1) ++counts.single;
      if (length > 1) {
        ++counts.events;
        counts.packets += length;
      }
    };
    for (uint16_t number : kept) {
      if (number == last + 1) {
        ++run;
      } else {
        close(run);
        run = 1;
      }
      last = number;
    }
    close(run);
    return counts;
  };
  int newest = 100;
  std::vector<uint16_t> previous;
  for (int batch = 0; batch < 3000; ++batch) {
    SCOPED_TRACE(batch);
    std::vector<uint16_t> numbers;
    switch (random() % 4) {
      case 0:  // the last NACK again
        numbers = previous;
        break;
      case 1:  // a jump back below what is kept
        newest = std::max(40, newest - static_cast<int>(random() % 300));
        break;
      default:
        break;
    }
    if (numbers.empty()) {
      int at = std::max(1, newest - static_cast<int>(random() % 40));
      for (int i = static_cast<int>(random() % 12); i >= 0; --i) {
        at += 1 + static_cast<int>(random() % 4);
        numbers.push_back(static_cast<uint16_t>(at));
      }
      newest = std::min(at + 1, 30000);
      // Now and then out of order.
      if (random() % 8 == 0) std::reverse(numbers.begin(), numbers.end());
    }
    for (uint16_t number : numbers) add(number);
    batched.AddLostPackets(numbers);
    previous = numbers;
    const Counts want = expected();
    for (const PacketLossStats* fed : {&stats, &batched}) {
      const Counts counts = CountsOf(*fed);
      ASSERT_EQ(counts.single, want.single);
      ASSERT_EQ(counts.events, want.events);
      ASSERT_EQ(counts.packets, want.packets);
    }
  }
}

}  // namespace
}  // namespace webrtc
