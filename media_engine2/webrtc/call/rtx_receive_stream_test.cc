#include "media_engine2/webrtc/call/rtx_receive_stream.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

class Sink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { packets.push_back(packet); }
  std::vector<RtpPacketReceived> packets;
};

constexpr uint32_t kRtxSsrc = 0x1111;
constexpr uint32_t kMediaSsrc = 0x2222;

RtpPacketReceived RtxPacket(uint8_t pt, std::vector<uint8_t> payload) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(5);
  RtpPacketReceived packet(map);
  packet.SetSsrc(kRtxSsrc);
  packet.SetPayloadType(pt);
  packet.SetSequenceNumber(7);
  packet.SetTimestamp(123456);
  packet.SetMarker(true);
  packet.SetExtension<TransportSequenceNumber>(77);
  uint8_t* data = packet.AllocatePayload(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) data[i] = payload[i];
  return packet;
}

TEST(RtxReceiveStreamTest, RestoresTheMediaPacket) {
  SimulatedClock clock(1000000);
  auto stats = ReceiveStatistics::Create(&clock);
  Sink media;
  RtxReceiveStream rtx(&media, {{97, 96}}, kMediaSsrc, stats.get());
  rtx.OnRtpPacket(RtxPacket(97, {0x12, 0x34, 0xAA, 0xBB, 0xCC}));
  rtx.OnRtpPacket(RtxPacket(97, {0x00, 0x01}));  // empty media payload
  ASSERT_EQ(media.packets.size(), 2u);
  const RtpPacketReceived& p = media.packets[0];
  EXPECT_EQ(p.Ssrc(), kMediaSsrc);
  EXPECT_EQ(p.SequenceNumber(), 0x1234);
  EXPECT_EQ(p.PayloadType(), 96);
  EXPECT_EQ(p.Timestamp(), 123456u);
  EXPECT_TRUE(p.Marker());
  EXPECT_TRUE(p.recovered());
  uint16_t transport_seq = 0;
  EXPECT_TRUE(p.GetExtension<TransportSequenceNumber>(&transport_seq));
  EXPECT_EQ(transport_seq, 77);
  EXPECT_EQ(std::vector<uint8_t>(p.payload().begin(), p.payload().end()),
            (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(media.packets[1].SequenceNumber(), 1);
  EXPECT_EQ(media.packets[1].payload_size(), 0u);
  ASSERT_NE(stats->GetStatistician(kRtxSsrc), nullptr);
}

TEST(RtxReceiveStreamTest, DropsShortAndUnmappedPacketsButCountsThem) {
  SimulatedClock clock(1000000);
  auto stats = ReceiveStatistics::Create(&clock);
  Sink media;
  RtxReceiveStream rtx(&media, {{97, 96}}, kMediaSsrc, stats.get());
  rtx.OnRtpPacket(RtxPacket(97, {0x12}));
  rtx.OnRtpPacket(RtxPacket(98, {0x12, 0x34, 0x56}));
  EXPECT_TRUE(media.packets.empty());
  size_t bytes = 0;
  uint32_t packets = 0;
  ASSERT_NE(stats->GetStatistician(kRtxSsrc), nullptr);
  stats->GetStatistician(kRtxSsrc)->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(packets, 2u);

  qovix::testing::RtcLogLines log;
  RtxReceiveStream empty(&media, {}, kMediaSsrc, nullptr);
  EXPECT_TRUE(
      log.contains("RtxReceiveStream created with empty payload type mapping.", rtc::LS_WARNING));
  empty.OnRtpPacket(RtxPacket(97, {0x12, 0x34, 0x56}));
  EXPECT_TRUE(media.packets.empty());
}

}  // namespace
}  // namespace webrtc
