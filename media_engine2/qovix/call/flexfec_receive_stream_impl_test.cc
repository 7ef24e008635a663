// The FlexFEC receive stream behind a call: a media packet lost on the way
// is rebuilt from the FEC stream and re-enters the call as a recovered
// packet of the media stream; a configuration that cannot protect a stream
// builds no receiver and the FEC packets are swallowed.

#include "media_engine2/qovix/call/flexfec_receive_stream_impl.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_call_streams.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

constexpr uint32_t kFlexfecSsrc = 0xF1EC;
constexpr uint32_t kMediaSsrc = 0x4D45;
constexpr int kFlexfecPayloadType = 118;

// Real FlexFEC streams, the other kinds recording fakes.
class StreamFactory : public qovix::testing::FakeCallStreamFactory {
 public:
  std::unique_ptr<CallFlexfecReceiveStream> CreateFlexfecReceiveStream(
      const FlexfecReceiveConfig& config, RtpStreamReceiverController* controller,
      RecoveredPacketReceiver* recovered) override {
    auto stream =
        std::make_unique<FlexfecReceiveStreamImpl>(controller, config, recovered, nullptr, nullptr);
    last_real_flexfec = stream.get();
    return stream;
  }
  FlexfecReceiveStreamImpl* last_real_flexfec = nullptr;
};

class FlexfecReceiveStreamTest : public ::testing::Test {
 protected:
  FlexfecReceiveStreamTest() : clock_(1000000000) {
    call_ = Call::Create(Call::Config(),
                         std::make_unique<qovix::testing::FakeCallTransportController>(), &factory_,
                         &clock_);
    VideoReceiveStream::Config media(nullptr);
    media.rtp.remote_ssrc = kMediaSsrc;
    media_ = call_->CreateVideoReceiveStream(media);
  }
  ~FlexfecReceiveStreamTest() override {
    if (media_ != nullptr) call_->DestroyVideoReceiveStream(media_);
    call_.reset();
  }

  // One FEC group over `first`..`first + 2`: the three media packets and
  // the FEC packets protecting them.
  void MakeGroup(uint16_t first, std::vector<RtpPacketToSend>* media,
                 std::vector<std::unique_ptr<RtpPacketToSend>>* fec) {
    FlexfecSender sender(kFlexfecPayloadType, kFlexfecSsrc, kMediaSsrc, "", {},
                         RTPSender::FecOrPaddingExtensionSizes(), nullptr, &clock_);
    FecProtectionParams params;
    params.fec_rate = 255;
    params.max_fec_frames = 1;
    sender.SetFecParameters(params);
    for (uint16_t seq = first; seq <= first + 2; ++seq) {
      media->push_back(MediaPacket(seq, first + 2));
      ASSERT_TRUE(sender.AddRtpPacketAndGenerateFec(media->back()));
    }
    *fec = sender.GetFecPackets();
    ASSERT_FALSE(fec->empty());
  }

  static FlexfecReceiveConfig Config() {
    FlexfecReceiveConfig config;
    config.payload_type = kFlexfecPayloadType;
    config.remote_ssrc = kFlexfecSsrc;
    config.protected_media_ssrcs = {kMediaSsrc};
    return config;
  }

  RtpPacketToSend MediaPacket(uint16_t sequence_number, uint16_t last = 12) {
    RtpPacketToSend packet(RtpHeaderExtensionMap(), 1500);
    packet.SetSsrc(kMediaSsrc);
    packet.SetPayloadType(96);
    packet.SetSequenceNumber(sequence_number);
    packet.SetTimestamp(3000);
    packet.SetMarker(sequence_number == last);
    uint8_t* payload = packet.AllocatePayload(200);
    for (size_t i = 0; i < 200; ++i) payload[i] = static_cast<uint8_t>(sequence_number * 13 + i);
    return packet;
  }

  DeliveryResult Deliver(const RtpPacketToSend& packet) {
    return call_->DeliverIncomingPacket(MediaKind::kVideo, packet.data(), packet.size(), -1,
                                        PacketSideInfo());
  }

  std::vector<qovix::testing::PacketJournal::Rtp> MediaReceived() const {
    return factory_.last_video_receive->rtp();
  }

  SimulatedClock clock_;
  StreamFactory factory_;
  std::unique_ptr<Call> call_;
  CallVideoReceiveStream* media_ = nullptr;
};

TEST_F(FlexfecReceiveStreamTest, ALostMediaPacketIsRebuiltAndReentersTheCall) {
  qovix::testing::RtcLogLines log;
  CallFlexfecReceiveStream* stream = call_->CreateFlexfecReceiveStream(Config());
  FlexfecReceiveStreamImpl* impl = factory_.last_real_flexfec;
  ASSERT_NE(impl, nullptr);
  EXPECT_TRUE(impl->has_receiver());
  EXPECT_TRUE(log.contains(
      "FlexfecReceiveStreamImpl: {payload_type: 118, remote_ssrc: 61932, local_ssrc: 0, "
      "protected_media_ssrcs: [19781], transport_cc: off, rtp_header_extensions: []}"));

  FlexfecSender sender(kFlexfecPayloadType, kFlexfecSsrc, kMediaSsrc, "", {},
                       RTPSender::FecOrPaddingExtensionSizes(), nullptr, &clock_);
  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  sender.SetFecParameters(params);
  std::vector<RtpPacketToSend> media;
  for (uint16_t seq = 10; seq <= 12; ++seq) {
    media.push_back(MediaPacket(seq));
    ASSERT_TRUE(sender.AddRtpPacketAndGenerateFec(media.back()));
  }
  const std::vector<std::unique_ptr<RtpPacketToSend>> fec = sender.GetFecPackets();
  ASSERT_FALSE(fec.empty());

  // 11 is lost. The media stream's packets reach the FEC receiver as well
  // (through the tap the call set on the media stream), but only the FEC
  // stream's own packets are its numbers.
  for (const RtpPacketToSend& packet : {media[0], media[2]}) {
    ASSERT_EQ(Deliver(packet), DeliveryResult::kDelivered);
  }
  for (const std::unique_ptr<RtpPacketToSend>& packet : fec) {
    EXPECT_EQ(Deliver(*packet), DeliveryResult::kDelivered);
  }

  const std::vector<qovix::testing::PacketJournal::Rtp> received = MediaReceived();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].sequence_number, 11);
  EXPECT_TRUE(received[2].recovered);
  EXPECT_FALSE(received[0].recovered);
  const ReceiveStatistics* statistics = impl->receive_statistics();
  StreamStatistician* fec_numbers = statistics->GetStatistician(kFlexfecSsrc);
  ASSERT_NE(fec_numbers, nullptr);
  uint32_t fec_count = 0;
  fec_numbers->GetDataCounters(nullptr, &fec_count);
  EXPECT_EQ(fec_count, fec.size());
  EXPECT_EQ(statistics->GetStatistician(kMediaSsrc), nullptr);
  call_->DestroyFlexfecReceiveStream(stream);
}

// Through the call alone: the protected stream's packets reach the FEC
// stream through a tap the call sets, whichever of the two streams is made
// first; a stream that is not protected gets none, and once the FEC stream
// is gone its tap is too and nothing more is rebuilt.
TEST_F(FlexfecReceiveStreamTest, TheCallPassesProtectedMediaToTheFecStream) {
  enum class Order { kMediaFirst, kFecFirst };
  for (Order order : {Order::kMediaFirst, Order::kFecFirst}) {
    SCOPED_TRACE(order == Order::kMediaFirst ? "media stream first" : "FEC stream first");
    call_->DestroyVideoReceiveStream(media_);
    media_ = nullptr;
    VideoReceiveStream::Config media_config(nullptr);
    media_config.rtp.remote_ssrc = kMediaSsrc;
    VideoReceiveStream::Config other_config(nullptr);
    other_config.rtp.remote_ssrc = kMediaSsrc + 1;
    CallFlexfecReceiveStream* stream = nullptr;
    if (order == Order::kFecFirst) stream = call_->CreateFlexfecReceiveStream(Config());
    media_ = call_->CreateVideoReceiveStream(media_config);
    qovix::testing::FakeVideoReceiveStream* media = factory_.last_video_receive;
    CallVideoReceiveStream* other = call_->CreateVideoReceiveStream(other_config);
    qovix::testing::FakeVideoReceiveStream* other_fake = factory_.last_video_receive;
    if (order == Order::kMediaFirst) stream = call_->CreateFlexfecReceiveStream(Config());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(media->taps().size(), 1u);
    EXPECT_TRUE(other_fake->taps().empty());

    std::vector<RtpPacketToSend> group;
    std::vector<std::unique_ptr<RtpPacketToSend>> fec;
    ASSERT_NO_FATAL_FAILURE(MakeGroup(100, &group, &fec));
    // 101 is lost; nothing but the call hands packets to either stream.
    ASSERT_EQ(Deliver(group[0]), DeliveryResult::kDelivered);
    ASSERT_EQ(Deliver(group[2]), DeliveryResult::kDelivered);
    for (const std::unique_ptr<RtpPacketToSend>& packet : fec) {
      EXPECT_EQ(Deliver(*packet), DeliveryResult::kDelivered);
    }
    std::vector<qovix::testing::PacketJournal::Rtp> received = media->rtp();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].ssrc, kMediaSsrc);
    EXPECT_EQ(received[2].sequence_number, 101);
    EXPECT_TRUE(received[2].recovered);

    call_->DestroyFlexfecReceiveStream(stream);
    EXPECT_TRUE(media->taps().empty());
    std::vector<RtpPacketToSend> later;
    ASSERT_NO_FATAL_FAILURE(MakeGroup(200, &later, &fec));
    ASSERT_EQ(Deliver(later[0]), DeliveryResult::kDelivered);
    ASSERT_EQ(Deliver(later[2]), DeliveryResult::kDelivered);
    for (const std::unique_ptr<RtpPacketToSend>& packet : fec) {
      EXPECT_EQ(Deliver(*packet), DeliveryResult::kUnknownSsrc);
    }
    received = media->rtp();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[4].sequence_number, 202);
    call_->DestroyVideoReceiveStream(other);
  }
}

// A stream that cannot rebuild (no receiver) is not handed media packets.
TEST_F(FlexfecReceiveStreamTest, AStreamThatCannotRebuildGetsNoTap) {
  FlexfecReceiveConfig config = Config();
  config.payload_type = -1;
  CallFlexfecReceiveStream* stream = call_->CreateFlexfecReceiveStream(config);
  EXPECT_TRUE(factory_.last_video_receive->taps().empty());
  call_->DestroyFlexfecReceiveStream(stream);
}

TEST_F(FlexfecReceiveStreamTest, AConfigurationThatCannotProtectSwallowsThePackets) {
  struct Case {
    const char* name;
    int32_t payload_type;
    uint32_t remote_ssrc;
    std::vector<uint32_t> protected_ssrcs;
    const char* line;
  };
  const Case cases[] = {
      {"no payload type", -1, kFlexfecSsrc, {kMediaSsrc}, "Invalid FlexFEC payload type given. "},
      {"no SSRC", kFlexfecPayloadType, 0, {kMediaSsrc}, "Invalid FlexFEC SSRC given. "},
      {"nothing protected",
       kFlexfecPayloadType,
       kFlexfecSsrc,
       {},
       "No protected media SSRC supplied. "},
      {"two protected",
       kFlexfecPayloadType,
       kFlexfecSsrc,
       {kMediaSsrc, 7},
       "disabling FlexFEC completely."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qovix::testing::RtcLogLines log;
    FlexfecReceiveConfig config = Config();
    config.payload_type = c.payload_type;
    config.remote_ssrc = c.remote_ssrc;
    config.protected_media_ssrcs = c.protected_ssrcs;
    CallFlexfecReceiveStream* stream = call_->CreateFlexfecReceiveStream(config);
    ASSERT_NE(factory_.last_real_flexfec, nullptr);
    EXPECT_FALSE(factory_.last_real_flexfec->has_receiver());
    EXPECT_TRUE(log.contains(c.line, rtc::LS_WARNING));
    if (c.remote_ssrc != 0) {
      // Its SSRC is still taken: the packet is swallowed, nothing rebuilt
      // and nothing counted.
      RtpPacketToSend packet(RtpHeaderExtensionMap(), 1500);
      packet.SetSsrc(c.remote_ssrc);
      packet.SetPayloadType(kFlexfecPayloadType);
      packet.SetSequenceNumber(1);
      packet.AllocatePayload(40);
      EXPECT_EQ(Deliver(packet), DeliveryResult::kDelivered);
      EXPECT_EQ(factory_.last_real_flexfec->receive_statistics()->GetStatistician(c.remote_ssrc),
                nullptr);
    }
    EXPECT_TRUE(MediaReceived().empty());
    call_->DestroyFlexfecReceiveStream(stream);
  }
}

}  // namespace
}  // namespace webrtc
