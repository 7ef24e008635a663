#include "qovix_universal_transport/zorvat/core/stream/message_streams.h"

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

TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

// A uri-148 media-relay packet: 14 bytes of framing, u16 sequence, u16,
// then the video header (frame key, count, index, 4 bytes, flags).
RefBufferSlice VideoPacket(uint16_t sequence, uint32_t key, uint16_t count, uint16_t index,
                           uint32_t flags) {
  std::vector<uint8_t> packet(14 + 40, 0);
  uint8_t* body = packet.data() + 14;
  body[0] = static_cast<uint8_t>(sequence);
  body[1] = static_cast<uint8_t>(sequence >> 8);
  for (int i = 0; i < 4; ++i) body[4 + i] = static_cast<uint8_t>(key >> (8 * i));
  body[8] = static_cast<uint8_t>(count);
  body[10] = static_cast<uint8_t>(index);
  for (int i = 0; i < 4; ++i) body[16 + i] = static_cast<uint8_t>(flags >> (8 * i));
  return CopyToSlice(packet.data(), static_cast<uint32_t>(packet.size()));
}

constexpr uint32_t kType2TwoRedundant = (2u << 3) | (2u << 8);  // needed = count - 2

class VideoStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> meta;
    ASSERT_TRUE(BuildStreamMeta(1, 2, &meta));
    stream_.reset(KemStreamFactory().CreateStream(8, &owner_, 3, meta, &clock_));
    stream_->SetupWriter(false);
  }
  // Sends the packets of frame `key`; answers their frames as sent.
  std::vector<StreamFrame> SendFrame(uint32_t key, uint16_t count, uint16_t first_sequence) {
    for (uint16_t i = 0; i < count; ++i) {
      EXPECT_EQ(
          stream_->Write(VideoPacket(first_sequence + i, key, count, i, kType2TwoRedundant), 0, 0),
          kStreamWriteOk);
    }
    return owner_.takeFrames();
  }
  VideoStream* video() { return static_cast<VideoStream*>(stream_.get()); }
  void Tick() { stream_->Tick(Ms(clock_.now_ms)); }

  ManualTransportServices clock_;
  FakeStreamOwner owner_;
  StreamPtr stream_;
};

TEST_F(VideoStreamTest, CompleteFrameIsNotResent) {
  std::vector<StreamFrame> frames = SendFrame(100, 10, 0);
  ASSERT_EQ(frames.size(), 10u);
  for (int i = 0; i < 8; ++i) stream_->OnStreamFrameAcked(frames[i], 0, Ms(clock_.now_ms));
  EXPECT_EQ(video()->frame_records(), 0u);
  stream_->OnStreamFrameLost(frames[9]);
  EXPECT_TRUE(owner_.frames.empty());
}

TEST_F(VideoStreamTest, OlderFrameResentAtOnceNewestWaitsFiftyMilliseconds) {
  std::vector<StreamFrame> old_frame = SendFrame(100, 10, 0);
  std::vector<StreamFrame> new_frame = SendFrame(101, 10, 10);
  stream_->OnStreamFrameAcked(new_frame[0], 0, Ms(clock_.now_ms));  // newest acked: 101
  stream_->OnStreamFrameLost(old_frame[3]);
  EXPECT_EQ(owner_.takeFrames().size(), 1u);
  stream_->OnStreamFrameLost(new_frame[4]);
  EXPECT_TRUE(owner_.frames.empty());
  EXPECT_EQ(video()->deferred_count(), 1u);
  clock_.now_ms += 49;
  Tick();
  EXPECT_TRUE(owner_.frames.empty());
  clock_.now_ms += 1;
  Tick();
  EXPECT_EQ(owner_.takeFrames().size(), 1u);
  // Postponed for a frame that completes meanwhile: dropped.
  stream_->OnStreamFrameLost(new_frame[5]);
  for (int i = 1; i < 10; ++i) stream_->OnStreamFrameAcked(new_frame[i], 0, Ms(clock_.now_ms));
  clock_.now_ms += 60;
  Tick();
  EXPECT_TRUE(owner_.frames.empty());
}

TEST_F(VideoStreamTest, AdaptiveRetransmitAllFollowsSmoothedLoss) {
  struct Case {
    float loss;
    bool flag;
    bool retransmit_all;
  } cases[] = {{0.1f, true, false}, {0.5f, true, true}, {0.1f, false, true}, {0.0f, true, true}};
  for (const Case& c : cases) {
    SetUp();
    owner_.stats.loss_rate = c.loss;
    owner_.stats.send_algorithm_value = c.flag ? 1 : 0;
    for (int i = 0; i < 40; ++i) {
      clock_.now_ms += 600;
      Tick();
    }
    EXPECT_EQ(video()->retransmit_all(), c.retransmit_all) << c.loss << " " << c.flag;
  }
  // With retransmit_all off, only packets below `needed` are resent.
  owner_.stats.loss_rate = 0.1f;
  owner_.stats.send_algorithm_value = 1;
  SetUp();
  clock_.now_ms += 600;
  Tick();
  ASSERT_FALSE(video()->retransmit_all());
  std::vector<StreamFrame> old_frame = SendFrame(200, 10, 0);
  std::vector<StreamFrame> new_frame = SendFrame(201, 10, 10);
  stream_->OnStreamFrameAcked(new_frame[0], 0, Ms(clock_.now_ms));
  stream_->OnStreamFrameLost(old_frame[9]);
  EXPECT_TRUE(owner_.frames.empty());
  stream_->OnStreamFrameLost(old_frame[3]);
  EXPECT_EQ(owner_.takeFrames().size(), 1u);
}

TEST(MessageStreamTest, DeliveryFiltersDuplicatesAndReportsToTheVisitor) {
  ManualTransportServices clock;
  FakeStreamOwner owner;
  StreamPtr sender(LinkStreamFactory().CreateStream(3, &owner, 0, {}, &clock));
  StreamPtr receiver(LinkStreamFactory().CreateStream(3, &owner, 0, {}, &clock));
  sender->SetupWriter(false);
  receiver->SetupWriter(true);
  struct Visitor : StreamVisitor {
    void OnFrameSent(uint32_t, bool, bool) override {}
    void OnFrameLost(uint32_t) override {}
    void OnFrameReceived(uint32_t, bool accepted) override { results.push_back(accepted); }
    void OnBufferedBytesChanged(int32_t) override {}
    std::vector<bool> results;
  } visitor;
  receiver->SetVisitor(&visitor);
  std::vector<std::string> delivered;
  receiver->SetReadableCallback(
      [&delivered](const RefBufferSlice& message) {
        delivered.emplace_back(message.view());
        return false;  // ignored by message streams
      },
      1);
  for (const char* text : {"one", "two"}) {
    sender->Write(CopyToSlice(text, 3), 0, 0);
  }
  std::vector<StreamFrame> frames = owner.takeFrames();
  ASSERT_EQ(frames.size(), 2u);
  receiver->OnStreamFrame(frames[1]);  // the first received starts the window
  receiver->OnStreamFrame(frames[0]);  // sequence 0 is behind it: stale
  receiver->OnStreamFrame(frames[1]);  // duplicate
  EXPECT_EQ(delivered, (std::vector<std::string>{"two"}));
  EXPECT_EQ(visitor.results, (std::vector<bool>{true, false, false}));
  // A frame in two data slices counts as accepted but is not delivered.
  StreamFrame split(3);
  split.data.Append(CopyToSlice("z", 1));
  split.data.Append(CopyToSlice("\x05\x00", 2));
  receiver->OnStreamFrame(split);
  EXPECT_EQ(visitor.results.back(), true);
  EXPECT_EQ(delivered.size(), 1u);
  receiver->SetVisitor(nullptr);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
