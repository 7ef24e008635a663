// FlexFEC through an SDK call's real streams: the media packets of a
// started video receive stream reach the call's FlexFEC stream through the
// stream's packet tap, and a media packet lost on the way is rebuilt from
// the FEC packets and comes back into the same video stream, marked as
// recovered.

#include <memory>
#include <mutex>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"
#include "media_engine2/webrtc/call/rtp_demuxer.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_call_test_support.h"
#include "testing/media_engine_fakes/fake_call_streams.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kMediaSsrc = 0x4D45;
constexpr uint32_t kFlexfecSsrc = 0xF1EC;
constexpr int kFlexfecPayloadType = 118;

using Controller = ::qovix::testing::RouterOnlyController;

// The SDK's stream factory, keeping the call's view of the video receive
// stream it made so the test can listen on it.
class KeepingFactory : public webrtc::CallStreamFactory {
 public:
  explicit KeepingFactory(VideoCallStreamFactory* streams) : streams_(streams) {}
  std::unique_ptr<webrtc::CallAudioSendStream> CreateAudioSendStream(
      const webrtc::AudioSendStream::Config& config,
      const absl::optional<webrtc::RtpState>& suspended,
      webrtc::BitrateAllocator* allocator) override {
    return streams_->CreateAudioSendStream(config, suspended, allocator);
  }
  std::unique_ptr<webrtc::CallAudioReceiveStream> CreateAudioReceiveStream(
      const webrtc::AudioReceiveStream::Config& config,
      webrtc::RtpStreamReceiverController* controller) override {
    return streams_->CreateAudioReceiveStream(config, controller);
  }
  std::unique_ptr<webrtc::CallVideoSendStream> CreateVideoSendStream(
      webrtc::VideoSendStream::Config config, const std::map<uint32_t, webrtc::RtpState>& states,
      const std::map<uint32_t, webrtc::RtpPayloadState>& payload_states,
      webrtc::BitrateAllocator* allocator) override {
    return streams_->CreateVideoSendStream(std::move(config), states, payload_states, allocator);
  }
  std::unique_ptr<webrtc::CallVideoReceiveStream> CreateVideoReceiveStream(
      const webrtc::VideoReceiveStream::Config& config,
      webrtc::RtpStreamReceiverController* controller) override {
    auto stream = streams_->CreateVideoReceiveStream(config, controller);
    last_video_receive = stream.get();
    return stream;
  }
  std::unique_ptr<webrtc::CallFlexfecReceiveStream> CreateFlexfecReceiveStream(
      const webrtc::FlexfecReceiveConfig& config, webrtc::RtpStreamReceiverController* controller,
      webrtc::RecoveredPacketReceiver* recovered) override {
    return streams_->CreateFlexfecReceiveStream(config, controller, recovered);
  }
  webrtc::CallVideoReceiveStream* last_video_receive = nullptr;

 private:
  VideoCallStreamFactory* const streams_;
};

class NullRenderer : public ::rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame&) override {}
};

// What the video stream passes to its taps (the delivering thread).
class Tap : public webrtc::RtpPacketSinkInterface {
 public:
  struct Seen {
    uint32_t ssrc;
    uint16_t sequence_number;
    bool recovered;
  };
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({packet.Ssrc(), packet.SequenceNumber(), packet.recovered()});
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

webrtc::RtpPacketToSend mediaPacket(uint16_t sequence_number) {
  webrtc::RtpPacketToSend packet(webrtc::RtpHeaderExtensionMap(), 1500);
  packet.SetSsrc(kMediaSsrc);
  packet.SetPayloadType(96);
  packet.SetSequenceNumber(sequence_number);
  packet.SetTimestamp(9000);
  packet.SetMarker(sequence_number == 12);
  uint8_t* payload = packet.AllocatePayload(300);
  for (size_t i = 0; i < 300; ++i) payload[i] = static_cast<uint8_t>(sequence_number * 7 + i);
  return packet;
}

TEST(VideoCallFlexfecTest, ALostPacketIsRebuiltIntoTheRealVideoStream) {
  auto streams = std::make_shared<VideoCallStreamFactory>();
  KeepingFactory factory(streams.get());
  std::shared_ptr<webrtc::Call> call(
      webrtc::Call::Create(webrtc::Call::Config(), std::make_unique<Controller>(), &factory)
          .release());
  streams->bind(call.get());
  call->SetMediaNetworkState(webrtc::MediaKind::kVideo, webrtc::NetworkState::kUp);
  auto builder = std::make_shared<CallVideoStreamBuilder>(call, streams);

  NullRenderer renderer;
  webrtc::VideoReceiveStream::Config config(nullptr);
  config.renderer = &renderer;
  config.rtp.remote_ssrc = kMediaSsrc;
  config.rtp.local_ssrc = 0x10CA1;
  config.rtp.protected_by_flexfec = true;
  IEngineVideoReceiveStream* video = builder->createVideoReceiveStream(config, VideoStreamFlags());
  ASSERT_NE(video, nullptr);
  ASSERT_NE(factory.last_video_receive, nullptr);
  video->start();
  Tap tap;
  ASSERT_TRUE(factory.last_video_receive->AddPacketTap(&tap));

  webrtc::FlexfecReceiveConfig fec;
  fec.payload_type = kFlexfecPayloadType;
  fec.remote_ssrc = kFlexfecSsrc;
  fec.protected_media_ssrcs = {kMediaSsrc};
  webrtc::CallFlexfecReceiveStream* fec_stream = call->CreateFlexfecReceiveStream(fec);
  ASSERT_NE(fec_stream, nullptr);

  webrtc::FlexfecSender sender(kFlexfecPayloadType, kFlexfecSsrc, kMediaSsrc, "", {},
                               webrtc::RTPSender::FecOrPaddingExtensionSizes(), nullptr,
                               webrtc::RealTimeClock());
  webrtc::FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  sender.SetFecParameters(params);
  std::vector<webrtc::RtpPacketToSend> media;
  for (uint16_t seq = 10; seq <= 12; ++seq) {
    media.push_back(mediaPacket(seq));
    ASSERT_TRUE(sender.AddRtpPacketAndGenerateFec(media.back()));
  }
  const auto fec_packets = sender.GetFecPackets();
  ASSERT_FALSE(fec_packets.empty());

  auto deliver = [&](const webrtc::RtpPacketToSend& packet) {
    return call->Receiver()->DeliverIncomingPacket(webrtc::MediaKind::kVideo, packet.data(),
                                                   packet.size(), -1, webrtc::PacketSideInfo());
  };
  // 11 is lost on the way.
  EXPECT_EQ(deliver(media[0]), webrtc::DeliveryResult::kDelivered);
  EXPECT_EQ(deliver(media[2]), webrtc::DeliveryResult::kDelivered);
  for (const auto& packet : fec_packets) {
    EXPECT_EQ(deliver(*packet), webrtc::DeliveryResult::kDelivered);
  }

  const std::vector<Tap::Seen> seen = tap.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].sequence_number, 10);
  EXPECT_FALSE(seen[0].recovered);
  EXPECT_EQ(seen[1].sequence_number, 12);
  EXPECT_EQ(seen[2].ssrc, kMediaSsrc);
  EXPECT_EQ(seen[2].sequence_number, 11);
  EXPECT_TRUE(seen[2].recovered);

  call->DestroyFlexfecReceiveStream(fec_stream);
  factory.last_video_receive->RemovePacketTap(&tap);
  builder->destroyVideoReceiveStream(video);
  builder.reset();
  call.reset();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
