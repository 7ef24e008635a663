#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "sek_sdk/src/utils/errors/error_code.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/video_node_fakes/fake_image_node.h"

namespace qovix {
namespace rtc {
namespace {

class EncodedImageTrackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { commons::initUtilities(); }
  static void TearDownTestSuite() { commons::uninitUtilities(); }
  testing::RecordingImageNodeMaker maker_;
};

// The service's order: made, default configuration, options step, disabled.
template <typename Track>
::rtc::scoped_refptr<Track> serviceStyle(::rtc::scoped_refptr<Track> track) {
  track->setDefaultEncoderConfiguration();
  track->setupEncodedImagePipeline();
  track->setEnabled(false);
  return track;
}

TEST_F(EncodedImageTrackTest, OptionsGiveTheTrackItsConfiguration) {
  struct Case {
    const char* name;
    int32_t ccMode;
    int32_t codec;
    int32_t targetKbps;
    int32_t bitrate;
    bool created_logged;
    bool range_error;
  };
  const Case cases[] = {
      {"congestion control, no target", 0, 2, 0, 6500000, true, false},
      {"direct, negative target", 1, 1, -5, 6500000, false, false},
      {"500 kbps", 0, 3, 500, 500000, true, false},
      {"beyond 32 bits", 0, 2, 3000000, 2147483647, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    ::rtc::scoped_refptr<VideoImageSenderImpl> sender(
        new ::rtc::RefCountedObject<VideoImageSenderImpl>());
    SenderOptions options;
    options.ccMode = c.ccMode;
    options.codec = c.codec;
    options.targetBitrate = c.targetKbps;
    ::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl> track =
        c.ccMode == 0 ? serviceStyle(LocalVideoTrackEncodedImageImpl::create(sender, options))
                      : ::rtc::scoped_refptr<LocalVideoTrackEncodedImageImpl>(serviceStyle(
                            LocalVideoTrackDirectEncodedImageImpl::create(sender, options)));
    const VideoEncoderConfiguration config = track->configuration();
    EXPECT_EQ(c.codec, config.codecType);
    EXPECT_EQ(640, config.dimensions.width);
    EXPECT_EQ(360, config.dimensions.height);
    EXPECT_EQ(15, config.frameRate);
    EXPECT_EQ(c.bitrate, config.bitrate);
    EXPECT_EQ(c.bitrate >> 2, config.minBitrate) << "a quarter";
    EXPECT_EQ(640, track->getConfiguredWidth());

    std::shared_ptr<testing::RecordingImageNode> node = maker_.last();
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(c.ccMode == 1, node->direct);
    EXPECT_EQ(c.ccMode == 1, node->worker == nullptr) << "the direct track starts no worker";
    if (node->worker) {
      EXPECT_EQ(LocalVideoTrackEncodedImageImpl::kWorkerName, node->worker->name());
    }
    ASSERT_EQ(1u, node->configurationCount());
    EXPECT_EQ(c.bitrate, node->configurations[0].bitrate);
    // The node sits in the encoder's place: moved there under congestion
    // control (held once by the track), copied by the direct track.
    EXPECT_EQ(node, track->encoderNode());
    const long held_here_and_by_the_maker = 2;  // NOLINT(runtime/int)
    EXPECT_EQ(held_here_and_by_the_maker + (c.ccMode == 0 ? 1 : 2), node.use_count());
    // Preparing and configuring again makes no second node and keeps the
    // first one in the encoder's place, configured anew.
    const size_t made = maker_.nodes.size();
    track->setDefaultEncoderConfiguration();
    track->setupEncodedImagePipeline();
    EXPECT_EQ(made, maker_.nodes.size());
    EXPECT_EQ(node, track->encoderNode());
    EXPECT_EQ(held_here_and_by_the_maker + (c.ccMode == 0 ? 1 : 2), node.use_count());
    ASSERT_LE(2u, node->configurationCount());
    EXPECT_EQ(c.bitrate, node->configurations.back().bitrate);

    // Pushed images reach the node; empty ones reach nothing.
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EncodedVideoFrameInfo info;
    info.width = 320;
    EXPECT_TRUE(sender->sendEncodedVideoImage(bytes, sizeof(bytes), info));
    EXPECT_FALSE(sender->sendEncodedVideoImage(bytes, 0, info));
    EXPECT_FALSE(sender->sendEncodedVideoImage(nullptr, 4, info));
    ASSERT_EQ(1u, node->images.size());
    EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), node->images[0]);

    // Refused, whatever the position.
    EXPECT_FALSE(track->addRenderer(nullptr, POSITION_POST_CAPTURER));
    EXPECT_FALSE(track->addVideoFilter(nullptr, POSITION_PRE_ENCODER));
    EXPECT_EQ(-1, track->enableSimulcastStream(true, SimulcastStreamConfig()));
    EXPECT_EQ(0, track->getState());
    track = nullptr;
    sender->clearSinks();
    const std::string& text = capture.text();
    EXPECT_EQ(c.created_logged, text.find("LocalVideoTrackImageImpl: id") != std::string::npos);
    EXPECT_EQ(c.range_error, text.find("out of range") != std::string::npos);
  }
}

class PacketSender : public IMediaPacketSender {
 public:
  int sendMediaPacket(const uint8_t* packet, size_t length,
                      const media::base::PacketOptions& options) override {
    int result = -1;
    sinks.notify([&](IMediaPacketSink* s) { result = s->onMediaPacket(packet, length, options); });
    return result;
  }
  void addSink(IMediaPacketSink* sink) override { sinks.add(sink); }
  void clearSinks() override { sinks.clear(); }
  commons::ObserverSet<IMediaPacketSink> sinks;
};

// The stream manager's network sink as the packet track sees it.
class Network : public VideoPacketTransport {
 public:
  bool SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
  bool sendRtpPacket(const webrtc::RtpPacketToSend& packet, const webrtc::PacketOptions&) override {
    payloads.emplace_back(packet.payload().begin(), packet.payload().end());
    ssrcs.push_back(packet.Ssrc());
    payload_types.push_back(packet.PayloadType());
    return true;
  }
  std::vector<std::string> payloads;
  std::vector<uint32_t> ssrcs;
  std::vector<int> payload_types;
};

// Each packet leaves as one RTP packet of the track's SSRC through the last
// network it was attached to; without one it is dropped.
TEST_F(EncodedImageTrackTest, PacketTrackSendsToTheLastNetworkOnly) {
  auto sender = ::rtc::scoped_refptr<PacketSender>(new ::rtc::RefCountedObject<PacketSender>());
  auto track = LocalVideoTrackPacketImpl::create(sender);
  Network first;
  Network second;
  const uint8_t bytes[2] = {7, 8};
  media::base::PacketOptions options;
  EXPECT_EQ(0, sender->sendMediaPacket(bytes, 2, options)) << "not attached: dropped, no crash";
  EXPECT_TRUE(track->attach(&first));
  EXPECT_TRUE(track->attach(&second));
  EXPECT_EQ(0, sender->sendMediaPacket(bytes, 2, options));
  EXPECT_TRUE(first.payloads.empty());
  EXPECT_EQ(std::vector<std::string>{std::string("\x07\x08")}, second.payloads);
  EXPECT_EQ(std::vector<uint32_t>{track->ssrc()}, second.ssrcs);
  EXPECT_NE(0u, track->ssrc());
  EXPECT_EQ(std::vector<int>{107}, second.payload_types);
  EXPECT_TRUE(track->detach());
  EXPECT_TRUE(track->detach());
  EXPECT_EQ(0, sender->sendMediaPacket(bytes, 2, options));
  EXPECT_EQ(1u, second.payloads.size());
  EXPECT_EQ(-4, track->setVideoEncoderConfiguration(VideoEncoderConfiguration()));
  EXPECT_EQ(0, track->getState());
  EXPECT_FALSE(track->addRenderer(nullptr, POSITION_POST_CAPTURER));
  // Destroyed while attached: the sender no longer reaches the track.
  EXPECT_TRUE(track->attach(&first));
  track = nullptr;
  EXPECT_EQ(-1, sender->sendMediaPacket(bytes, 2, options));
  EXPECT_TRUE(first.payloads.empty());
}

TEST_F(EncodedImageTrackTest, ServiceMakersMakeTheseTracks) {
  ServiceTrackMakers saved = serviceTrackMakers();
  setServiceTrackMakers(ServiceTrackMakers());
  installEncodedVideoTrackMakers();
  ServiceTrackMakers makers = serviceTrackMakers();
  ::rtc::scoped_refptr<VideoImageSenderImpl> sender(
      new ::rtc::RefCountedObject<VideoImageSenderImpl>());
  SenderOptions options;
  auto encoded = makers.encodedImageVideoTrack(sender, options);
  auto direct = makers.directEncodedImageVideoTrack(sender, options);
  auto packets = makers.packetVideoTrack(
      ::rtc::scoped_refptr<PacketSender>(new ::rtc::RefCountedObject<PacketSender>()));
  auto* encoded_track = dynamic_cast<LocalVideoTrackEncodedImageImpl*>(encoded.get());
  ASSERT_NE(nullptr, encoded_track);
  EXPECT_FALSE(encoded_track->direct());
  auto* direct_track = dynamic_cast<LocalVideoTrackDirectEncodedImageImpl*>(direct.get());
  ASSERT_NE(nullptr, direct_track);
  EXPECT_TRUE(direct_track->direct());
  EXPECT_NE(nullptr, dynamic_cast<LocalVideoTrackPacketImpl*>(packets.get()));
  encoded = nullptr;
  direct = nullptr;
  sender->clearSinks();
  setServiceTrackMakers(saved);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
