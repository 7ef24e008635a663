#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_test_support.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

using rtp_test::RecordingTransport;

constexpr uint32_t kSsrc = 0x7777;
constexpr int8_t kPayloadType = 96;
constexpr int kRedPayloadType = 97;
constexpr int kUlpfecPayloadType = 98;

// Protects each frame with `parity` blocks of 10 bytes, released at the
// packet that completes the frame.
class FakeRsFecGenerator : public RsFecFrameGenerator {
 public:
  explicit FakeRsFecGenerator(int parity) : parity_(parity) {}
  void SetFecParameters(const FecProtectionParams& /*params*/, int minimum_level) override {
    minimum_level_ = minimum_level;
  }
  int NumFecPackets(int /*num_media_packets*/) const override { return parity_; }
  int AddMediaPacket(const RtpPacketToSend& packet) override {
    frame_done_ = packet.Marker();
    ++added_;
    return 0;
  }
  std::vector<Block> GetFecPackets() override {
    if (!frame_done_) return {};
    frame_done_ = false;
    std::vector<Block> blocks(static_cast<size_t>(parity_));
    for (Block& block : blocks) {
      block.data = bytes_;
      block.length = sizeof(bytes_);
    }
    return blocks;
  }
  int added_ = 0;
  int minimum_level_ = 0;

 private:
  const int parity_;
  bool frame_done_ = false;
  uint8_t bytes_[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
};

class RtpSenderVideoTest : public ::testing::Test {
 protected:
  RtpSenderVideoTest() : clock_(1335900000000) { Create(nullptr); }

  void Create(std::unique_ptr<RsFecFrameGenerator> rsfec) {
    RTPSender::Configuration config;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    std::shared_ptr<RsFecFrameGenerator> pending(std::move(rsfec));
    config.video_sender_factory = [this, pending](RTPSender* sender, FlexfecSender* flexfec) {
      std::unique_ptr<RsFecFrameGenerator> generator;
      if (pending) generator.reset(new ForwardingGenerator(pending));
      auto video = std::make_unique<RTPSenderVideo>(&clock_, sender, flexfec, std::move(generator));
      video_ = video.get();
      return video;
    };
    sender_ = std::make_unique<RTPSender>(config);
    sender_->SetSsrc(kSsrc);
    sender_->SetStorePacketsStatus(true, 500);
    EXPECT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 1), 0);
    EXPECT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoTiming, 2), 0);
    EXPECT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoContentType, 3), 0);
  }

  VideoPacketHeader Header(int32_t codec, int32_t rotation = 0, uint8_t temporal_idx = 0xFF) {
    VideoPacketHeader header;
    header.codec = codec;
    header.rotation = rotation;
    if (codec == kVideoCodecVP8) {
      header.ResetCodecHeader<VideoHeaderVp8>().temporal_idx = temporal_idx;
    }
    return header;
  }

  bool Send(int32_t codec, FrameType type, const VideoPacketHeader& header, size_t size = 100,
            int64_t expected_retransmission_ms = 125) {
    std::vector<uint8_t> frame(size, 0x5A);
    if (codec == kVideoCodecH264) {
      // One NAL unit: an IDR slice.
      frame[0] = 0x65;
    }
    rtp_timestamp_ += 3000;
    return video_->SendVideo(codec, type, kPayloadType, rtp_timestamp_, clock_.TimeInMilliseconds(),
                             frame.data(), frame.size(), nullptr, &header,
                             expected_retransmission_ms);
  }

  // Wraps a shared generator so the test can look into it.
  class ForwardingGenerator : public RsFecFrameGenerator {
   public:
    explicit ForwardingGenerator(std::shared_ptr<RsFecFrameGenerator> target)
        : target_(std::move(target)) {}
    void SetFecParameters(const FecProtectionParams& p, int level) override {
      target_->SetFecParameters(p, level);
    }
    int NumFecPackets(int n) const override { return target_->NumFecPackets(n); }
    int AddMediaPacket(const RtpPacketToSend& packet) override {
      return target_->AddMediaPacket(packet);
    }
    std::vector<Block> GetFecPackets() override { return target_->GetFecPackets(); }

   private:
    std::shared_ptr<RsFecFrameGenerator> target_;
  };

  SimulatedClock clock_;
  RecordingTransport transport_;
  std::unique_ptr<RTPSender> sender_;
  RTPSenderVideo* video_ = nullptr;
  uint32_t rtp_timestamp_ = 0;
};

TEST_F(RtpSenderVideoTest, OrientationGoesOnKeyFramesAndChanges) {
  const struct {
    FrameType type;
    int32_t rotation;
    bool expect_extension;
  } kFrames[] = {
      {kVideoFrameKey, 0, true},     // key frames always carry it
      {kVideoFrameDelta, 0, false},  // nothing new
      {kVideoFrameDelta, 90, true},  // rotated
      {kVideoFrameDelta, 90, true},  // still rotated
      {kVideoFrameDelta, 0, true},   // back to 0: a change
      {kVideoFrameDelta, 0, false},
  };
  for (const auto& frame : kFrames) {
    transport_.Clear();
    ASSERT_TRUE(Send(kVideoCodecGeneric, frame.type, Header(kVideoCodecGeneric, frame.rotation)));
    std::vector<RtpPacketToSend> packets = transport_.packets();
    ASSERT_EQ(packets.size(), 1u);
    int32_t rotation = -1;
    EXPECT_EQ(packets[0].GetExtension<VideoOrientation>(&rotation), frame.expect_extension);
    if (frame.expect_extension) {
      EXPECT_EQ(rotation, frame.rotation);
    }
  }
}

TEST_F(RtpSenderVideoTest, StorageFollowsSettingsAndTemporalLayer) {
  const struct {
    const char* name;
    int settings;
    int32_t codec;
    uint8_t temporal_idx;
    bool stored;
  } kCases[] = {
      {"AllPackets", 0xFF, kVideoCodecVP8, 2, true},
      {"Off", 0, kVideoCodecVP8, 0, false},
      {"BaseLayerByDefault", 10, kVideoCodecVP8, 0, true},
      {"NoLayerByDefault", 10, kVideoCodecGeneric, 0xFF, true},
      {"HigherLayerWhenAsked", 4, kVideoCodecVP8, 1, true},
      {"HigherLayerNotAsked", 2, kVideoCodecVP8, 1, false},
      {"BaseLayerNotAsked", 4, kVideoCodecVP8, 0, false},
  };
  for (const auto& test_case : kCases) {
    SCOPED_TRACE(test_case.name);
    video_->SetSelectiveRetransmissions(static_cast<uint8_t>(test_case.settings));
    transport_.Clear();
    ASSERT_TRUE(Send(test_case.codec, kVideoFrameDelta,
                     Header(test_case.codec, 0, test_case.temporal_idx)));
    ASSERT_EQ(transport_.packets().size(), 1u);
    EXPECT_EQ(sender_->ReSendPacket(transport_.packets()[0].SequenceNumber()) > 0,
              test_case.stored);
  }
}

TEST_F(RtpSenderVideoTest, ConditionalRetransmissionOfHigherLayers) {
  // 30 fps in three layers (0 2 1 2 ...); default settings: base layer, and
  // higher layers only when no lower frame comes within the RTT.
  const uint8_t kPattern[] = {0, 2, 1, 2};
  std::vector<bool> stored;
  for (int i = 0; i < 24; ++i) {
    const uint8_t layer = kPattern[i % 4];
    transport_.Clear();
    ASSERT_TRUE(Send(kVideoCodecVP8, kVideoFrameDelta, Header(kVideoCodecVP8, 0, layer), 100, 125));
    stored.push_back(sender_->ReSendPacket(transport_.packets()[0].SequenceNumber()) > 0);
    clock_.AdvanceTimeMilliseconds(33);
  }
  // Once the layers run at their rates, a layer-2 frame has a base frame
  // within 125 ms and is not kept, the base layer always is.
  EXPECT_TRUE(stored[20]);   // layer 0
  EXPECT_FALSE(stored[21]);  // layer 2
  // A layer-2 frame 140 ms after the last one of its layer is kept.
  clock_.AdvanceTimeMilliseconds(140 - 33 + 33);
  transport_.Clear();
  ASSERT_TRUE(Send(kVideoCodecVP8, kVideoFrameDelta, Header(kVideoCodecVP8, 0, 2), 100, 125));
  EXPECT_GT(sender_->ReSendPacket(transport_.packets()[0].SequenceNumber()), 0);
}

TEST_F(RtpSenderVideoTest, RedPacketsLeaveAtTheFramesLastPacketFollowedByUlpfec) {
  video_->SetUlpfecConfig(kRedPayloadType, kUlpfecPayloadType);
  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  params.fec_mask_type = 0;
  video_->SetFecParameters(params, params);
  ASSERT_TRUE(Send(kVideoCodecGeneric, kVideoFrameKey, Header(kVideoCodecGeneric), 3000));
  std::vector<RtpPacketToSend> packets = transport_.packets();
  ASSERT_GE(packets.size(), 4u);
  size_t red = 0;
  while (red < packets.size() && packets[red].payload()[0] == kPayloadType) ++red;
  const size_t fec = packets.size() - red;
  ASSERT_EQ(red, 3u);  // 3000 bytes in three packets
  ASSERT_GT(fec, 0u);
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packets[i].PayloadType(), kRedPayloadType);
    // Known only once the frame was complete: the packets were held.
    EXPECT_EQ(packets[i].packets_in_frame(), static_cast<int32_t>(red + fec));
    EXPECT_EQ(packets[i].fec_packet_count(), static_cast<int32_t>(fec));
    EXPECT_EQ(packets[i].protection_kind(), 1);
    if (i > 0) {
      EXPECT_EQ(packets[i].SequenceNumber(), packets[i - 1].SequenceNumber() + 1);
    }
  }
  for (size_t k = 0; k < fec; ++k) {
    EXPECT_EQ(packets[red + k].payload()[0] & 0x7F, kUlpfecPayloadType);
    EXPECT_EQ(packets[red + k].packet_index(), static_cast<int32_t>(red + k));
  }
}

TEST_F(RtpSenderVideoTest, PacketsWithVideoTimingAreNotProtected) {
  video_->SetUlpfecConfig(kRedPayloadType, kUlpfecPayloadType);
  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  video_->SetFecParameters(params, params);
  for (bool timing : {true, false}) {
    SCOPED_TRACE(timing ? "timing" : "no timing");
    transport_.Clear();
    VideoPacketHeader header = Header(kVideoCodecGeneric);
    if (timing) header.video_timing.flags = 1;
    ASSERT_TRUE(Send(kVideoCodecGeneric, kVideoFrameKey, header, 100));
    std::vector<RtpPacketToSend> packets = transport_.packets();
    ASSERT_GE(packets.size(), 1u);
    EXPECT_EQ(packets[0].HasExtension(kRtpExtensionVideoTiming), timing);
    EXPECT_EQ(packets.size(), timing ? 1u : 2u);
  }
}

TEST_F(RtpSenderVideoTest, RsfecWithPayloadType44SendsH264AsGenericWithTwoByteHeaders) {
  auto generator = std::make_unique<FakeRsFecGenerator>(2);
  FakeRsFecGenerator* fake = generator.get();
  Create(std::move(generator));
  (void)fake;
  EXPECT_EQ(sender_->RegisterPayload("H264", kPayloadType, 90000, 0, 0), 0);
  video_->SetRsfecConfig(RTPSenderVideo::kRsfecGenericPayloadType, 1);
  VideoPacketHeader header = Header(kVideoCodecH264);
  header.ResetCodecHeader<VideoHeaderH264>();
  ASSERT_TRUE(Send(kVideoCodecH264, kVideoFrameKey, header, 3000));
  std::vector<RtpPacketToSend> packets = transport_.packets();
  size_t media = 0;
  while (media < packets.size() && packets[media].PayloadType() == kPayloadType) ++media;
  ASSERT_GE(media, 2u);
  ASSERT_EQ(packets.size() - media, 2u);  // the frame's two parity packets follow its last
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    // Every packet of the frame carries the frame's extensions.
    EXPECT_TRUE(packets[i].HasExtension(kRtpExtensionVideoRotation));
    EXPECT_EQ(packets[i].protection_kind(), 2);
    if (i > 0) {
      EXPECT_EQ(packets[i].SequenceNumber(), packets[i - 1].SequenceNumber() + 1);
    }
  }
  for (size_t k = 0; k < 2; ++k) {
    const RtpPacketToSend& fec = packets[media + k];
    EXPECT_EQ(fec.PayloadType(), RTPSenderVideo::kRsfecGenericPayloadType);
    ASSERT_EQ(fec.payload_size(), 12u);
    EXPECT_EQ(fec.payload()[0], 2);  // parity count
    EXPECT_EQ(fec.payload()[1], 1);  // key frame
    EXPECT_EQ(fec.payload()[2], 9);
    EXPECT_EQ(fec.packet_index(), packets[media - 1].packet_index() + 1 + static_cast<int32_t>(k));
    EXPECT_EQ(fec.fec_packet_count(), 2);
  }
  EXPECT_EQ(fake->added_, static_cast<int>(media));
  EXPECT_EQ(fake->minimum_level_, 1);
  // The H.264 payload went out in the generic format, not as a NAL unit.
  EXPECT_NE(packets[0].payload()[0], 0x65);
}

}  // namespace
}  // namespace webrtc
