#include "sek_sdk/src/engine_adapter/video/video_node_factory.h"

#include <memory>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_empty.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kSsrc = 0x1234;

class DestroyedObserver : public IVideoNodeObserver {
 public:
  void onNodeDestroyed(VideoNodeBase* node) override {
    (void)node;
    ++destroyed;
  }
  int destroyed = 0;
};

// A major-stream packet of one-packet frames.
webrtc::RtpPacketToSend majorPacket(const webrtc::RtpHeaderExtensionMap& extensions) {
  webrtc::RtpPacketToSend packet(extensions);
  packet.SetPayloadType(107);
  packet.SetSsrc(kSsrc);
  packet.SetSequenceNumber(9);
  packet.set_frame_id(1);
  packet.set_frame_type(3);
  packet.set_packet_index(0);
  packet.set_packets_in_frame(1);
  packet.AllocatePayload(4)[0] = 127;
  return packet;
}

TEST(VideoNodeFactoryTest, BothFactoriesMakeTheirNodesAndRealNetworkNodes) {
  testing::ScopedVideoNodeServices services;
  struct Case {
    bool full;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.full);
    auto token = std::make_shared<VideoToken>();
    std::unique_ptr<IVideoNodeFactory> factory = makeVideoNodeFactory(c.full, token);
    EXPECT_EQ(factory->full(), c.full);
    EXPECT_EQ(token.use_count(), 2);

    std::shared_ptr<VideoNodeSenderBase> encoder = factory->createEncoderNode(nullptr, 1, false);
    std::shared_ptr<VideoNodeReceiverBase> decoder =
        factory->createDecoderNode(nullptr, false, 100);
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(dynamic_cast<VideoEncoderNode*>(encoder.get()) != nullptr, c.full);
    EXPECT_EQ(dynamic_cast<VideoNodeEmptyEncoder*>(encoder.get()) != nullptr, !c.full);
    EXPECT_EQ(dynamic_cast<VideoDecoderNode*>(decoder.get()) != nullptr, c.full);
    EXPECT_EQ(dynamic_cast<VideoNodeEmptyDecoder*>(decoder.get()) != nullptr, !c.full);
    // The self reference is set before the node is handed out.
    EXPECT_EQ(encoder->weak_from_this().lock(), encoder);

    // The network sink is the real one: it sends like the full factory's.
    testing::FakeVideoConnection connection;
    std::shared_ptr<VideoNodeNetworkSink> sink = factory->createNetworkSink(&connection);
    SsrcRegistry registry;
    registry.set(kSsrc, {7, 1, SsrcRegistryEntry::kMajorStream, 0, 0, kSsrc});
    sink->attachRegistry(&registry);
    webrtc::RtpHeaderExtensionMap extensions;
    EXPECT_TRUE(sink->sendRtpPacket(majorPacket(extensions), webrtc::PacketOptions()));
    EXPECT_EQ(connection.packets.size() + connection.frames.size(), 1u);
    sink->detachRegistry(&registry);

    auto builder = std::make_shared<testing::FakeStreamBuilder>();
    std::shared_ptr<VideoNodeNetworkSource> source =
        factory->createNetworkSource(&connection, builder);
    ASSERT_NE(source, nullptr);
    // The factory keeps no reference to the builder.
    EXPECT_EQ(builder.use_count(), 1);

    // Nodes outlive their factory; the token goes with it.
    factory.reset();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(encoder->getStreamCount(), 0);
  }
}

TEST(VideoNodeEmptyTest, EmptyNodesStartAtOnceAndMakeNoStreams) {
  testing::ScopedVideoNodeServices services;
  DestroyedObserver observer;
  {
    auto encoder = std::make_shared<VideoNodeEmptyEncoder>();
    encoder->addObserver(&observer);
    encoder->start();
    EXPECT_EQ(encoder->currentState(), commons::StateMachine::kStarted);
    EXPECT_EQ(encoder->setSources({}), 0);
    EXPECT_EQ(encoder->createSendPipeline(SendPipelineParams()), 0);
    EXPECT_EQ(encoder->getStreamCount(), 0);
    EXPECT_EQ(encoder->setTransport(nullptr), -4);
    EXPECT_EQ(encoder->setMinorStream(true), 0);
    EXPECT_EQ(encoder->feedEncoderConfig(EncoderNodeConfiguration()), 0);

    auto decoder = std::make_shared<VideoNodeEmptyDecoder>();
    decoder->addObserver(&observer);
    const uint8_t rtcp[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
    // Before start the receiver side refuses RTCP, after it accepts and drops.
    EXPECT_FALSE(decoder->SendRtcp(rtcp, sizeof(rtcp)));
    decoder->start();
    EXPECT_EQ(decoder->currentState(), commons::StateMachine::kStarted);
    EXPECT_EQ(decoder->createReceivePipeline(ReceivePipelineParams()), 0);
    EXPECT_EQ(decoder->receiveStream(), nullptr);
    EXPECT_EQ(decoder->setRenderer(nullptr), 0);
    EXPECT_TRUE(decoder->SendRtcp(rtcp, sizeof(rtcp)));
    EXPECT_FALSE(decoder->hasDecoder());
  }
  EXPECT_EQ(observer.destroyed, 2);
}

TEST(VideoNodeEmptyTest, AnEmptyFrameNodeDeliversNothing) {
  testing::ScopedVideoNodeServices services;
  auto node = std::make_shared<VideoNodeEmptyFrame>();
  testing::RecordingFrameSink sink;
  node->AddOrUpdateSink(&sink, ::rtc::VideoSinkWants());
  node->start();
  EXPECT_EQ(node->currentState(), commons::StateMachine::kStarted);
  for (int i = 0; i < 5; ++i) node->OnFrame(testing::makeFrame(64, 48, static_cast<uint32_t>(i)));
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(node->framesInFlight(), 0u);
  node->RemoveSink(&sink);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
