#include "qovix_universal_transport/zorvat/core/stream/stream_send_cache.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "qovix_universal_transport/zorvat/core/stream/receive_sequence_window.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_framer.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

PendingFrame Frame(uint32_t sequence, uint32_t bytes = 10, uint8_t priority = 4) {
  PendingFrame frame;
  frame.sequence = sequence;
  frame.length = bytes;
  frame.priority = priority;
  if (bytes > 0) {
    std::vector<uint8_t> data(bytes, 0x5a);
    frame.data = BufferSliceList(data.data(), data.size());
  }
  return frame;
}

struct Listener : SendCacheListener {
  void OnQueuedBytesChanged(int32_t delta) override { total += delta; }
  int64_t total = 0;
};

// The ring against a deque: pushes and pops at random through growth and
// wrap-around; every entry keeps its place and its bytes, and a popped one
// lets its buffer go at once.
TEST(PendingFrameRingTest, KeepsOrderAndBytesThroughGrowthAndWrap) {
  std::mt19937 random(7);
  PendingFrameRing ring;
  std::deque<uint32_t> model;
  std::vector<RefBufferSlice> popped;
  uint32_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    // Grows to a few hundred entries, then drains, twice.
    const bool grow = (step / 5000) % 2 == 0;
    if (model.empty() || random() % 100 < (grow ? 60u : 40u)) {
      PendingFrame frame = Frame(next, 1 + next % 50);
      frame.data.Clear();
      const uint8_t byte = static_cast<uint8_t>(next);
      frame.data.Append(CopyToSlice(&byte, 1));
      ring.push_back(std::move(frame));
      model.push_back(next++);
    } else {
      popped.push_back(ring.front().data.slice(0));
      ring.pop_front();
      model.pop_front();
      // Only the copy above holds the popped entry's buffer now.
      ASSERT_EQ(popped.back().buffer()->ref_count(), 1u);
    }
    ASSERT_EQ(ring.size(), model.size());
    if (step % 97 == 0) {
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(ring[i].sequence, model[i]);
        ASSERT_EQ(ring[i].data.slice(0).data()[0], static_cast<uint8_t>(model[i]));
      }
    }
  }
  ring.clear();
  EXPECT_TRUE(ring.empty());
}

TEST(StreamSendCacheTest, WindowEdges) {
  Listener listener;
  StreamSendCache cache(kStreamSequenceMask, &listener, kSendOrderFifo);
  ASSERT_TRUE(cache.Add(Ms(10), Frame(40000)));
  EXPECT_EQ(cache.base(), 40000u);
  EXPECT_FALSE(cache.Add(Ms(10), Frame(39999)));  // behind
  EXPECT_FALSE(cache.Add(Ms(10), Frame(40000)));  // duplicate
  EXPECT_EQ(cache.entry_count(), 1u);
  // base + count + 8095 is inside: 8095 placeholders.
  ASSERT_TRUE(cache.Add(Ms(10), Frame(40000 + 1 + 8095)));
  EXPECT_EQ(cache.entry_count(), 1u + 8095 + 1);
  EXPECT_FALSE(cache.Add(Ms(10), Frame((40000 + 8097 + 8096) & 0xffff)));
  // A placeholder is filled in place.
  EXPECT_TRUE(cache.Add(Ms(10), Frame(40005)));
  EXPECT_EQ(cache.entry_count(), 8097u);
  EXPECT_EQ(listener.total, 30);
}

TEST(StreamSendCacheTest, ByteLimitRefusesWithTheCacheLine) {
  testing::LogCapture log;
  StreamSendCache cache(kStreamSequenceMask, nullptr, kSendOrderFifo);
  EXPECT_EQ(cache.RoomBytes(), kDefaultSendCacheMaxBytes);  // 0 is not "no limit"
  cache.SetMaxBytes(0);
  EXPECT_EQ(cache.RoomBytes(), kDefaultSendCacheMaxBytes);
  cache.SetMaxBytes(1000);
  ASSERT_TRUE(cache.Add(Ms(1), Frame(0, 990)));
  EXPECT_EQ(cache.RoomBytes(), 10u);
  EXPECT_FALSE(cache.Add(Ms(1), Frame(1, 20)));
  EXPECT_TRUE(cache.Add(Ms(1), Frame(1, 10)));
  EXPECT_EQ(log.count("Cache failed: add new frame will exceed max buffer size"), 1);
}

TEST(StreamSendCacheTest, OutOfWindowRunResetsAfter128OrAfterTwoSeconds) {
  testing::LogCapture log;
  StreamSendCache cache(kStreamSequenceMask, nullptr, kSendOrderFifo);
  ASSERT_TRUE(cache.Add(Ms(1000), Frame(100)));
  for (int i = 0; i < 128; ++i) EXPECT_FALSE(cache.Add(Ms(1500), Frame(50))) << i;
  EXPECT_TRUE(cache.Add(Ms(1500), Frame(50)));  // the 129th starts a new window
  EXPECT_EQ(cache.base(), 50u);
  EXPECT_EQ(cache.entry_count(), 1u);
  EXPECT_EQ(log.count("Lost too much, reset cache"), 1);

  StreamSendCache late(kStreamSequenceMask, nullptr, kSendOrderFifo);
  ASSERT_TRUE(late.Add(Ms(1000), Frame(100)));
  EXPECT_FALSE(late.Add(Ms(3000), Frame(50)));  // within 2000 ms
  StreamSendCache later(kStreamSequenceMask, nullptr, kSendOrderFifo);
  ASSERT_TRUE(later.Add(Ms(1000), Frame(100)));
  EXPECT_TRUE(later.Add(Ms(3001), Frame(50)));  // 2001 ms: reset at once
}

TEST(StreamSendCacheTest, RetransmissionLimitsAndExpiry) {
  for (uint16_t limit : {uint16_t{0}, uint16_t{5}, kUnlimitedRetransmissions}) {
    StreamSendCache cache(kStreamSequenceMask, nullptr, kSendOrderFifo);
    cache.SetMaxRetransmissions(limit);
    ASSERT_TRUE(cache.Add(Ms(1), Frame(7)));
    int queued = 0;
    for (int round = 0; round < 20; ++round) {
      if (cache.NextToSend() == nullptr) break;
      cache.MarkSent(7);
      cache.PopSent();
      if (cache.Retransmit(7)) ++queued;
    }
    EXPECT_EQ(queued, limit == kUnlimitedRetransmissions ? 20 : limit) << limit;
  }
  StreamSendCache cache(kStreamSequenceMask, nullptr, kSendOrderFifo);
  ASSERT_TRUE(cache.Add(Ms(100), Frame(1)));
  ASSERT_TRUE(cache.Add(Ms(100), Frame(3)));  // 2 is a placeholder
  cache.NextToSend();
  EXPECT_TRUE(cache.MarkSent(1));
  EXPECT_FALSE(cache.MarkSent(1));
  EXPECT_TRUE(cache.MarkAcked(1));
  EXPECT_FALSE(cache.MarkAcked(2));  // placeholder
  cache.Expire(Ms(101));             // the acked front goes whatever its age
  EXPECT_EQ(cache.base(), 2u);
  cache.Expire(Ms(6100));  // the gap is exactly 6000 ms old: kept
  EXPECT_EQ(cache.entry_count(), 2u);
  cache.Expire(Ms(6101));
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.buffered_bytes(), 0u);
}

// Only a frame lost on every transmission that can never be resent may be
// released early; releasing any other would drop data still owed a resend
// or an ack still in flight.
TEST(StreamSendCacheTest, AbandonReleasesOnlyDeadFrames) {
  struct Case {
    const char* name;
    bool no_retransmit;
    uint16_t limit;
    int losses;   // loss reports of the one transmission
    bool resent;  // a second transmission went out
    bool abandoned;
  };
  const Case cases[] = {
      {"no-retransmit, lost", true, kUnlimitedRetransmissions, 1, false, true},
      {"limit 0, lost", false, 0, 1, false, true},
      {"no-retransmit, not yet lost", true, kUnlimitedRetransmissions, 0, false, false},
      {"may still be resent", false, 5, 1, false, false},
      {"unlimited, lost", false, kUnlimitedRetransmissions, 1, false, false},
      {"limit 1 reached, resend in flight", false, 1, 1, true, false},
      {"limit 1 reached, both lost", false, 1, 2, true, true},
  };
  for (const Case& c : cases) {
    StreamSendCache cache(kStreamSequenceMask, nullptr, kSendOrderFifo);
    cache.SetMaxRetransmissions(c.limit);
    PendingFrame frame = Frame(1);
    frame.no_retransmit = c.no_retransmit;
    ASSERT_TRUE(cache.Add(Ms(1), std::move(frame)));
    ASSERT_TRUE(cache.Add(Ms(1), Frame(2)));
    cache.NextToSend();
    cache.MarkSent(1);
    cache.PopSent();
    if (c.resent) {
      ASSERT_TRUE(cache.Retransmit(1)) << c.name;
      ASSERT_EQ(cache.NextToSend()->sequence, 1u) << c.name;
      cache.MarkSent(1);
      cache.PopSent();
    }
    for (int i = 0; i < c.losses; ++i) cache.CountLoss(1);
    EXPECT_EQ(cache.Abandon(1), c.abandoned) << c.name;
    cache.Expire(Ms(2));
    EXPECT_EQ(cache.base(), c.abandoned ? 2u : 1u) << c.name;
  }
}

TEST(StreamSendCacheTest, SendOrders) {
  PrioritySendOrder heap;
  heap.Push(1, 10, false, 0);
  heap.Push(2, 10, true, 4);
  heap.Push(3, 10, false, 0);
  heap.Push(4, 10, false, 2);
  std::vector<uint32_t> order;
  while (!heap.Empty()) {
    order.push_back(heap.Front());
    heap.Pop();
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1, 3, 4}));
  FifoSendOrder fifo;
  fifo.Push(1, 10, false, 0);
  fifo.Push(2, 5, false, 0);
  fifo.Push(3, 7, true, 9);
  EXPECT_EQ(fifo.QueuedBytes(), 22u);
  order.clear();
  while (!fifo.Empty()) {
    order.push_back(fifo.Front());
    fifo.Pop();
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(fifo.QueuedBytes(), 0u);
}

TEST(ReceiveSequenceWindowTest, Table) {
  ReceiveSequenceWindow window(kStreamSequenceMask);
  EXPECT_TRUE(window.Accept(Ms(1000), 500));   // the first, whatever it is
  EXPECT_FALSE(window.Accept(Ms(1000), 500));  // duplicate
  EXPECT_TRUE(window.Accept(Ms(1000), 501 + 8095));
  EXPECT_EQ(window.entry_count(), 1u + 8095 + 1);
  EXPECT_TRUE(window.Accept(Ms(1000), 600));                 // fills a placeholder
  EXPECT_FALSE(window.Accept(Ms(1000), 500 + 8097 + 8096));  // stale: too far ahead
  EXPECT_FALSE(window.Accept(Ms(1100), 499));                // stale: behind
  // More than 250 ms after the last success the stale one starts a new window.
  EXPECT_TRUE(window.Accept(Ms(1351), 499));
  EXPECT_EQ(window.base(), 499u);
  EXPECT_EQ(window.entry_count(), 1u);

  ReceiveSequenceWindow run(kStreamSequenceMask);
  ASSERT_TRUE(run.Accept(Ms(0), 1000));
  for (int i = 0; i < 128; ++i) EXPECT_FALSE(run.Accept(Ms(10), 10)) << i;
  EXPECT_TRUE(run.Accept(Ms(10), 10));

  ReceiveSequenceWindow expiring(kStreamSequenceMask);
  ASSERT_TRUE(expiring.Accept(Ms(0), 1));
  ASSERT_TRUE(expiring.Accept(Ms(5000), 3));
  expiring.Expire(Ms(10001));
  EXPECT_EQ(expiring.base(), 2u);  // entry 1 dropped; the gap at 2 is 10001 ms old too
  expiring.Expire(Ms(20000));
  EXPECT_EQ(expiring.entry_count(), 1u);  // the last entry stays
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
