#include "sek_sdk/src/main/core/video/video_node_faces.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/test_worker.h"
#include "testing/video_node_fakes/fake_video_streams.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// The encoder face reads a running stream's figures: media entries only,
// the first-frame time when the engine has one, and the configured codec
// until the encoder names its own.
TEST(VideoEncoderNodeFaceTest, SendStatisticsOfRunningStreams) {
  testing::TestWorker worker;
  auto source = std::make_shared<testing::CountingNode>(worker.shared(), worker.shared());
  auto builder = std::make_shared<testing::FakeVideoStreamBuilder>();
  auto node = std::make_shared<VideoEncoderNode>(worker.shared(), 0);
  VideoEncoderNodeFace face(node);
  LocalVideoSendStats stats;
  EXPECT_FALSE(face.sendStats(1, &stats)) << "no stream yet";

  node->setSources({source});
  VideoEncoderConfiguration config;
  ASSERT_EQ(face.setEncoderConfiguration(config), 0);
  SendPipelineParams params;
  params.builder = builder;
  params.ccType = 3;
  ASSERT_EQ(node->createSendPipeline(params), 0);
  webrtc::VideoSendStream::Stats& engine = builder->send_streams.at(0)->stats;
  engine.frames_encoded = 12;
  engine.input_frame_rate = 14;
  engine.encode_frame_rate = 13;
  engine.target_media_bitrate_bps = 800000;
  engine.media_bitrate_bps = 650000;
  webrtc::VideoSendStream::StreamStats rtx;
  rtx.is_rtx = true;
  rtx.total_bitrate_bps = 99;
  webrtc::VideoSendStream::StreamStats media;
  media.width = 640;
  media.height = 360;
  media.rotation = 90;
  media.total_bitrate_bps = 700000;
  media.avg_delay_ms = 8;
  engine.substreams[1] = rtx;
  engine.substreams[2] = media;

  ASSERT_TRUE(face.sendStats(1, &stats));
  EXPECT_EQ(stats.framesEncoded, 12);
  EXPECT_EQ(stats.inputFrameRate, 14);
  EXPECT_EQ(stats.encodeFrameRate, 13);
  EXPECT_EQ(stats.targetBitrateBps, 800000);
  EXPECT_EQ(stats.mediaBitrateBps, 650000);
  EXPECT_EQ(stats.codecType, static_cast<int32_t>(webrtc::kVideoCodecH264)) << "configured codec";
  EXPECT_FALSE(stats.hasFirstFrameTime);
  ASSERT_EQ(stats.entries.size(), 1u) << "the RTX stream is no entry";
  EXPECT_EQ(stats.entries[0].width, 640);
  EXPECT_EQ(stats.entries[0].rotation, 90);
  EXPECT_EQ(stats.entries[0].totalBitrateBps, 700000);
  EXPECT_EQ(stats.entries[0].avgSendDelayMs, 8);

  engine.encoder_type = webrtc::kVideoCodecVP8;
  engine.first_frame_time_ms = (int64_t{5} << 32) + 77;
  ASSERT_TRUE(face.sendStats(1, &stats));
  EXPECT_EQ(stats.codecType, static_cast<int32_t>(webrtc::kVideoCodecVP8));
  EXPECT_TRUE(stats.hasFirstFrameTime);
  EXPECT_EQ(stats.firstFrameMs, 77) << "the low 32 bits";

  EXPECT_FALSE(face.sendStats(2, &stats)) << "no minor stream";
  EXPECT_FALSE(face.sendStats(3, &stats));
  EXPECT_FALSE(face.sendStats(1, nullptr));
  node->destroySendPipeline();
}

class InstalledVideoNodesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  void SetUp() override { installVideoNodeMakers(); }
  void TearDown() override {
    setEncodedImageNodeMaker(nullptr);
    setVideoEncoderNodeMaker(nullptr);
    setVideoDecoderNodeMaker(nullptr);
  }
};

// An H.264 key frame of `slice` bytes of slice data.
std::vector<uint8_t> keyFrame(size_t slice) {
  std::vector<uint8_t> bytes = {0, 0, 0,    1,    0x67, 0x42, 0xc0, 0x1e, 0, 0,
                                0, 1, 0x68, 0xce, 0x3c, 0,    0,    0,    1, 0x65};
  for (size_t i = 0; i < slice; ++i) bytes.push_back(static_cast<uint8_t>(0x10 + i % 200));
  return bytes;
}

uint32_t ssrcOf(const std::string& rtp) {
  uint32_t ssrc = 0;
  for (size_t i = 8; i < 12; ++i) ssrc = (ssrc << 8) | static_cast<uint8_t>(rtp[i]);
  return ssrc;
}

// The installed maker gives both encoded-image tracks a real image node:
// an image pushed to the application's sender leaves the network sink as
// RTP packets of the node's SSRC and payload type, and none once the track
// (and with it the node) has gone.
TEST_F(InstalledVideoNodesTest, PushedImagesLeaveAsRtpThroughTheNetworkSink) {
  const std::vector<uint8_t> image = keyFrame(4000);
  EncodedVideoFrameInfo info;
  info.codecType = 2;
  info.frameType = 3;
  info.framesPerSecond = 30;
  for (const int32_t cc_mode : {0, 1}) {
    SCOPED_TRACE(cc_mode);
    ::rtc::scoped_refptr<VideoImageSenderImpl> sender(
        new ::rtc::RefCountedObject<VideoImageSenderImpl>());
    SenderOptions options;
    options.ccMode = cc_mode;
    options.codec = 2;
    ::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl> track =
        cc_mode == 0 ? LocalVideoTrackEncodedImageImpl::create(sender, options)
                     : ::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl>(
                           LocalVideoTrackDirectEncodedImageImpl::create(sender, options));
    track->setDefaultEncoderConfiguration();
    track->setupEncodedImagePipeline();
    VideoImageNodeFace* face = imageFaceOf(track->encoderNode().get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->direct(), cc_mode == 1);
    LocalVideoSendStats stats;
    EXPECT_FALSE(face->sendStats(kMajorStreamStats, &stats)) << "no SSRC yet";

    testing::FakeVideoConnection connection;
    auto network = std::make_shared<VideoNodeNetworkSink>(&connection);
    SendPipelineParams params;
    params.uid = 9;
    params.registry = track->streamRecords();
    ASSERT_EQ(face->node()->createSendPipeline(params), 0);
    face->node()->setTransport(network.get());
    const uint32_t ssrc = face->node()->ssrc();
    SsrcRegistryEntry entry;
    ASSERT_TRUE(track->streamRecords()->find(ssrc, &entry));
    EXPECT_EQ(entry.uid, 9u);

    // The image is packetised on the pushing thread.
    ASSERT_TRUE(sender->sendEncodedVideoImage(image.data(), image.size(), info));
    size_t sent = 0;
    {
      std::lock_guard<std::mutex> lock(connection.mutex);
      sent = connection.packets.size();
      ASSERT_GE(sent, 3u) << "4 KB in packets of at most 1350 bytes";
      size_t payload = 0;
      for (const video_packet_t& packet : connection.packets) {
        const std::string rtp(packet.bytes());
        ASSERT_GE(rtp.size(), 12u);
        EXPECT_EQ(ssrcOf(rtp), ssrc);
        EXPECT_EQ(static_cast<uint8_t>(rtp[1]) & 0x7f, payloadTypeForCodec(2));
        payload += rtp.size() - 12;
      }
      EXPECT_GE(payload, image.size() - 12) << "the whole image left";
      EXPECT_TRUE(static_cast<uint8_t>(connection.packets.back().bytes()[1]) & 0x80)
          << "marker on the last packet";
    }
    ASSERT_TRUE(face->sendStats(kMajorStreamStats, &stats));
    EXPECT_EQ(stats.framesEncoded, 1);
    EXPECT_EQ(stats.codecType, engineCodecType(2));
    EXPECT_FALSE(face->sendStats(kMinorStreamStats, &stats));

    track = nullptr;
    sender->sendEncodedVideoImage(image.data(), image.size(), info);
    std::lock_guard<std::mutex> lock(connection.mutex);
    EXPECT_EQ(connection.packets.size(), sent) << "the node left the sender with its track";
  }
}

// A remote track's receive stream asks for the feedback its connection's
// senders add: the transport-wide extension and feedback with type 2, the
// absolute send time with REMB with type 1, neither without feedback.
TEST_F(InstalledVideoNodesTest, RemoteTracksReceiveWithTheirConnectionsFeedback) {
  const std::string transport_wide =
      "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";
  const std::string send_time = "urn:webrtc:experiments:rtp-hdrext:abs-send-time";
  struct Case {
    int cc_type;
    bool transport_cc;
    bool remb;
  };
  const Case cases[] = {{2, true, false}, {1, false, true}, {3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cc_type);
    testing::FakeVideoConnection connection;
    connection.cc_type = c.cc_type;
    auto builder = std::make_shared<testing::FakeVideoStreamBuilder>();
    auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, nullptr);
    auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
    RemoteVideoTrackConfig config;
    config.info.ownerUid = 5;
    config.ssrc = 0x7100u + static_cast<uint32_t>(c.cc_type);
    config.payloadType = static_cast<uint8_t>(payloadTypeForCodec(2));
    ::rtc::scoped_refptr<RemoteVideoTrackImpl> track(
        new ::rtc::RefCountedObject<RemoteVideoTrackImpl>(config));
    ASSERT_TRUE(track->attach({source, sink, builder, false, 0}, 0));
    ASSERT_EQ(builder->receive_streams.size(), 1u);
    const webrtc::VideoReceiveStream::Config& receive = builder->receive_streams[0]->config;
    std::set<std::string> uris;
    for (const auto& extension : receive.rtp.extensions) uris.insert(extension.uri);
    EXPECT_EQ(uris.count(transport_wide) == 1, c.transport_cc);
    EXPECT_EQ(receive.rtp.transport_cc, c.transport_cc);
    EXPECT_EQ(uris.count(send_time) == 1, c.remb);
    EXPECT_EQ(receive.rtp.remb, c.remb);
    ASSERT_TRUE(track->detach({source, sink, 0}, 0));
  }
}

// A remote user's encoded images reach the application's receivers through
// the image track's pass-through node, undecoded, until the receiver leaves;
// a decoding node takes no receivers.
TEST_F(InstalledVideoNodesTest, ImageTracksHandRemoteImagesToTheirReceivers) {
  class Receiver : public IVideoEncodedImageReceiver {
   public:
    bool onEncodedVideoImageReceived(const uint8_t* image, size_t length,
                                     const EncodedVideoFrameInfo& info) override {
      images.emplace_back(image, image + length);
      infos.push_back(info);
      return true;
    }
    std::vector<std::vector<uint8_t>> images;
    std::vector<EncodedVideoFrameInfo> infos;
  } receiver;
  testing::FakeVideoConnection connection;
  auto builder = std::make_shared<testing::FakeVideoStreamBuilder>();
  auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, nullptr);
  auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  RemoteVideoTrackConfig config;
  config.info.ownerUid = 5;
  config.ssrc = 0x7200u;
  config.payloadType = static_cast<uint8_t>(payloadTypeForCodec(2));
  ::rtc::scoped_refptr<RemoteVideoTrackImageImpl> track(
      new ::rtc::RefCountedObject<RemoteVideoTrackImageImpl>(config));
  ASSERT_TRUE(track->attach({source, sink, builder, false, 0}, 0));
  ASSERT_EQ(track->registerVideoEncodedImageReceiver(&receiver), 0);

  std::vector<uint8_t> bytes = keyFrame(300);
  webrtc::EncodedImage image(bytes.data(), bytes.size(), bytes.size());
  image.frame_type = webrtc::kVideoFrameKey;
  image.encoded_width = 320;
  image.encoded_height = 240;
  builder->deliver(image, webrtc::CodecSpecificInfo());
  ASSERT_EQ(receiver.images.size(), 1u) << "handed on on the stream's decoding thread";
  EXPECT_EQ(receiver.images[0], bytes);
  EXPECT_EQ(receiver.infos[0].codecType, 2);
  EXPECT_EQ(receiver.infos[0].frameType, 3);
  EXPECT_EQ(receiver.infos[0].width, 320);
  EXPECT_EQ(receiver.infos[0].uid, 5u);

  ASSERT_EQ(track->unregisterVideoEncodedImageReceiver(&receiver), 0);
  builder->deliver(image, webrtc::CodecSpecificInfo());
  EXPECT_EQ(receiver.images.size(), 1u) << "the receiver has left";
  ASSERT_TRUE(track->detach({source, sink, 0}, 0));

  VideoDecoderNodeFace decoding(std::make_shared<VideoDecoderNode>(nullptr, false, 107));
  EXPECT_EQ(decoding.addEncodedImageReceiver(&receiver), -4);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
