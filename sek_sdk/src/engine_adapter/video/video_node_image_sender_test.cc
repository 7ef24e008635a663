#include "sek_sdk/src/engine_adapter/video/video_node_image_sender.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::LogCapture;

int64_t g_now = 100000;
int64_t fakeClock() { return g_now; }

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

class FakeImageSource : public IEncodedImageSource {
 public:
  void addObserver(IEncodedImageObserver* o) override { observers.push_back(o); }
  void removeObserver(IEncodedImageObserver* o) override {
    for (auto it = observers.begin(); it != observers.end(); ++it) {
      if (*it == o) {
        observers.erase(it);
        return;
      }
    }
  }
  void send(const std::vector<uint8_t>& bytes, int frame_type, int rotation = 0, int codec = 2,
            int fps = 30) {
    EncodedVideoImage image;
    image.data = bytes.empty() ? nullptr : bytes.data();
    image.length = bytes.size();
    image.frameType = frame_type;
    image.rotation = rotation;
    image.codecType = codec;
    image.framesPerSecond = fps;
    for (IEncodedImageObserver* o : observers) o->onEncodedImage(image);
  }
  std::vector<IEncodedImageObserver*> observers;
};

// An H.264 access unit of `slice` bytes of slice data.
std::vector<uint8_t> accessUnit(size_t slice, bool key) {
  std::vector<uint8_t> bytes = {
      0, 0, 0,    1,    0x67, 0x42, 0xc0, 0x1e, 0, 0,
      0, 1, 0x68, 0xce, 0x3c, 0,    0,    0,    1, key ? uint8_t{0x65} : uint8_t{0x41}};
  for (size_t i = 0; i < slice; ++i) bytes.push_back(static_cast<uint8_t>(0x10 + i % 200));
  return bytes;
}

class ImageSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 100000;
    node_ = std::make_shared<VideoNodeImageSender>(nullptr, source_, false, &fakeClock);
    node_->setTransport(&transport_);
    SendPipelineParams params;
    params.uid = 3;
    params.registry = &registry_;
    ASSERT_EQ(node_->createSendPipeline(params), 0);
  }

  std::shared_ptr<FakeImageSource> source_ = std::make_shared<FakeImageSource>();
  RecordingTransport transport_;
  SsrcRegistry registry_;
  std::shared_ptr<VideoNodeImageSender> node_;
};

TEST_F(ImageSenderTest, OrientationExtensionOnlyWhenNeeded) {
  struct Case {
    int frame_type;
    int rotation;
    bool present;
  };
  // Key frames always carry it; a rotated frame and the first unrotated one
  // after it carry it; other delta frames do not.
  const Case cases[] = {{3, 0, true},  {4, 0, false},  {4, 90, true}, {4, 0, true},
                        {4, 0, false}, {6, 270, true}, {3, 0, true}};
  for (const Case& c : cases) {
    transport_.packets.clear();
    source_->send(accessUnit(3000, c.frame_type == 3), c.frame_type, c.rotation);
    ASSERT_GE(transport_.packets.size(), 3u);
    for (size_t i = 0; i < transport_.packets.size(); ++i) {
      const webrtc::RtpPacketToSend& p = transport_.packets[i];
      EXPECT_EQ(p.HasExtension<webrtc::VideoOrientation>(), c.present) << c.rotation << " " << i;
      if (!c.present) continue;
      int32_t rotation = -1;
      ASSERT_TRUE(p.GetExtension<webrtc::VideoOrientation>(&rotation));
      EXPECT_EQ(rotation, i + 1 == transport_.packets.size() ? c.rotation : 0) << i;
    }
    EXPECT_TRUE(transport_.packets.back().Marker());
  }
}

TEST_F(ImageSenderTest, TimestampsSequenceNumbersAndFrameFields) {
  const uint32_t ssrc = node_->ssrc();
  ASSERT_NE(ssrc, 0u);
  SsrcRegistryEntry entry;
  ASSERT_TRUE(registry_.find(ssrc, &entry));
  EXPECT_EQ(entry.uid, 3u);
  EXPECT_EQ(entry.streamKind, SsrcRegistryEntry::kMajorStream);
  uint16_t expected_sequence = 0;
  for (int i = 0; i < 32; ++i) {
    transport_.packets.clear();
    g_now += 5;  // only the first image and the anchors read the clock
    source_->send(accessUnit(i % 3 == 0 ? 2500 : 200, i == 0), i == 0 ? 3 : 4);
    ASSERT_FALSE(transport_.packets.empty());
    const int64_t offset = i < 30 ? i * 33 : 1000 + (i - 30) * 33;
    for (size_t k = 0; k < transport_.packets.size(); ++k) {
      const webrtc::RtpPacketToSend& p = transport_.packets[k];
      EXPECT_EQ(p.capture_time_ms(), 100005 + offset) << i;
      EXPECT_EQ(p.Timestamp(), static_cast<uint32_t>((100005 + offset) * 90)) << i;
      EXPECT_EQ(p.SequenceNumber(), expected_sequence++) << i;
      EXPECT_EQ(p.Ssrc(), ssrc);
      EXPECT_EQ(p.PayloadType(), 107);
      EXPECT_EQ(p.packet_index(), static_cast<int32_t>(k));
      EXPECT_EQ(p.packets_in_frame(), static_cast<int32_t>(transport_.packets.size()));
      EXPECT_EQ(p.frame_id(), i + 1);
      EXPECT_EQ(p.frame_type(), i == 0 ? 3 : 4);
      EXPECT_LE(p.size(), VideoNodeImageSender::kPacketCapacity);
    }
  }
  EXPECT_EQ(node_->framesSent(), 32u);
}

TEST_F(ImageSenderTest, SequenceNumbersWrap) {
  const std::vector<uint8_t> small = accessUnit(10, false);
  for (int i = 0; i < 65537; ++i) {
    transport_.packets.clear();
    source_->send(small, 4);
    ASSERT_EQ(transport_.packets.size(), 1u);
    ASSERT_EQ(transport_.packets[0].SequenceNumber(), static_cast<uint16_t>(i));
  }
  EXPECT_EQ(transport_.packets[0].SequenceNumber(), 0);
}

TEST_F(ImageSenderTest, StatisticsOverWindowsOfASecond) {
  webrtc::VideoSendStream::Stats stats;
  node_->getStats(&stats);
  EXPECT_EQ(stats.input_frame_rate, 0);
  size_t bytes = 0;
  for (int i = 0; i < 60; ++i) {
    transport_.packets.clear();
    source_->send(accessUnit(2000 + i * 97, i == 0), i == 0 ? 3 : 4);
    for (const auto& p : transport_.packets) bytes += p.size();
  }
  g_now += 999;
  node_->getStats(&stats);
  EXPECT_EQ(stats.input_frame_rate, 0);
  g_now += 1001;
  node_->getStats(&stats);
  EXPECT_EQ(stats.input_frame_rate, 30);
  EXPECT_EQ(stats.encode_frame_rate, 30);
  EXPECT_EQ(stats.media_bitrate_bps, static_cast<int>(bytes * 8000 / 2000));
  webrtc::VideoSendStream::Stats again;
  g_now += 10;
  node_->getStats(&again);
  EXPECT_EQ(again.input_frame_rate, 30);
  EXPECT_EQ(again.media_bitrate_bps, stats.media_bitrate_bps);
}

TEST_F(ImageSenderTest, RefusedImages) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int codec;
    bool transport;
    const char* message;
    uint64_t dropped;
  };
  const Case cases[] = {
      {"empty", {}, 2, true, "[VNI] Invalid encoded image data.", 0},
      {"no transport", accessUnit(100, true), 2, false, "[VNI] No valid video network sink.", 0},
      // Logged once per process; counted as dropped every time.
      {"VP9", accessUnit(100, true), 5, true, nullptr, 1},
  };
  for (const Case& c : cases) {
    transport_.packets.clear();
    node_->setTransport(c.transport ? &transport_ : nullptr);
    const uint32_t sent = node_->framesSent();
    const uint64_t dropped = node_->framesDropped();
    LogCapture log;
    source_->send(c.bytes, 3, 0, c.codec);
    EXPECT_TRUE(transport_.packets.empty()) << c.name;
    EXPECT_EQ(node_->framesSent(), sent) << c.name;
    EXPECT_EQ(node_->framesDropped(), dropped + c.dropped) << c.name;
    if (c.message != nullptr) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name;
    }
  }
}

TEST(ImageSenderLifetimeTest, RemovesOnlyItsOwnRegistration) {
  auto source = std::make_shared<FakeImageSource>();
  auto first = std::make_shared<VideoNodeImageSender>(nullptr, source);
  auto second = std::make_shared<VideoNodeImageSender>(nullptr, source);
  ASSERT_EQ(source->observers.size(), 2u);
  first.reset();
  ASSERT_EQ(source->observers.size(), 1u);
  EXPECT_EQ(source->observers[0], second.get());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
