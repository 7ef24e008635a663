#include "sek_sdk/src/engine_adapter/video/video_node_base.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/engine_adapter/video/ssrc_registry.h"
#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using commons::StateMachine;
using testing::CountingNode;
using testing::makeFrame;
using testing::RecordingFrameSink;
using testing::TestWorker;
using testing::WorkerBlock;

class CountingObserver : public IVideoNodeObserver {
 public:
  void onFirstSinkAdded(VideoNodeBase*) override { ++first; }
  void onLastSinkRemoved(VideoNodeBase*) override { ++last; }
  void onNodeDestroyed(VideoNodeBase* node) override { destroyed.push_back(node); }
  int first = 0;
  int last = 0;
  std::vector<VideoNodeBase*> destroyed;
};

class VideoNodeBaseTest : public ::testing::Test {
 protected:
  void flushControl() {
    control_.run([] {});
  }
  void flushData() {
    data_.run([] {});
  }
  std::shared_ptr<CountingNode> makeNode(bool with_data_worker = true) {
    return std::make_shared<CountingNode>(control_.shared(),
                                          with_data_worker ? data_.shared() : nullptr);
  }
  std::shared_ptr<CountingNode> startedNode(bool with_data_worker = true) {
    auto node = makeNode(with_data_worker);
    node->start();
    flushControl();
    EXPECT_EQ(node->currentState(), StateMachine::kStarted);
    return node;
  }

  TestWorker control_{"VideoNodeControl"};
  TestWorker data_{"VideoNodeData"};
};

TEST(ObserverListTest, CountsRegistrationsAndClearsOnNull) {
  commons::ObserverList<CountingObserver> list;
  CountingObserver a;
  CountingObserver b;
  list.add(&a);
  list.add(&a);
  list.add(&b);
  EXPECT_EQ(list.remove(&a), 2);
  int called = 0;
  list.notifyAll([&](CountingObserver*) { ++called; });
  EXPECT_EQ(called, 2);  // a once, though registered twice
  EXPECT_EQ(list.remove(nullptr), 0);
  called = 0;
  list.notifyAll([&](CountingObserver*) { ++called; });
  EXPECT_EQ(called, 0);
}

TEST(PayloadTypeMapsTest, LookupsAndDefaults) {
  struct Case {
    int32_t (*lookup)(int32_t);
    int32_t key;
    int32_t expected;
  };
  const Case cases[] = {
      {payloadTypeForCodec, 1, 100}, {payloadTypeForCodec, 2, 107}, {payloadTypeForCodec, 3, 109},
      {payloadTypeForCodec, 5, 124}, {payloadTypeForCodec, 6, 126}, {payloadTypeForCodec, 4, 107},
      {codecForPayloadType, 47, 3},  {codecForPayloadType, 100, 1}, {codecForPayloadType, 127, 2},
      {codecForPayloadType, 124, 5}, {codecForPayloadType, 116, 2}, {codecForPayloadType, 99, 2},
      {imageFrameType, 6, 4},        {imageFrameType, 3, 3},        {imageFrameType, 5, 0},
      {sourceFrameType, 4, 4},       {sourceFrameType, 6, 0},       {engineCodecType, 2, 3},
      {engineCodecType, 3, 6},       {engineCodecType, 5, 2},       {engineCodecType, 9, 3},
      {sdkCodecType, 0, 2},          {sdkCodecType, 4, 2},          {sdkCodecType, 6, 3},
      {sdkCodecType, 1, 1},          {sdkCodecType, 2, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lookup(c.key), c.expected) << "key " << c.key;
    EXPECT_EQ(c.lookup(c.key), c.expected) << "second lookup of key " << c.key;
  }
}

TEST_F(VideoNodeBaseTest, SecondStartIsDroppedAndTheHookRunsOnce) {
  auto node = makeNode();
  {
    WorkerBlock block(control_.get());
    node->start();
    node->start();
  }
  flushControl();
  EXPECT_EQ(node->starts.load(), 1);
  EXPECT_EQ(node->currentState(), StateMachine::kStarted);
}

TEST_F(VideoNodeBaseTest, StartAndStopQueuedBehindARunningStopCancel) {
  auto node = startedNode();
  {
    WorkerBlock block(control_.get());
    node->stop();  // stopping: its hook waits for the worker
    node->start();
    node->stop();
  }
  flushControl();
  EXPECT_EQ(node->stops.load(), 1);
  EXPECT_EQ(node->starts.load(), 1);
  EXPECT_EQ(node->currentState(), StateMachine::kStopped);
}

TEST_F(VideoNodeBaseTest, FailedStartLeavesOnlyStop) {
  auto node = makeNode();
  node->start_result = false;
  node->start();
  flushControl();
  EXPECT_EQ(node->currentState(), StateMachine::kFailed);
  node->start();
  flushControl();
  EXPECT_EQ(node->starts.load(), 1);
  node->stop();
  flushControl();
  EXPECT_EQ(node->stops.load(), 1);
  EXPECT_EQ(node->currentState(), StateMachine::kStopped);
}

TEST_F(VideoNodeBaseTest, AtMostTwoFramesInFlight) {
  auto node = startedNode();
  RecordingFrameSink sink;
  node->attachSink(&sink, {});
  {
    WorkerBlock block(data_.get());
    for (uint32_t ts = 1; ts <= 3; ++ts) node->OnFrame(makeFrame(16, 16, ts));
    EXPECT_EQ(node->framesInFlight(), 2u);
    EXPECT_EQ(node->framesDropped(), 1u);
  }
  flushData();
  EXPECT_EQ(node->framesInFlight(), 0u);
  ASSERT_EQ(sink.count(), 2u);
  EXPECT_EQ(sink.frames()[0].timestamp(), 1u);
  EXPECT_EQ(sink.frames()[1].timestamp(), 2u);
  node->detachSink(&sink);
}

TEST_F(VideoNodeBaseTest, FrameQueuedBeforeStopIsDroppedNotProcessed) {
  auto node = startedNode();
  {
    WorkerBlock block(data_.get());
    node->OnFrame(makeFrame(16, 16));
    node->stop();
    flushControl();
  }
  flushData();
  EXPECT_EQ(node->processed.load(), 0);
  EXPECT_EQ(node->framesDropped(), 1u);
  EXPECT_EQ(node->framesInFlight(), 0u);
}

TEST_F(VideoNodeBaseTest, FramesOutsideStartedAreLoggedOncePerProcess) {
  testing::LogCapture log;
  VideoNodeFrame::resetLogOnceForTesting();
  auto a = makeNode();
  auto b = makeNode();
  for (int i = 0; i < 3; ++i) {
    a->OnFrame(makeFrame(16, 16));
    b->OnFrame(makeFrame(16, 16));
  }
  flushData();
  EXPECT_EQ(a->processed.load() + b->processed.load(), 0);
  EXPECT_EQ(testing::countOf(log.text(), "[VideoNodeFrame]: not in started state, current is 3"),
            1);
}

TEST_F(VideoNodeBaseTest, NodeWithoutDataWorkerProcessesOnTheCaller) {
  auto node = startedNode(false);
  RecordingFrameSink sink;
  node->attachSink(&sink, {});
  node->OnFrame(makeFrame(16, 16, 7));
  EXPECT_EQ(sink.count(), 1u);
  EXPECT_EQ(node->framesInFlight(), 0u);
  node->detachSink(&sink);
}

TEST_F(VideoNodeBaseTest, RefusedFrameTaskGivesItsPlaceBack) {
  std::shared_ptr<commons::BaseWorker> gone = testing::makeTestWorker("VideoNodeGone");
  gone->stop();
  auto node = std::make_shared<CountingNode>(control_.shared(), gone);
  node->start();
  flushControl();
  for (int i = 0; i < 4; ++i) node->OnFrame(makeFrame(16, 16));
  EXPECT_EQ(node->framesInFlight(), 0u);
  EXPECT_EQ(node->framesDropped(), 4u);
}

TEST_F(VideoNodeBaseTest, ObserversHearFirstAndLastSinkAndDestruction) {
  auto node = makeNode();
  CountingObserver observer;
  node->addObserver(&observer);
  RecordingFrameSink one;
  RecordingFrameSink two;
  node->attachSink(&one, {});
  node->attachSink(&one, {});  // an update, not a new sink
  node->attachSink(&two, {});
  node->attachSink(nullptr, {});
  EXPECT_EQ(observer.first, 1);
  node->detachSink(&one);
  node->detachSink(&one);  // unknown now: no change
  EXPECT_EQ(observer.last, 0);
  node->detachSink(&two);
  EXPECT_EQ(observer.last, 1);
  VideoNodeBase* address = node.get();
  node.reset();
  ASSERT_EQ(observer.destroyed.size(), 1u);
  EXPECT_EQ(observer.destroyed[0], address);
}

TEST_F(VideoNodeBaseTest, WantsTravelUpstream) {
  auto upstream = makeNode();
  auto downstream = makeNode();
  downstream->connectSource(upstream.get());
  downstream->connectSource(upstream.get());  // asked again, still one sink
  EXPECT_EQ(upstream->sinkCount(), 1);
  RecordingFrameSink sink;
  ::rtc::VideoSinkWants wants;
  wants.max_pixel_count = 640 * 360;
  wants.max_framerate_fps = 15;
  downstream->attachSink(&sink, wants);
  EXPECT_EQ(upstream->wants().max_pixel_count, 640 * 360);
  EXPECT_EQ(upstream->wants().max_framerate_fps, 15);
  downstream->detachSink(&sink);
  downstream->disconnectSource(upstream.get());
  EXPECT_EQ(upstream->sinkCount(), 0);
}

TEST_F(VideoNodeBaseTest, ChainDeliversThroughEveryNode) {
  auto head = startedNode();
  auto tail = startedNode();
  tail->connectSource(head.get());
  RecordingFrameSink sink;
  tail->attachSink(&sink, {});
  head->OnFrame(makeFrame(32, 16, 99));
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(sink.frames()[0].timestamp(), 99u);
  EXPECT_EQ(sink.frames()[0].width(), 32);
  tail->detachSink(&sink);
  tail->disconnectSource(head.get());
}

TEST_F(VideoNodeBaseTest, FramesAgainstStartAndStop) {
  auto node = startedNode();
  RecordingFrameSink sink;
  node->attachSink(&sink, {});
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    while (!done.load()) node->OnFrame(makeFrame(16, 16));
  });
  for (int i = 0; i < 20; ++i) {
    node->stop();
    node->start();
  }
  node->stop();
  flushControl();
  done = true;
  feeder.join();
  flushData();
  EXPECT_EQ(node->framesInFlight(), 0u);
  EXPECT_EQ(node->currentState(), StateMachine::kStopped);
  node->detachSink(&sink);
}

// Registries and the node layers.

class RecordingPacketNode : public VideoNodePacketBase {
 public:
  RecordingPacketNode() : VideoNodePacketBase("RecordingPacketNode", nullptr) {}
  ~RecordingPacketNode() override { beginDestruction(); }
  using VideoPacketTransport::SendRtp;
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    sent.assign(data, data + length);
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  std::vector<uint8_t> sent;
};

class CountingReceiverNode : public VideoNodeReceiverBase {
 public:
  CountingReceiverNode() : VideoNodeReceiverBase("CountingReceiverNode", nullptr) {}
  ~CountingReceiverNode() override { beginDestruction(); }
  int forwarded = 0;

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
  bool forwardRtcp(const uint8_t*, size_t) override {
    ++forwarded;
    return true;
  }
};

TEST(SsrcRegistryTest, SetFindRemove) {
  SsrcRegistry registry;
  SsrcRegistryEntry out;
  out.uid = 77;
  EXPECT_FALSE(registry.find(5, &out));
  EXPECT_EQ(out.uid, 77u);  // untouched
  registry.set(5, {1, 2, SsrcRegistryEntry::kMajorStream, 0, 0, 5});
  registry.set(5, {3, 2, SsrcRegistryEntry::kMinorStream, 0, 0, 5});
  registry.remove(6);
  ASSERT_TRUE(registry.find(5, &out));
  EXPECT_EQ(out.uid, 3u);
  EXPECT_EQ(out.streamKind, SsrcRegistryEntry::kMinorStream);
  EXPECT_FALSE(registry.find(5, nullptr));
  registry.remove(5);
  EXPECT_FALSE(registry.find(5, &out));
}

TEST(VideoNodePacketBaseTest, SearchesAttachedRegistriesInAddressOrder) {
  auto node = std::make_shared<RecordingPacketNode>();
  SsrcRegistryEntry out;
  EXPECT_FALSE(node->findSsrc(9, &out));
  std::unique_ptr<SsrcRegistry[]> pair(new SsrcRegistry[2]);  // pair[0] has the lower address
  pair[0].set(9, {10, 0, 1, 0, 0, 9});
  pair[1].set(9, {20, 0, 1, 0, 0, 9});
  pair[1].set(11, {21, 0, 1, 0, 0, 11});
  node->attachRegistry(&pair[1]);
  node->attachRegistry(&pair[1]);
  node->attachRegistry(&pair[0]);
  node->attachRegistry(nullptr);
  ASSERT_TRUE(node->findSsrc(9, &out));
  EXPECT_EQ(out.uid, 10u);
  ASSERT_TRUE(node->findSsrc(11, &out));
  EXPECT_EQ(out.uid, 21u);
  node->detachRegistry(&pair[1]);  // one detach removes the twice-attached registry
  EXPECT_FALSE(node->findSsrc(11, &out));
}

// The node keeps its last answers, which every change of a registry (its
// own or another's), of the registries attached and of the SSRCs asked for
// must leave right: asked again after each change, it answers as the
// registries do then.
TEST(VideoNodePacketBaseTest, AnswersFollowEveryChange) {
  auto node = std::make_shared<RecordingPacketNode>();
  SsrcRegistry registry, other;
  node->attachRegistry(&registry);
  SsrcRegistryEntry out;
  auto uidOf = [&](uint32_t ssrc) -> int {
    out = SsrcRegistryEntry();
    return node->findSsrc(ssrc, &out) ? static_cast<int>(out.uid) : -1;
  };
  EXPECT_EQ(uidOf(1), -1);
  registry.set(1, {5, 0, 1, 0, 0, 1});
  EXPECT_EQ(uidOf(1), 5);
  EXPECT_EQ(uidOf(1), 5);
  registry.set(1, {6, 0, 2, 0, 0, 1});
  EXPECT_EQ(uidOf(1), 6);
  EXPECT_EQ(out.streamKind, 2u);
  // More SSRCs than the node keeps answers for, asked over and over.
  for (uint32_t ssrc = 2; ssrc <= 7; ++ssrc) registry.set(ssrc, {ssrc * 10, 0, 1, 0, 0, ssrc});
  for (int round = 0; round < 3; ++round) {
    for (uint32_t ssrc = 1; ssrc <= 7; ++ssrc) {
      EXPECT_EQ(uidOf(ssrc), ssrc == 1 ? 6 : static_cast<int>(ssrc * 10)) << ssrc;
    }
    EXPECT_EQ(uidOf(99), -1);
  }
  registry.remove(3);
  EXPECT_EQ(uidOf(3), -1);
  // A registry the node does not search changes nothing it answers, and one
  // attached later is searched from then on.
  other.set(3, {33, 0, 1, 0, 0, 3});
  EXPECT_EQ(uidOf(3), -1);
  node->attachRegistry(&other);
  EXPECT_EQ(uidOf(3), 33);
  node->detachRegistry(&other);
  EXPECT_EQ(uidOf(3), -1);
  EXPECT_FALSE(node->findSsrc(1, nullptr));
  EXPECT_EQ(uidOf(1), 6);
}

TEST(VideoNodePacketBaseTest, PacketObjectsArriveAsTheirByteImage) {
  auto node = std::make_shared<RecordingPacketNode>();
  webrtc::RtpHeaderExtensionMap extensions;
  webrtc::RtpPacketToSend packet(extensions);
  packet.SetPayloadType(100);
  packet.SetSequenceNumber(4711);
  packet.SetSsrc(0x01020304);
  uint8_t* payload = packet.AllocatePayload(5);
  for (int i = 0; i < 5; ++i) payload[i] = static_cast<uint8_t>(i + 1);
  webrtc::Transport* transport = node.get();
  EXPECT_TRUE(transport->SendRtp(packet, webrtc::PacketOptions()));
  EXPECT_EQ(node->sent, std::vector<uint8_t>(packet.data(), packet.data() + packet.size()));
}

TEST(VideoNodeReceiverBaseTest, RtcpPassesOnlyWhileStarted) {
  auto node = std::make_shared<CountingReceiverNode>();
  const uint8_t rtcp[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(node->SendRtcp(rtcp, sizeof(rtcp)));
  node->start();  // no control worker: runs at once
  webrtc::Transport* transport = node.get();
  EXPECT_TRUE(transport->SendRtcp(rtcp, sizeof(rtcp)));
  EXPECT_EQ(node->forwarded, 1);
  EXPECT_TRUE(node->SendRtp(nullptr, 0, webrtc::PacketOptions()));
  node->stop();
  EXPECT_FALSE(node->SendRtcp(rtcp, sizeof(rtcp)));
  EXPECT_EQ(node->forwarded, 1);
}

TEST(VideoNodeSenderBaseTest, DefaultsAnswerNotSupportedForWiring) {
  class PlainSender : public VideoNodeSenderBase {
   public:
    PlainSender() : VideoNodeSenderBase("PlainSender", nullptr) {}
  };
  auto sender = std::make_shared<PlainSender>();
  EXPECT_EQ(setNodeTransport(sender.get(), nullptr), -4);
  EXPECT_EQ(setNodeSources(sender.get(), {}), -4);
  EXPECT_EQ(sender->createSendPipeline(), 0);
  EXPECT_EQ(sender->getStreamCount(), 0);
  EXPECT_EQ(sender->setContentType(1), 0);
  EXPECT_EQ(sender->contentKind(), 0);
  sender->start();
  EXPECT_EQ(sender->currentState(), StateMachine::kFailed);  // the base's hooks answer false
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
