#include "qovix_universal_transport/zorvat/core/stream/stream_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

struct CountingVisitor : StreamVisitor {
  void OnFrameSent(uint32_t, bool, bool) override {}
  void OnFrameLost(uint32_t) override {}
  void OnFrameReceived(uint32_t, bool) override { ++received; }
  void OnBufferedBytesChanged(int32_t) override {}
  int received = 0;
};

class StreamHandleTest : public ::testing::Test {
 protected:
  // The two sessions' streams: A opens stream 3 with tag 3 = 3; B, seeing
  // the peer's stream with tag 3 = 3, opens its own stream 9 with the same
  // tag.
  void SetUp() override {
    a_write_.reset(LinkStreamFactory().CreateStream(3, &a_owner_, 0, {}, &clock_));
    a_write_->SetPairKey(3);
    a_write_->SetupWriter(false);
    b_read_.reset(LinkStreamFactory().CreateStream(3, &b_owner_, 0, {}, &clock_));
    b_read_->SetupWriter(true);
    b_write_.reset(LinkStreamFactory().CreateStream(9, &b_owner_, 0, {}, &clock_));
    b_write_->SetPairKey(3);
    b_write_->SetupWriter(false);
    a_read_.reset(LinkStreamFactory().CreateStream(9, &a_owner_, 0, {}, &clock_));
    a_read_->SetupWriter(true);
  }

  ManualTransportServices clock_;
  FakeStreamOwner a_owner_;
  FakeStreamOwner b_owner_;
  StreamPtr a_write_, a_read_, b_write_, b_read_;
};

TEST_F(StreamHandleTest, PairsByTagAndAppliesPendingSettingsOnAttach) {
  StreamHandle a(&a_owner_, 3, a_write_.get(), nullptr);
  EXPECT_EQ(a.GetId(), 3);
  std::vector<RefBufferSlice> out;
  EXPECT_FALSE(a.Read(&out, 100));
  std::vector<std::string> first;
  std::vector<std::string> second;
  a.SetReadableCallback(
      [&first](const RefBufferSlice& m) {
        first.emplace_back(m.view());
        return true;
      },
      0);
  a.SetReadableCallback(
      [&second](const RefBufferSlice& m) {
        second.emplace_back(m.view());
        return true;
      },
      0);
  CountingVisitor visitor;
  a.SetVisitor(&visitor);
  EXPECT_EQ(a.Write(CopyToSlice("ping", 4), 0, 0), kStreamWriteOk);
  // The opening frame carries tag 3 = 3 for the peer's pairing.
  const StreamFrame opening = a_owner_.frames.at(0);
  TagValueMap tags;
  ASSERT_TRUE(tags.Parse(opening.params()));
  EXPECT_EQ(tags.Get(kStreamTagPair), 3u);
  EXPECT_EQ(tags.Get(kStreamTagKind), 0u);

  StreamHandle b(&b_owner_, 3, b_write_.get(), b_read_.get());
  b.Write(CopyToSlice("pong", 4), 0, 0);
  a.AttachReadStream(a_read_.get());
  for (const StreamFrame& frame : b_owner_.takeFrames()) a_read_->OnStreamFrame(frame);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, (std::vector<std::string>{"pong"}));
  EXPECT_EQ(visitor.received, 1);
}

TEST_F(StreamHandleTest, DestroyClosesTheWriteSideAndDetachesTheReadSide) {
  int calls = 0;
  {
    StreamHandle handle(&b_owner_, 3, b_write_.get(), b_read_.get());
    handle.SetReadableCallback(
        [&calls](const RefBufferSlice&) {
          ++calls;
          return true;
        },
        0);
  }
  ASSERT_EQ(b_owner_.closes.size(), 1u);
  EXPECT_EQ(b_owner_.closes[0].id, 9);
  EXPECT_EQ(b_owner_.closes[0].code, kStreamCloseDestroyed);
  EXPECT_EQ(b_owner_.closes[0].detail, "destroyed by peer");
  a_write_->Write(CopyToSlice("late", 4), 0, 0);
  for (const StreamFrame& frame : a_owner_.takeFrames()) b_read_->OnStreamFrame(frame);
  EXPECT_EQ(calls, 0);

  StreamHandle closed(&a_owner_, 3, a_write_.get(), nullptr);
  closed.OnStreamClosed(7, "gone");
  EXPECT_EQ(closed.Write(CopyToSlice("x", 1), 0, 0), kStreamWriteFinished);
  EXPECT_FALSE(closed.Open());
  EXPECT_EQ(a_owner_.closes.size(), 1u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
