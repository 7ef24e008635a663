#include "qovix_universal_transport/zorvat/core/control_frame_manager.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"

namespace qovix {
namespace zorvat {
namespace {

// Takes frames while `accept` is true and records their ids.
class RecordingWriter : public ControlFrameWriter {
 public:
  bool SendControlFrame(const ControlFrame& frame) override {
    if (!accept) return false;
    written.push_back(frame.control_id);
    return true;
  }
  void OnControlFrameOverflow() override { ++overflows; }

  bool accept = true;
  std::vector<uint16_t> written;
  int overflows = 0;
};

ControlFrame Blocked(uint16_t stream) { return ControlFrame(ControlFrame::kBlocked, 0, stream, 1); }
ControlFrame WindowUpdate(uint16_t stream, uint64_t offset) {
  return ControlFrame(ControlFrame::kWindowUpdate, 0, stream, offset);
}
ControlFrame WithId(ControlFrame frame, uint16_t id) {
  frame.control_id = id;
  return frame;
}

TEST(ControlFrameManagerTest, NumbersWritesInOrderAndCountsBytes) {
  RecordingWriter writer;
  ConnectionStats stats;
  ControlFrameManager manager(&writer, &stats);
  writer.accept = false;
  EXPECT_TRUE(manager.WriteOrBufferControlFrame(Blocked(1)));
  EXPECT_TRUE(manager.WriteOrBufferControlFrame(Blocked(2)));
  EXPECT_TRUE(manager.WriteOrBufferControlFrame(Blocked(3)));
  EXPECT_TRUE(writer.written.empty());
  EXPECT_TRUE(manager.HasPendingWork());
  writer.accept = true;
  // A fourth frame behind unsent ones is only buffered.
  manager.WriteOrBufferControlFrame(Blocked(4));
  EXPECT_TRUE(writer.written.empty());
  manager.OnCanWrite();
  EXPECT_EQ(writer.written, (std::vector<uint16_t>{0, 1, 2, 3}));
  EXPECT_FALSE(manager.HasPendingWork());
  const uint32_t size = static_cast<uint32_t>(Blocked(1).SerializedSize());
  EXPECT_EQ(stats.sent_control_bytes[ControlFrame::kBlocked], 4 * size);
  EXPECT_EQ(stats.sent_control_bytes[ConnectionStats::kControlAll], 4 * size);
}

TEST(ControlFrameManagerTest, IdsWrapAndStayInSerialOrder) {
  EXPECT_TRUE(ControlFrameManager::IdAfter(0, 65535));
  EXPECT_FALSE(ControlFrameManager::IdAfter(65535, 0));
  EXPECT_FALSE(ControlFrameManager::IdAfter(32767, 0)) << "half the space away is unordered";
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  for (int i = 0; i < 65535; ++i) {
    ASSERT_TRUE(manager.WriteOrBufferControlFrame(Blocked(1)));
    ASSERT_TRUE(manager.OnControlFrameAcked(WithId(Blocked(1), static_cast<uint16_t>(i))));
  }
  EXPECT_EQ(manager.next_id(), 65535);
  writer.accept = false;
  manager.WriteOrBufferControlFrame(Blocked(1));  // 65535
  manager.WriteOrBufferControlFrame(Blocked(1));  // 0
  writer.accept = true;
  manager.OnCanWrite();
  ASSERT_GE(writer.written.size(), 2u);
  EXPECT_EQ(writer.written[writer.written.size() - 2], 65535);
  EXPECT_EQ(writer.written.back(), 0);
  // Lose both, then retransmit: 65535 goes before 0.
  writer.written.clear();
  writer.accept = false;
  manager.OnControlFrameLost(WithId(Blocked(1), 0));
  manager.OnControlFrameLost(WithId(Blocked(1), 65535));
  writer.accept = true;
  manager.OnCanWrite();
  EXPECT_EQ(writer.written, (std::vector<uint16_t>{65535, 0}));
}

TEST(ControlFrameManagerTest, PiggybackingTakesRetransmissionsFirst) {
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  manager.WriteOrBufferControlFrame(Blocked(1));  // 0, written
  manager.WriteOrBufferControlFrame(Blocked(2));  // 1, written
  writer.accept = false;
  manager.WriteOrBufferControlFrame(Blocked(3));  // 2, unsent
  manager.OnControlFrameLost(WithId(Blocked(2), 1));
  ControlFrame first = manager.NextFrameForPiggybacking();
  EXPECT_EQ(first.control_id, 1);
  EXPECT_EQ(first.stream_id, 2u);
  ControlFrame second = manager.NextFrameForPiggybacking();
  EXPECT_EQ(second.control_id, 2);
  EXPECT_FALSE(manager.HasPendingWork());
  ControlFrame none = manager.NextFrameForPiggybacking();
  EXPECT_EQ(none.kind, ControlFrame::kWindowUpdate);
  EXPECT_EQ(none.control_id, 0);
  EXPECT_EQ(none.stream_id, 0u);
}

TEST(ControlFrameManagerTest, AcknowledgementFreesPayloadAndTrimsFromTheFront) {
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  for (uint16_t s = 1; s <= 3; ++s) manager.WriteOrBufferControlFrame(Blocked(s));
  EXPECT_TRUE(manager.OnControlFrameAcked(WithId(Blocked(2), 1)));
  EXPECT_EQ(manager.size(), 3u) << "a middle frame stays until those before it go";
  ASSERT_NE(manager.Find(1), nullptr);
  EXPECT_TRUE(manager.Find(1)->payload.empty());
  EXPECT_FALSE(manager.OnControlFrameAcked(WithId(Blocked(2), 1))) << "twice";
  EXPECT_TRUE(manager.OnControlFrameAcked(WithId(Blocked(1), 0)));
  EXPECT_EQ(manager.size(), 1u);
  EXPECT_EQ(manager.least_unacked(), 2);
}

TEST(ControlFrameManagerTest, OutOfRangeAndUnsentIdsAreIgnored) {
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  manager.WriteOrBufferControlFrame(Blocked(1));
  writer.accept = false;
  manager.WriteOrBufferControlFrame(Blocked(2));  // id 1, never written
  for (uint16_t id : {uint16_t{1}, uint16_t{2}, uint16_t{500}, uint16_t{40000}, uint16_t{65535}}) {
    EXPECT_FALSE(manager.OnControlFrameAcked(WithId(Blocked(1), id))) << id;
    manager.OnControlFrameLost(WithId(Blocked(1), id));
  }
  EXPECT_EQ(manager.pending_retransmissions(), 0u);
  EXPECT_EQ(manager.size(), 2u);
}

TEST(ControlFrameManagerTest, OnlyTheNewestWrittenWindowUpdateStaysOutstanding) {
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  manager.WriteOrBufferControlFrame(WindowUpdate(5, 100));  // 0, written
  manager.WriteOrBufferControlFrame(WindowUpdate(5, 200));  // 1: acks 0
  EXPECT_EQ(manager.least_unacked(), 1);
  EXPECT_EQ(manager.size(), 1u);
  // An unwritten older update is not affected and still goes out.
  writer.accept = false;
  manager.WriteOrBufferControlFrame(WindowUpdate(6, 10));  // 2, unsent
  manager.WriteOrBufferControlFrame(WindowUpdate(6, 20));  // 3, unsent
  writer.accept = true;
  writer.written.clear();
  manager.OnCanWrite();
  EXPECT_EQ(writer.written, (std::vector<uint16_t>{2, 3}));
  // Acknowledging the newest clears the mapping: a later update acks nothing.
  EXPECT_TRUE(manager.OnControlFrameAcked(WithId(WindowUpdate(6, 20), 3)));
  const size_t before = manager.size();
  manager.WriteOrBufferControlFrame(WindowUpdate(6, 30));
  EXPECT_EQ(manager.size(), before + 1);
}

TEST(ControlFrameManagerTest, FullBufferDropsTheOldestWrittenFrame) {
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  for (size_t i = 0; i < ControlFrameManager::kMaxBufferedFrames; ++i) {
    manager.WriteOrBufferControlFrame(Blocked(1));
  }
  EXPECT_TRUE(manager.WriteOrBufferControlFrame(Blocked(1)));
  EXPECT_EQ(manager.size(), ControlFrameManager::kMaxBufferedFrames);
  EXPECT_EQ(manager.least_unacked(), 1);
  EXPECT_EQ(writer.overflows, 0);
}

TEST(ControlFrameManagerTest, FullBufferOfUnwrittenFramesRefusesAndAsksToCloseOnce) {
  RecordingWriter writer;
  writer.accept = false;
  ControlFrameManager manager(&writer, nullptr);
  for (size_t i = 0; i < ControlFrameManager::kMaxBufferedFrames; ++i) {
    ASSERT_TRUE(manager.WriteOrBufferControlFrame(Blocked(1)));
  }
  EXPECT_FALSE(manager.WriteOrBufferControlFrame(Blocked(1)));
  EXPECT_FALSE(manager.WriteOrBufferControlFrame(WindowUpdate(2, 1)));
  EXPECT_EQ(manager.size(), ControlFrameManager::kMaxBufferedFrames);
  EXPECT_EQ(writer.overflows, 1);
  EXPECT_TRUE(manager.overflowed());
  writer.accept = true;
  manager.OnCanWrite();
  EXPECT_EQ(writer.written.size(), ControlFrameManager::kMaxBufferedFrames);
}

TEST(ControlFrameManagerTest, LostFramesAreRetransmittedLowestIdFirst) {
  RecordingWriter writer;
  ControlFrameManager manager(&writer, nullptr);
  for (uint16_t s = 1; s <= 4; ++s) manager.WriteOrBufferControlFrame(Blocked(s));
  writer.written.clear();
  writer.accept = false;
  manager.WriteOrBufferControlFrame(Blocked(9));  // 4, unsent
  for (uint16_t id : {uint16_t{3}, uint16_t{0}, uint16_t{2}, uint16_t{0}}) {
    manager.OnControlFrameLost(WithId(Blocked(1), id));
  }
  EXPECT_EQ(manager.pending_retransmissions(), 3u);
  writer.accept = true;
  manager.OnCanWrite();
  EXPECT_EQ(writer.written, (std::vector<uint16_t>{0, 2, 3, 4}));
  EXPECT_FALSE(manager.HasPendingWork());
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
