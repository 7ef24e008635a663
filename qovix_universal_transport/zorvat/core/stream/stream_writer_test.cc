#include "qovix_universal_transport/zorvat/core/stream/frame_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/stream/message_streams.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "testing/transport/fake_stream_owner.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::FakeStreamOwner;
using testing::ManualTransportServices;
using testing::StreamReleaser;
using StreamPtr = std::unique_ptr<TransportStream, StreamReleaser>;

RefBufferSlice Message(uint8_t tag, size_t length = 4) {
  std::vector<uint8_t> bytes(length, tag);
  return CopyToSlice(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The DefaultFramer sequences of the frames, in order.
std::vector<uint32_t> Sequences(const std::vector<StreamFrame>& frames) {
  std::vector<uint32_t> out;
  DefaultFramer framer;
  for (const StreamFrame& frame : frames) {
    uint32_t sequence = 0;
    if (frame.data.count() > 0 && framer.Sequence(frame.data.slice(0), &sequence)) {
      out.push_back(sequence);
    }
  }
  return out;
}

class StreamWriterTest : public ::testing::Test {
 protected:
  // A link kind-0 stream (unreliable, one frame at a time) or a kem kind-0
  // stream (unreliable, batches).
  StreamPtr Create(bool batches) {
    StreamPtr stream(batches ? KemStreamFactory().CreateStream(6, &owner_, 0, {}, &clock_)
                             : LinkStreamFactory().CreateStream(6, &owner_, 0, {}, &clock_));
    stream->SetupWriter(false);
    return stream;
  }
  // Acknowledges the stream's first frame so that batching starts.
  void Establish(TransportStream* stream) {
    stream->Write(Message(0xee), 0, 0);
    stream->OnStreamFrameAcked(owner_.takeFrames().at(0), 0, Now());
  }
  TimeDelta Now() const { return TimeDelta::FromMilliseconds(clock_.now_ms); }

  ManualTransportServices clock_;
  FakeStreamOwner owner_;
};

TEST_F(StreamWriterTest, NothingIsSentBeforeDataOrOpen) {
  StreamPtr stream = Create(false);
  EXPECT_FALSE(stream->HasPendingData(nullptr));
  EXPECT_EQ(stream->WriteNext(), 0u);
  EXPECT_TRUE(owner_.frames.empty());
}

TEST_F(StreamWriterTest, OpeningFrameIsRepeatedAtHalfRtt) {
  owner_.rtt = TimeDelta::FromMilliseconds(40);
  StreamPtr stream = Create(false);
  ASSERT_TRUE(stream->Open());
  ASSERT_GT(stream->WriteNext(), 0u);
  ASSERT_EQ(owner_.frames.size(), 1u);
  EXPECT_EQ(owner_.frames[0].data.total_length(), 0u);
  EXPECT_FALSE(owner_.frames[0].params().empty());
  clock_.now_ms += 19;
  EXPECT_EQ(stream->WriteNext(), 0u);
  clock_.now_ms += 1;
  EXPECT_GT(stream->WriteNext(), 0u);
  EXPECT_EQ(owner_.frames.size(), 2u);
  // A data frame that fits carries the opening blocks along; once the peer
  // acknowledges one, they are gone, and a loss resends data only.
  EXPECT_EQ(stream->Write(Message(1), 0, 0), kStreamWriteOk);
  const StreamFrame with_data = owner_.frames.back();
  EXPECT_FALSE(with_data.params().empty());
  EXPECT_EQ(with_data.data.total_length(), 6u);
  const size_t before_loss = owner_.frames.size();
  stream->OnStreamFrameLost(with_data);
  ASSERT_EQ(owner_.frames.size(), before_loss + 1);  // the data goes out again
  EXPECT_EQ(Sequences({owner_.frames.back()}), Sequences({with_data}));
  clock_.now_ms += 5;
  stream->OnStreamFrameAcked(owner_.frames[0], 0, Now());
  // Opened at 1000, first sent at 1000, acknowledged at 1025.
  ASSERT_EQ(owner_.handshakes.size(), 1u);
  EXPECT_EQ(owner_.handshakes[0].network_ms, 25);
  EXPECT_EQ(owner_.handshakes[0].write_ms, 0);
  stream->Write(Message(2), 0, 0);
  EXPECT_TRUE(owner_.frames.back().params().empty());
}

TEST_F(StreamWriterTest, RetransmissionLimits) {
  struct Case {
    const char* name;
    int kind;       // link factory kind
    int set_limit;  // -1: keep
    int expected;
  } cases[] = {{"unreliable", 0, -1, 5},
               {"after SetMaxRetransmissions(2)", 0, 2, 2},
               {"no-retransmit", 1, -1, 0}};
  for (const Case& c : cases) {
    FakeStreamOwner owner;
    StreamPtr stream(LinkStreamFactory().CreateStream(6, &owner, c.kind, {}, &clock_));
    stream->SetupWriter(false);
    if (c.set_limit >= 0) stream->SetMaxRetransmissions(static_cast<uint16_t>(c.set_limit), true);
    stream->Write(Message(1), 0, 0);
    int sends = 0;
    while (!owner.frames.empty() && sends < 50) {
      std::vector<StreamFrame> frames = owner.takeFrames();
      for (const StreamFrame& frame : frames) {
        if (frame.data.total_length() == 0) continue;
        ++sends;
        stream->OnStreamFrameLost(frame);
      }
    }
    EXPECT_EQ(sends, 1 + c.expected) << c.name;
  }
  // Write flag bit 1 marks a frame never to be resent.
  FakeStreamOwner owner;
  StreamPtr stream(LinkStreamFactory().CreateStream(6, &owner, 0, {}, &clock_));
  stream->SetupWriter(false);
  stream->Write(Message(1), kWriteNoRetransmit, 0);
  stream->OnStreamFrameLost(owner.takeFrames().at(0));
  EXPECT_TRUE(owner.frames.empty());
  // A remote limit travels as an Option frame with tag 1.
  stream->SetMaxRetransmissions(3, false);
  ASSERT_EQ(owner.options.size(), 1u);
  EXPECT_EQ(owner.options[0].second.Get(kStreamOptionRetransmissions), 3u);
}

TEST_F(StreamWriterTest, BatchesRepeatTheNewestFrames) {
  StreamPtr stream = Create(true);
  Establish(stream.get());
  ASSERT_TRUE(stream->SetRedundancy(3, 2));
  EXPECT_FALSE(stream->SetRedundancy(2, 2));
  uint8_t group = 0;
  uint8_t repeated = 0;
  ASSERT_TRUE(stream->GetRedundancy(&group, &repeated));
  EXPECT_EQ(group, 3);
  EXPECT_EQ(repeated, 2);
  std::vector<std::vector<uint32_t>> batches;
  for (uint8_t i = 1; i <= 4; ++i) {
    stream->Write(Message(i), 0, 0);
    batches.push_back(Sequences(owner_.takeFrames()));
  }
  EXPECT_EQ(batches, (std::vector<std::vector<uint32_t>>{{1}, {1, 2}, {1, 2, 3}, {2, 3, 4}}));
}

TEST_F(StreamWriterTest, PartialBatchIsFlushedAfterTheInterval) {
  StreamPtr stream = Create(true);
  Establish(stream.get());
  ASSERT_TRUE(stream->SetRedundancy(4, 2));
  std::vector<std::vector<uint32_t>> batches;
  for (uint8_t i = 1; i <= 3; ++i) {
    stream->Write(Message(i), 0, 0);
    batches.push_back(Sequences(owner_.takeFrames()));
  }
  EXPECT_EQ(batches, (std::vector<std::vector<uint32_t>>{{1}, {1, 2}, {}}));
  clock_.now_ms += 50;
  stream->Tick(TimeDelta::FromMilliseconds(clock_.now_ms));
  EXPECT_TRUE(owner_.frames.empty());
  clock_.now_ms += 1;
  stream->Tick(TimeDelta::FromMilliseconds(clock_.now_ms));
  EXPECT_EQ(Sequences(owner_.takeFrames()), (std::vector<uint32_t>{1, 2, 3}));
  stream->Write(Message(4), 0, 0);  // the batch starts empty again
  EXPECT_EQ(Sequences(owner_.takeFrames()), (std::vector<uint32_t>{4}));
}

TEST_F(StreamWriterTest, BatchEndIsNotRepeatedAndRepeatedFramesWaitForAllLosses) {
  StreamPtr stream = Create(true);
  Establish(stream.get());
  ASSERT_TRUE(stream->SetRedundancy(3, 2));
  stream->Write(Message(1), kWriteEndOfBatch, 0);
  std::vector<StreamFrame> first = owner_.takeFrames();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].flags & StreamFrame::kEndOfBatch, 0);
  stream->Write(Message(2), 0, 0);
  std::vector<StreamFrame> second = owner_.takeFrames();
  EXPECT_EQ(Sequences(second), (std::vector<uint32_t>{2}));
  stream->Write(Message(3), 0, 0);
  std::vector<StreamFrame> third = owner_.takeFrames();
  EXPECT_EQ(Sequences(third), (std::vector<uint32_t>{2, 3}));
  // Frame 2 went out twice: one loss report is not enough.
  stream->OnStreamFrameLost(second[0]);
  EXPECT_TRUE(owner_.frames.empty());
  stream->OnStreamFrameLost(third[0]);
  // Still in the live batch: the next batch repeats it.
  EXPECT_TRUE(owner_.frames.empty());
  // Frame 1 (batch end, not repeated) is resent at its loss.
  stream->OnStreamFrameLost(first[0]);
  EXPECT_EQ(Sequences(owner_.takeFrames()), (std::vector<uint32_t>{2, 3, 1}));
}

// The batch's list and index entries are reused from write to write: a
// reused entry must carry only its new frame (no end-of-batch mark or
// removal left from before, acks still find it) and a dropped one must hold
// no message buffer.
TEST_F(StreamWriterTest, ReusedBatchEntriesCarryOnlyTheirOwnFrame) {
  StreamPtr stream = Create(true);
  Establish(stream.get());
  ASSERT_TRUE(stream->SetRedundancy(3, 2));
  RefBufferSlice first = Message(1);
  RefBuffer* buffer = first.buffer();
  stream->Write(first, kWriteEndOfBatch, 0);
  std::vector<StreamFrame> sent = owner_.takeFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].flags & StreamFrame::kEndOfBatch, 0);
  stream->OnStreamFrameAcked(sent[0], 0, Now());
  sent.clear();
  stream->Tick(Now());
  EXPECT_EQ(buffer->ref_count(), 1);  // only the test's own reference is left

  std::vector<std::vector<uint32_t>> batches;
  std::vector<StreamFrame> acked;
  for (uint8_t i = 2; i <= 7; ++i) {
    stream->Write(Message(i), 0, 0);
    sent = owner_.takeFrames();
    for (const StreamFrame& frame : sent) EXPECT_EQ(frame.flags & StreamFrame::kEndOfBatch, 0);
    batches.push_back(Sequences(sent));
    // Frame 3, acked while live, leaves the batches that follow.
    if (i == 3) stream->OnStreamFrameAcked(sent.back(), 0, Now());
  }
  EXPECT_EQ(batches, (std::vector<std::vector<uint32_t>>{
                         {2}, {2, 3}, {2, 4}, {4, 5}, {4, 5, 6}, {5, 6, 7}}));
}

// A frame lost on its only transmission and never to be resent must not
// hold the cache: a stream writing faster than the cache's sequence window
// per frame lifetime would otherwise be refused behind it.
TEST_F(StreamWriterTest, LostUnresendableFrameDoesNotBlockAFastStream) {
  struct Case {
    const char* name;
    uint8_t flags;
    uint16_t limit;
  };
  const Case cases[] = {{"no-retransmit flag", kWriteNoRetransmit, kUnlimitedRetransmissions},
                        {"retransmission limit 0", 0, 0}};
  for (const Case& c : cases) {
    for (const bool batches : {false, true}) {
      owner_.takeFrames();
      StreamPtr stream = Create(batches);
      Establish(stream.get());
      stream->SetMaxRetransmissions(c.limit, true);
      owner_.options.clear();
      ASSERT_EQ(stream->Write(Message(1), c.flags, 0), kStreamWriteOk) << c.name;
      int lost = 0;
      for (const StreamFrame& frame : owner_.takeFrames()) {
        if (frame.data.total_length() == 0) continue;
        stream->OnStreamFrameLost(frame);
        ++lost;
      }
      ASSERT_EQ(lost, 1) << c.name;
      EXPECT_TRUE(owner_.frames.empty()) << c.name;  // not resent
      // More than half the 16-bit sequence space follows it, every frame
      // acked, all well inside one frame lifetime.
      int refused = 0;
      for (int i = 0; i < 33000; ++i) {
        if (stream->Write(Message(2), c.flags, 0) == kStreamWriteNoRoom) ++refused;
        for (const StreamFrame& frame : owner_.takeFrames()) {
          stream->OnStreamFrameAcked(frame, 0, Now());
        }
        if (i % 100 == 0) {
          clock_.now_ms += 1;
          stream->Tick(Now());
        }
      }
      EXPECT_EQ(refused, 0) << c.name << (batches ? ", batches" : ", single frames");
    }
  }
}

TEST_F(StreamWriterTest, BlockedSessionKeepsTheFrameQueued) {
  StreamPtr stream = Create(false);
  owner_.blocked = true;
  EXPECT_EQ(stream->Write(Message(1), 0, 0), kStreamWriteQueued);
  uint8_t priority = 0;
  EXPECT_TRUE(stream->HasPendingData(&priority));
  owner_.blocked = false;
  EXPECT_GT(stream->WriteNext(), 0u);
  EXPECT_FALSE(stream->HasPendingData(&priority));
}

TEST_F(StreamWriterTest, WritableModeOneWaitsForARefusal) {
  StreamPtr stream = Create(false);
  std::vector<uint32_t> told;
  stream->SetWritableCallback([&told](uint32_t n) { told.push_back(n); }, 1);
  stream->writer()->SetMaxBytes(100);
  stream->Tick(TimeDelta::FromMilliseconds(clock_.now_ms));
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(stream->Write(Message(1, 90), 0, 0), kStreamWriteOk);
  EXPECT_EQ(stream->Write(Message(2, 20), 0, 0), kStreamWriteNoRoom);
  stream->OnStreamFrameAcked(owner_.takeFrames().at(0), 0, TimeDelta::FromMilliseconds(1));
  stream->Tick(TimeDelta::FromMilliseconds(clock_.now_ms));  // the acked frame leaves the cache
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], 100u - 10 - stream->writer()->OpenOverhead());
  stream->Tick(TimeDelta::FromMilliseconds(clock_.now_ms));
  EXPECT_EQ(told.size(), 1u);  // write_blocked cleared
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
