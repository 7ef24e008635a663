#include "qovix_universal_transport/zorvat/core/stream/reliable_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/stream/flow_controller.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "testing/runtime/log_capture.h"
#include "testing/transport/fake_stream_owner.h"
#include "testing/transport/manual_transport_services.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::FakeStreamOwner;
using testing::ManualTransportServices;
using testing::StreamPipe;
using testing::StreamReleaser;
using StreamPtr = std::unique_ptr<TransportStream, StreamReleaser>;

constexpr uint16_t kControlKind = 5;

RefBufferSlice Slice(const std::string& text) {
  return CopyToSlice(text.data(), static_cast<uint32_t>(text.size()));
}

// An OffsetFramer frame on the wire: sequence, offset, message.
StreamFrame PeerFrame(uint16_t id, uint16_t sequence, uint64_t offset, const std::string& text) {
  StreamFrame frame(id);
  uint8_t head[10];
  DataWriter writer(sizeof(head), head);
  writer.WriteUInt16(sequence);
  writer.WriteVarInt62(offset);
  frame.data.Append(Slice(text));
  frame.data.Append(CopyToSlice(head, static_cast<uint32_t>(writer.length())));
  return testing::wireCopy(frame);
}

class ReliableStreamTest : public ::testing::Test {
 protected:
  StreamPtr Create(FakeStreamOwner* owner, uint16_t id) {
    StreamPtr stream(KemStreamFactory().CreateStream(id, owner, kControlKind, {}, &clock_));
    EXPECT_NE(stream, nullptr);
    return stream;
  }
  StreamPtr Receiver() {
    StreamPtr stream = Create(&receiver_owner_, 4);
    stream->SetupWriter(true);
    stream->SetReadableCallback(
        [this](const RefBufferSlice& message) {
          received_.append(message.view());
          ++messages_;
          return true;
        },
        0);
    return stream;
  }
  ReliableStream* AsReliable(const StreamPtr& stream) {
    return static_cast<ReliableStream*>(stream.get());
  }

  ManualTransportServices clock_;
  FakeStreamOwner sender_owner_;
  FakeStreamOwner receiver_owner_;
  std::string received_;
  int messages_ = 0;
};

// The control stream of the media-relay client (one frame at a time) and the
// transport link's batched reliable stream, with redundancy.
class ReliablePairTest : public ReliableStreamTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReliablePairTest, OneMegabyteArrivesInOrderThroughLossReorderAndDuplicates) {
  const bool batched = GetParam();
  StreamPtr sender(batched ? LinkStreamFactory().CreateStream(4, &sender_owner_, 4, {}, &clock_)
                           : KemStreamFactory().CreateStream(4, &sender_owner_, 5, {}, &clock_));
  sender->SetupWriter(false);
  if (batched) {
    ASSERT_TRUE(sender->SetRedundancy(3, 1));
  }
  StreamPtr receiver = Receiver();
  StreamPipe pipe(&clock_, 1234);
  pipe.connect(&sender_owner_, sender.get(), &receiver_owner_, receiver.get());
  pipe.loss = 0.1;
  pipe.reorder = 0.2;
  pipe.duplicate = 0.05;
  pipe.ack_loss = 0.05;

  std::mt19937 random(99);
  std::string sent;
  const size_t total = 1 << 20;
  int rounds = 0;
  while (sent.size() < total && rounds < 200000) {
    const size_t length = std::min<size_t>(total - sent.size(),
                                           std::uniform_int_distribution<size_t>(0, 5000)(random));
    std::string message(length, '\0');
    for (char& c : message) c = static_cast<char>(random());
    const int result = sender->Write(Slice(message), 0, 0);
    if (result == kStreamWriteOk || result == kStreamWriteQueued) {
      sent += message;
    } else {
      ASSERT_EQ(result, kStreamWriteNoRoom);
      pipe.round();
      ++rounds;
    }
  }
  pipe.run(100000);
  ASSERT_EQ(sent.size(), total);
  EXPECT_EQ(received_.size(), sent.size());
  EXPECT_TRUE(received_ == sent);
  EXPECT_TRUE(receiver_owner_.closes.empty());
  // The window was returned (and grew) as the receiver consumed.
  EXPECT_GT(sender->flow_controller()->send_window_offset(), uint64_t{total});
  EXPECT_GT(pipe.frames_carried, total / 1190);
}

INSTANTIATE_TEST_SUITE_P(Writers, ReliablePairTest, ::testing::Bool());

TEST_F(ReliableStreamTest, FirstFrameWithSequenceFiveWaitsForZeroToFour) {
  StreamPtr receiver = Receiver();
  std::string expected;
  receiver->OnStreamFrame(PeerFrame(4, 5, 5, "f"));
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(AsReliable(receiver)->buffered_slots(), 6u);
  for (uint16_t s : {3, 1, 0, 4, 2}) {
    receiver->OnStreamFrame(PeerFrame(4, s, s, std::string(1, static_cast<char>('a' + s))));
  }
  EXPECT_EQ(received_, "abcdef");
  EXPECT_EQ(messages_, 6);
  // Behind expected: too old; far ahead within the half space: accepted.
  testing::LogCapture log;
  receiver->OnStreamFrame(PeerFrame(4, 5, 5, "f"));
  EXPECT_EQ(log.count("received too old frame 5, expected 6"), 1);
  EXPECT_EQ(received_, "abcdef");
}

TEST_F(ReliableStreamTest, DataBeyondTheWindowClosesWithTheFlowControlError) {
  StreamPtr receiver = Receiver();
  uint16_t sequence = 0;
  uint64_t offset = 0;
  auto send = [&](size_t length) {
    receiver->OnStreamFrame(PeerFrame(4, sequence++, offset, std::string(length, 'x')));
    offset += length;
  };
  for (int i = 0; i < 16; ++i) send(1000);
  EXPECT_EQ(received_.size(), 16000u);
  ASSERT_FALSE(receiver_owner_.window_updates.empty());
  const uint64_t granted = receiver->flow_controller()->receive_window_offset();
  EXPECT_EQ(granted, receiver_owner_.window_updates.back().offset);
  // Hold delivery so nothing more is granted, then fill the grant exactly.
  receiver->SetReadableCallback(ReadableCallback(), 0);
  while (offset < granted) send(std::min<uint64_t>(1000, granted - offset));
  ASSERT_TRUE(receiver_owner_.closes.empty());
  send(1);
  ASSERT_EQ(receiver_owner_.closes.size(), 1u);
  EXPECT_EQ(receiver_owner_.closes[0].error, kFlowControlSentTooMuchData);
  EXPECT_EQ(AsReliable(receiver)->bytes_received(), granted);  // the last byte dropped
  EXPECT_EQ(AsReliable(receiver)->buffered_slots(), 0u);
  send(1);
  EXPECT_EQ(receiver_owner_.closes.size(), 1u);
}

TEST_F(ReliableStreamTest, ReassemblyIsCappedAhead) {
  StreamPtr receiver = Receiver();
  receiver->SetReadableCallback(ReadableCallback(), 0);
  testing::LogCapture log;
  receiver->OnStreamFrame(PeerFrame(4, 101, 0, ""));
  EXPECT_EQ(log.count("Lost too much frames"), 1);
  receiver->OnStreamFrame(PeerFrame(4, 202, 0, ""));  // 100 past the end of 102 slots
  EXPECT_EQ(log.count("Lost too much frames"), 1);
  receiver->OnStreamFrame(PeerFrame(4, 8095, 0, ""));
  EXPECT_TRUE(receiver_owner_.closes.empty());
  receiver->OnStreamFrame(PeerFrame(4, 8096, 0, ""));
  ASSERT_EQ(receiver_owner_.closes.size(), 1u);
  EXPECT_EQ(receiver_owner_.closes[0].error, kFlowControlSentTooMuchData);
  EXPECT_EQ(AsReliable(receiver)->buffered_slots(), 0u);
}

TEST_F(ReliableStreamTest, MessagesAreCutToTheFrameLength) {
  struct Case {
    size_t length;
    size_t frames;
  } cases[] = {{2380, 2}, {2381, 3}, {0, 1}};
  for (const Case& c : cases) {
    FakeStreamOwner owner;
    StreamPtr stream = Create(&owner, 4);
    stream->SetupWriter(false);
    // Established: the opening blocks no longer ride along.
    stream->Write(Slice("x"), 0, 0);
    stream->OnStreamFrameAcked(owner.takeFrames().at(0), 0, TimeDelta::FromMilliseconds(1));
    EXPECT_EQ(stream->Write(Slice(std::string(c.length, 'm')), 0, 0), kStreamWriteOk);
    std::vector<StreamFrame> frames = owner.takeFrames();
    ASSERT_EQ(frames.size(), c.frames) << c.length;
    if (c.length == 2380) {
      EXPECT_EQ(frames[0].data.total_length(), 1190u + 2 + 1);  // offset 1
      EXPECT_EQ(frames[1].data.total_length(), 1190u + 2 + 2);  // offset 1191
    }
    if (c.length == 0) {
      EXPECT_EQ(frames[0].data.total_length(), 3u);  // sequence and offset
    }
  }
}

// An owner that writes to the stream again from inside one send, as a
// writable callback run by the session may.
class ReenteringOwner : public FakeStreamOwner {
 public:
  int SendStreamFrame(const StreamFrame& frame) override {
    const int result = FakeStreamOwner::SendStreamFrame(frame);
    if (reenter) {
      std::function<void()> write = std::move(reenter);
      reenter = nullptr;
      write();
    }
    return result;
  }
  std::function<void()> reenter;
};

TEST_F(ReliableStreamTest, AWriteFromInsideASendLosesNoFrame) {
  // The inner write adds enough frames to grow the send cache while the
  // outer send still works on its entry, and puts its own frames first in
  // the send order: every frame must still go, and the bytes arrive whole.
  for (const size_t inner_length : {size_t{1}, size_t{3000}, size_t{40000}}) {
    ReenteringOwner owner;
    StreamPtr sender = Create(&owner, 4);
    sender->SetupWriter(false);
    sender->OnWindowUpdate(1 << 20);
    sender->Write(Slice("x"), 0, 0);
    sender->OnStreamFrameAcked(owner.frames.at(0), 0, TimeDelta::FromMilliseconds(1));
    const std::string inner(inner_length, 'i');
    owner.reenter = [&] { EXPECT_EQ(sender->Write(Slice(inner), 0, 0), kStreamWriteOk); };
    EXPECT_EQ(sender->Write(Slice("outer"), 0, 0), kStreamWriteOk);
    while (sender->WriteNext() != 0) {
    }
    received_.clear();
    StreamPtr receiver = Receiver();
    for (const StreamFrame& frame : owner.takeFrames()) receiver->OnStreamFrame(frame);
    EXPECT_TRUE(received_ == "xouter" + inner)
        << inner_length << " written, " << received_.size() << " received";
  }
}

TEST_F(ReliableStreamTest, SendsAreHeldAtTheWindowAndResumeOnWindowUpdate) {
  StreamPtr sender = Create(&sender_owner_, 4);
  sender->SetupWriter(false);
  EXPECT_EQ(sender->Write(Slice(std::string(16384, 'a')), 0, 0), kStreamWriteOk);
  EXPECT_EQ(sender->Write(Slice("b"), 0, 0), kStreamWriteQueued);
  const size_t before = sender_owner_.frames.size();
  EXPECT_EQ(sender->WriteNext(), 0u);
  sender->OnWindowUpdate(16385);
  ASSERT_EQ(sender_owner_.frames.size(), before + 1);
  EXPECT_EQ(sender_owner_.frames.back().data.total_length(), 1u + 2 + 4);
}

// Acknowledged bytes leave the send cache at the acknowledgement, not at the
// next tick: a full cache takes writes again, and says so through the
// writable callback, as soon as its front is acknowledged (held to the tick,
// a stream ran at most its 1 MiB cache per 10 ms tick). An acknowledgement
// behind an unacknowledged front frees nothing. Both writers: the media-relay
// client's control stream and the transport link's batched stream.
TEST_F(ReliableStreamTest, AcknowledgedFrontMakesRoomBeforeTheTick) {
  for (const bool batched : {false, true}) {
    FakeStreamOwner owner;
    StreamPtr sender(batched ? LinkStreamFactory().CreateStream(4, &owner, 4, {}, &clock_)
                             : KemStreamFactory().CreateStream(4, &owner, 5, {}, &clock_));
    sender->SetupWriter(false);
    sender->OnWindowUpdate(uint64_t{64} << 20);
    uint32_t notified = 0;  // the room the last writable notification offered
    sender->SetWritableCallback([&](uint32_t room) { notified = room; }, 1);
    const std::string message(1000, 'm');
    int written = 0;
    int result = kStreamWriteOk;
    while (written < 5000) {
      result = sender->Write(Slice(message), 0, 0);
      if (result != kStreamWriteOk && result != kStreamWriteQueued) break;
      ++written;
      while (sender->WriteNext() != 0) {
      }
    }
    ASSERT_EQ(result, kStreamWriteNoRoom) << batched;
    EXPECT_GT(written, 1000) << batched;  // about 1 MiB went in first
    std::vector<StreamFrame> frames = owner.takeFrames();
    ASSERT_GE(frames.size(), 2u) << batched;
    const TimeDelta now = TimeDelta::FromMilliseconds(1);
    EXPECT_TRUE(sender->OnStreamFrameAcked(frames[1], 0, now)) << batched;
    EXPECT_EQ(sender->Write(Slice(message), 0, 0), kStreamWriteNoRoom) << batched;
    EXPECT_LT(notified, message.size()) << batched;
    EXPECT_TRUE(sender->OnStreamFrameAcked(frames[0], 0, now)) << batched;
    EXPECT_GE(notified, message.size()) << batched;
    EXPECT_NE(sender->Write(Slice(message), 0, 0), kStreamWriteNoRoom) << batched;
  }
}

TEST_F(ReliableStreamTest, GracefulCloseSendsFinishAfterFirstAckAndRefusesWrites) {
  StreamPtr sender = Create(&sender_owner_, 4);
  sender->SetupWriter(false);
  StreamPtr receiver = Receiver();
  sender->Write(Slice("hello"), 0, 0);
  sender->Write(Slice("world"), 0, 0);
  sender->CloseFromSession(0, 0, "");
  EXPECT_EQ(sender->Write(Slice("late"), 0, 0), kStreamWriteFinished);
  EXPECT_TRUE(sender_owner_.finishes.empty());
  StreamPipe pipe(&clock_, 5);
  pipe.connect(&sender_owner_, sender.get(), &receiver_owner_, receiver.get());
  pipe.run(50);
  EXPECT_EQ(received_, "helloworld");
  ASSERT_EQ(sender_owner_.closes.size(), 1u);
  EXPECT_EQ(sender_owner_.closes[0].error, 0);
  ASSERT_EQ(receiver_owner_.closes.size(), 1u);  // the peer's Finish completed it
  EXPECT_TRUE(AsReliable(receiver)->closed());
}

TEST_F(ReliableStreamTest, ModeOneWaitsForReadToDrainTheHead) {
  StreamPtr receiver = Receiver();
  int calls = 0;
  receiver->SetReadableCallback(
      [&calls](const RefBufferSlice&) {
        ++calls;
        return false;
      },
      1);
  receiver->OnStreamFrame(PeerFrame(4, 0, 0, "a"));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(AsReliable(receiver)->head_ready());
  receiver->OnStreamFrame(PeerFrame(4, 1, 1, "b"));
  EXPECT_EQ(calls, 1);
  std::vector<RefBufferSlice> out;
  ASSERT_TRUE(receiver->Read(&out, 1000));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].view(), "a");
  EXPECT_FALSE(AsReliable(receiver)->head_ready());
  receiver->OnStreamFrame(PeerFrame(4, 2, 2, "c"));
  EXPECT_EQ(calls, 2);
  // Read stops at the byte limit.
  receiver->SetReadableCallback(ReadableCallback(), 0);
  receiver->OnStreamFrame(PeerFrame(4, 3, 3, "dd"));
  out.clear();
  ASSERT_TRUE(receiver->Read(&out, 1));
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
