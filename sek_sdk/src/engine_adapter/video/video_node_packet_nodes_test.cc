#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using testing::LogCapture;
using testing::TestWorker;

int64_t g_wall = 1700000000123;
int64_t fakeWall() { return g_wall; }

class RecordingTransport : public VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  bool sendRtpPacket(const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) override {
    packets.push_back(packet);
    return true;
  }
  std::vector<webrtc::RtpPacketToSend> packets;
};

template <typename Receiver>
class RegisteringSender {
 public:
  void addReceiver(Receiver* r) { receivers.push_back(r); }
  void removeReceiver(Receiver* r) {
    for (auto it = receivers.begin(); it != receivers.end(); ++it) {
      if (*it == r) {
        receivers.erase(it);
        return;
      }
    }
  }
  std::vector<Receiver*> receivers;
};

// The application's sender as the node sees it: its sinks, and each
// packet handed to every one of them.
class FakeMediaPacketSender : public IMediaPacketSender {
 public:
  int sendMediaPacket(const uint8_t* packet, size_t length,
                      const media::base::PacketOptions& options) override {
    for (IMediaPacketSink* sink : sinks) sink->onMediaPacket(packet, length, options);
    return 0;
  }
  void addSink(IMediaPacketSink* sink) override { sinks.push_back(sink); }
  void clearSinks() override { sinks.clear(); }
  std::vector<IMediaPacketSink*> sinks;
};

class FakeControlSender : public IMediaControlPacketSender,
                          public RegisteringSender<IMediaControlPacketNodeReceiver> {
 public:
  void addReceiver(IMediaControlPacketNodeReceiver* r) override {
    RegisteringSender::addReceiver(r);
  }
  void removeReceiver(IMediaControlPacketNodeReceiver* r) override {
    RegisteringSender::removeReceiver(r);
  }
};

TEST(MediaPacketSenderTest, NumbersStampsAndRefusals) {
  ::rtc::scoped_refptr<FakeMediaPacketSender> sender(
      new ::rtc::RefCountedObject<FakeMediaPacketSender>());
  auto node = std::make_shared<VideoNodeMediaPacketSender>(nullptr, sender, &fakeWall);
  ASSERT_EQ(sender->sinks.size(), 1u);
  RecordingTransport transport;
  const std::vector<uint8_t> payload = {1, 2, 3, 4};
  // The options do not travel.
  media::base::PacketOptions options;
  options.tag = 77;
  options.audioLevelIndication = 5;
  // Without an output nothing is sent; the packet still takes its number.
  EXPECT_EQ(sender->sendMediaPacket(payload.data(), payload.size(), options), 0);
  node->setTransport(&transport);
  for (int i = 1; i < 65538; ++i) sender->sendMediaPacket(payload.data(), payload.size(), options);
  ASSERT_EQ(transport.packets.size(), 65537u);
  // The packet built without an output took number 0.
  EXPECT_EQ(transport.packets[0].SequenceNumber(), 1);
  EXPECT_EQ(transport.packets[65535].SequenceNumber(), 0);
  for (const auto& p : {transport.packets[0], transport.packets[65536]}) {
    EXPECT_EQ(p.Ssrc(), node->ssrc());
    EXPECT_NE(p.Ssrc(), 0u);
    EXPECT_EQ(p.PayloadType(), 107);
    EXPECT_EQ(p.headers_size(), 12u);
    EXPECT_EQ(p.Timestamp(), static_cast<uint32_t>(g_wall) * 90u);
    EXPECT_EQ(p.capture_time_ms(), g_wall);
    EXPECT_EQ(std::vector<uint8_t>(p.payload().begin(), p.payload().end()), payload);
  }
  struct Case {
    size_t length;
    bool sent;
  };
  for (const Case& c : {Case{0, true}, Case{1338, true}, Case{1339, false}, Case{5000, false}}) {
    transport.packets.clear();
    std::vector<uint8_t> bytes(c.length + 1, 7);
    LogCapture log;
    EXPECT_EQ(node->onMediaPacket(bytes.data(), c.length, options) == 0, c.sent) << c.length;
    EXPECT_EQ(transport.packets.size(), c.sent ? 1u : 0u) << c.length;
    EXPECT_EQ(log.text().find("Drop media packet") != std::string::npos, !c.sent) << c.length;
  }
  node->setTransport(nullptr);
  transport.packets.clear();
  sender->sendMediaPacket(payload.data(), payload.size(), options);
  EXPECT_TRUE(transport.packets.empty());
  node.reset();
  EXPECT_TRUE(sender->sinks.empty());
}

TEST(MediaControlPacketSenderTest, InvalidPacketsAreLoggedAndRegistrationsKept) {
  auto sender = std::make_shared<FakeControlSender>();
  auto first = std::make_shared<VideoNodeMediaControlPacketSender>(nullptr, sender);
  auto second = std::make_shared<VideoNodeMediaControlPacketSender>(nullptr, sender);
  ASSERT_EQ(sender->receivers.size(), 2u);
  const uint8_t packet[] = {1, 2, 3};
  {
    LogCapture log;
    first->onPeerMediaControlPacket("42", packet, 0);
    first->onBroadcastMediaControlPacket(nullptr, 3);
    // Valid packets before an output is set go nowhere, silently.
    first->onPeerMediaControlPacket("42", packet, sizeof(packet));
    first->onBroadcastMediaControlPacket(packet, sizeof(packet));
    const std::string& text = log.text();
    EXPECT_EQ(testing::countOf(text, "[VNCP]: Invalid peer media control params packet"), 1);
    EXPECT_EQ(testing::countOf(text, "[VNCP]: Invalid broadcast media control params packet"), 1);
    EXPECT_EQ(testing::countOf(text, "[VNCP]"), 2);
  }
  first.reset();
  ASSERT_EQ(sender->receivers.size(), 1u);
  EXPECT_EQ(sender->receivers[0], second.get());
}

class RecordingControlReceiver : public IMediaControlPacketReceiver {
 public:
  bool onMediaControlPacketReceived(const uint8_t* data, size_t length) override {
    packets.emplace_back(data, data + length);
    return true;
  }
  std::vector<std::vector<uint8_t>> packets;
};

TEST(ControlPacketSourceTest, AtMost29WaitAndQueuedTasksDieWithTheNode) {
  TestWorker worker;
  auto node = std::make_shared<ControlPacketSource>(worker.shared());
  RecordingControlReceiver receiver;
  EXPECT_EQ(node->addReceiver(&receiver), 1);
  EXPECT_EQ(node->addReceiver(nullptr), 1);
  {
    testing::WorkerBlock block(worker.get());
    for (uint8_t i = 0; i < 30; ++i) node->onPacket(&i, 1);
    EXPECT_EQ(node->framesDropped(), 1u);
  }
  worker.drain();
  ASSERT_EQ(receiver.packets.size(), 29u);
  for (uint8_t i = 0; i < 29; ++i) EXPECT_EQ(receiver.packets[i], std::vector<uint8_t>{i});
  EXPECT_EQ(node->framesInFlight(), 0u);

  // A receiver removed hears nothing more, queued packets included.
  RecordingControlReceiver other;
  node->addReceiver(&other);
  {
    testing::WorkerBlock block(worker.get());
    const uint8_t queued = 50;
    node->onPacket(&queued, 1);
    node->removeReceiver(&receiver);
  }
  worker.drain();
  EXPECT_EQ(node->receiverCount(), 1);
  EXPECT_EQ(receiver.packets.size(), 29u);
  EXPECT_EQ(other.packets, std::vector<std::vector<uint8_t>>{{50}});

  // Queued behind a blocked worker, then the node goes: nothing runs.
  {
    testing::WorkerBlock block(worker.get());
    const uint8_t late = 99;
    node->onPacket(&late, 1);
    node.reset();
  }
  worker.drain();
  EXPECT_EQ(other.packets.size(), 1u);
}

class I422Observer : public IVideoNodeObserver {
 public:
  void onI422Input(VideoNodeBase*) override { calls += 1; }
  int calls = 0;
};

TEST(CustomSourceTest, I422CheckOnTheFirstFrameAfterEachStart) {
  auto node = std::make_shared<VideoNodeCustomSource>(nullptr, nullptr, nullptr);
  I422Observer observer;
  node->addObserver(&observer);
  testing::RecordingFrameSink sink;
  node->AddOrUpdateSink(&sink, ::rtc::VideoSinkWants());
  struct Step {
    bool restart;
    bool i422;
    int kind;
    int calls;
  };
  const Step steps[] = {
      {true, true, 1, 1}, {false, false, 1, 1}, {true, false, 0, 1}, {true, true, 1, 2}};
  size_t frames = 0;
  for (const Step& s : steps) {
    if (s.restart) {
      node->stop();
      node->start();
      ASSERT_EQ(node->currentState(), commons::StateMachine::kStarted);
    }
    webrtc::VideoFrame frame = testing::makeFrame(16, 16);
    if (s.i422) frame.set_is_fake_422(true);
    node->OnFrame(frame);
    frames += 1;
    EXPECT_EQ(node->contentKind(), s.kind);
    EXPECT_EQ(observer.calls, s.calls);
    EXPECT_EQ(sink.count(), frames);
  }
  node->stop();
  node->OnFrame(testing::makeFrame(16, 16));
  EXPECT_EQ(sink.count(), frames);
  node->RemoveSink(&sink);
  node->removeObserver(&observer);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
