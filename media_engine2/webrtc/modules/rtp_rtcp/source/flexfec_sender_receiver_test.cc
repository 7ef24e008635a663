#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_receiver.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

constexpr uint32_t kFlexfecSsrc = 0xF1EC;
constexpr uint32_t kMediaSsrc = 0x4D45;
constexpr int kFlexfecPayloadType = 118;

class RecoveredPackets : public RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* data, size_t length) override {
    packets.emplace_back(data, data + length);
  }
  std::vector<std::vector<uint8_t>> packets;
};

class FlexfecTest : public ::testing::Test {
 protected:
  FlexfecTest() : clock_(1000000000) {}

  std::unique_ptr<FlexfecSender> MakeSender(const RtpState* state = nullptr) {
    const std::vector<RtpHeaderExtensionEntry> extensions = {
        {AbsoluteSendTime::kUri, 1},
        {TransportSequenceNumber::kUri, 2},
        {MediaId::kUri, 3},
        {AudioLevelIndication::kUri, 4},  // not used by FlexFEC
    };
    auto sender = std::make_unique<FlexfecSender>(
        kFlexfecPayloadType, kFlexfecSsrc, kMediaSsrc, "v", extensions,
        RTPSender::FecOrPaddingExtensionSizes(), state, &clock_);
    FecProtectionParams params;
    params.fec_rate = 255;
    params.max_fec_frames = 1;
    sender->SetFecParameters(params);
    return sender;
  }

  // A media packet of the protected stream.
  RtpPacketToSend MediaPacket(uint16_t sequence_number, bool marker, size_t payload_size) {
    RtpPacketToSend packet(RtpHeaderExtensionMap(), 1500);
    packet.SetSsrc(kMediaSsrc);
    packet.SetPayloadType(96);
    packet.SetSequenceNumber(sequence_number);
    packet.SetTimestamp(3000);
    packet.SetMarker(marker);
    uint8_t* payload = packet.AllocatePayload(payload_size);
    for (size_t i = 0; i < payload_size; ++i) {
      payload[i] = static_cast<uint8_t>(sequence_number * 13 + i);
    }
    return packet;
  }

  static RtpPacketReceived Received(const RtpPacketToSend& packet) {
    RtpPacketReceived received;
    EXPECT_TRUE(received.Parse(packet.data(), packet.size()));
    return received;
  }

  SimulatedClock clock_;
};

TEST_F(FlexfecTest, SenderMakesNumberedPacketsOnItsOwnClock) {
  qovix::testing::RtcLogLines log;
  auto sender = MakeSender();
  EXPECT_TRUE(log.contains(
      "FlexfecSender only supports RTP header extensions for BWE and MID, so the extension "
      "{uri: urn:ietf:params:rtp-hdrext:ssrc-audio-level, id: 4} will not be used."));
  for (uint16_t seq = 10; seq < 13; ++seq) {
    ASSERT_TRUE(sender->AddRtpPacketAndGenerateFec(MediaPacket(seq, seq == 12, 200)));
  }
  ASSERT_TRUE(sender->FecAvailable());
  const RtpState before = sender->GetRtpState();
  auto fec = sender->GetFecPackets();
  ASSERT_FALSE(fec.empty());
  for (size_t i = 0; i < fec.size(); ++i) {
    EXPECT_EQ(fec[i]->Ssrc(), kFlexfecSsrc);
    EXPECT_EQ(fec[i]->PayloadType(), kFlexfecPayloadType);
    EXPECT_FALSE(fec[i]->Marker());
    EXPECT_EQ(fec[i]->SequenceNumber(), static_cast<uint16_t>(before.sequence_number + i));
    EXPECT_EQ(fec[i]->Timestamp(),
              before.start_timestamp + static_cast<uint32_t>(90 * clock_.TimeInMilliseconds()));
    std::string mid;
    EXPECT_TRUE(fec[i]->GetExtension<MediaId>(&mid));
    EXPECT_EQ(mid, "v");
    EXPECT_TRUE(fec[i]->HasExtension<AbsoluteSendTime>());
    EXPECT_TRUE(fec[i]->HasExtension<TransportSequenceNumber>());
    EXPECT_FALSE(fec[i]->HasExtension<AudioLevelIndication>());
  }
  EXPECT_FALSE(sender->FecAvailable());
  EXPECT_TRUE(sender->GetFecPackets().empty());
  EXPECT_EQ(sender->GetRtpState().sequence_number,
            static_cast<uint16_t>(before.sequence_number + fec.size()));
  // abs-send-time 3 + transport seq 2 + MID 16 in a two-byte block.
  EXPECT_EQ(sender->MaxPacketOverhead(),
            32u + RtpHeaderExtensionSize(RTPSender::FecOrPaddingExtensionSizes(),
                                         fec[0]->ExtensionMap()));
}

TEST_F(FlexfecTest, RecreatedSenderContinuesFromItsState) {
  RtpState state;
  state.sequence_number = 0xFFFF;
  state.start_timestamp = 1234;
  auto sender = MakeSender(&state);
  ASSERT_TRUE(sender->AddRtpPacketAndGenerateFec(MediaPacket(1, true, 100)));
  auto fec = sender->GetFecPackets();
  ASSERT_FALSE(fec.empty());
  EXPECT_EQ(fec[0]->SequenceNumber(), 0xFFFF);
  EXPECT_EQ(fec[0]->Timestamp(), 1234u + static_cast<uint32_t>(90 * clock_.TimeInMilliseconds()));
  EXPECT_EQ(sender->GetRtpState().start_timestamp, 1234u);
}

TEST_F(FlexfecTest, LossRoundTripRebuildsTheDroppedPacket) {
  auto sender = MakeSender();
  RecoveredPackets recovered;
  FlexfecReceiver receiver(kFlexfecSsrc, kMediaSsrc, &recovered, &clock_);
  std::vector<RtpPacketToSend> media;
  for (uint16_t seq = 100; seq < 104; ++seq) media.push_back(MediaPacket(seq, seq == 103, 300));
  for (const auto& packet : media) ASSERT_TRUE(sender->AddRtpPacketAndGenerateFec(packet));
  auto fec = sender->GetFecPackets();
  ASSERT_FALSE(fec.empty());
  // Packet 101 is lost.
  for (size_t i = 0; i < media.size(); ++i) {
    if (i != 1) receiver.OnRtpPacket(Received(media[i]));
  }
  for (const auto& packet : fec) receiver.OnRtpPacket(Received(*packet));
  ASSERT_EQ(recovered.packets.size(), 1u);
  EXPECT_EQ(recovered.packets[0],
            std::vector<uint8_t>(media[1].data(), media[1].data() + media[1].size()));
  const FecPacketCounter counter = receiver.GetPacketCounter();
  EXPECT_EQ(counter.num_packets, 3u + fec.size());
  EXPECT_EQ(counter.num_fec_packets, fec.size());
  EXPECT_EQ(counter.num_recovered_packets, 1u);
}

TEST_F(FlexfecTest, ReceiverRefusals) {
  qovix::testing::RtcLogLines log;
  RecoveredPackets recovered;
  FlexfecReceiver receiver(kFlexfecSsrc, kMediaSsrc, &recovered, &clock_);
  struct Case {
    const char* name;
    uint32_t ssrc;
    size_t payload_size;
    bool restored;
    size_t counted;
  };
  const Case cases[] = {
      {"flexfec 20 bytes", kFlexfecSsrc, 20, false, 1},
      {"flexfec 19 bytes", kFlexfecSsrc, 19, false, 0},
      {"restored flexfec", kFlexfecSsrc, 40, true, 0},
      {"restored media", kMediaSsrc, 40, true, 0},
      {"other ssrc", 0x999, 40, false, 0},
      {"media", kMediaSsrc, 40, false, 1},
  };
  uint16_t seq = 1;
  for (const Case& c : cases) {
    const size_t before = receiver.GetPacketCounter().num_packets;
    RtpPacketToSend packet(RtpHeaderExtensionMap(), 1500);
    packet.SetSsrc(c.ssrc);
    packet.SetSequenceNumber(seq++);
    memset(packet.AllocatePayload(c.payload_size), 0, c.payload_size);
    RtpPacketReceived received = Received(packet);
    received.set_recovered(c.restored);
    receiver.OnRtpPacket(received);
    EXPECT_EQ(receiver.GetPacketCounter().num_packets - before, c.counted) << c.name;
  }
  EXPECT_TRUE(log.contains("Truncated FlexFEC packet, discarding.", rtc::LS_WARNING));
  EXPECT_TRUE(recovered.packets.empty());
}

TEST_F(FlexfecTest, ReceiverDropsPacketsLongerThanItsBuffers) {
  RecoveredPackets recovered;
  FlexfecReceiver receiver(kFlexfecSsrc, kMediaSsrc, &recovered, &clock_);
  for (uint32_t ssrc : {kFlexfecSsrc, kMediaSsrc}) {
    RtpPacketToSend packet(RtpHeaderExtensionMap(), 2000);
    packet.SetSsrc(ssrc);
    memset(packet.AllocatePayload(1600), 0xAB, 1600);
    RtpPacketReceived received;
    received.Parse(packet.data(), packet.size());
    receiver.OnRtpPacket(received);
  }
  EXPECT_EQ(receiver.GetPacketCounter().num_packets, 0u);
}

}  // namespace
}  // namespace webrtc
