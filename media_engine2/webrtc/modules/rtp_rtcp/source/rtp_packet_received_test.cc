#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {
namespace {

RTPHeader InitialisedHeader() {
  RTPHeader header;
  header.extension.playout_delay = {-1, -1};
  return header;
}

TEST(RtpPacketReceivedTest, HeaderWithoutExtensionsKeepsTheCallersValues) {
  RtpPacketToSend sent(RtpHeaderExtensionMap{});
  sent.SetMarker(true);
  sent.SetPayloadType(100);
  sent.SetSequenceNumber(4000);
  sent.SetTimestamp(90000);
  sent.SetSsrc(0xabcdef);
  const uint32_t csrcs[] = {1, 2, 3};
  ASSERT_TRUE(sent.SetCsrcs(csrcs));
  sent.AllocatePayload(10);
  ASSERT_TRUE(sent.SetPadding(6));

  RtpPacketReceived packet;
  ASSERT_TRUE(packet.Parse(sent.data(), sent.size()));
  packet.set_payload_type_frequency(90000);
  RTPHeader header = InitialisedHeader();
  header.extra_byte = 0;
  packet.GetHeader(&header);
  EXPECT_TRUE(header.marker_bit);
  EXPECT_EQ(header.payload_type, 100);
  EXPECT_EQ(header.sequence_number, 4000);
  EXPECT_EQ(header.timestamp, 90000u);
  EXPECT_EQ(header.ssrc, 0xabcdefu);
  ASSERT_EQ(header.num_csrcs, 3);
  EXPECT_EQ(header.csrcs[2], 3u);
  EXPECT_EQ(header.padding_length, 6u);
  EXPECT_EQ(header.header_length, 24u);
  EXPECT_EQ(header.payload_type_frequency, 90000);
  const ReceivedExtensionValues& ext = header.extension;
  EXPECT_FALSE(ext.has_transmission_time_offset || ext.has_absolute_send_time ||
               ext.has_transport_sequence_number || ext.has_audio_level || ext.has_video_rotation ||
               ext.has_video_content_type || ext.has_video_timing);
  EXPECT_EQ(ext.playout_delay.min_ms, -1);
  EXPECT_EQ(ext.playout_delay.max_ms, -1);
  EXPECT_EQ(ext.mid.size, 0);
  EXPECT_EQ(header.extra_word, 0);
}

TEST(RtpPacketReceivedTest, HeaderReadsEveryKindThroughTheMap) {
  RtpHeaderExtensionMap map;
  map.Register<TransmissionTimeOffset>(1);
  map.Register<AbsoluteSendTime>(2);
  map.Register<TransportSequenceNumber>(3);
  map.Register<AudioLevelIndication>(4);
  map.Register<VideoOrientation>(5);
  map.Register<VideoContentTypeExtension>(6);
  map.Register<PlayoutDelayLimits>(7);
  map.Register<RtpStreamId>(8);
  map.Register<RepairedRtpStreamId>(9);
  map.Register<MediaId>(10);
  map.Register<VideoTimingExtension>(11);

  RtpPacketToSend sent(map);
  ASSERT_TRUE(sent.SetExtension<TransmissionTimeOffset>(-5));
  ASSERT_TRUE(sent.SetExtension<AbsoluteSendTime>(0x00abcdef));
  ASSERT_TRUE(sent.SetExtension<TransportSequenceNumber>(777));
  ASSERT_TRUE(sent.SetExtension<AudioLevelIndication>(true, 17));
  ASSERT_TRUE(sent.SetExtension<VideoOrientation>(270));
  ASSERT_TRUE(sent.SetExtension<VideoContentTypeExtension>(1));
  ASSERT_TRUE(sent.SetExtension<PlayoutDelayLimits>(VideoPlayoutDelay{20, 300}));
  ASSERT_TRUE(sent.SetExtension<RtpStreamId>(std::string("hi")));
  ASSERT_TRUE(sent.SetExtension<RepairedRtpStreamId>(std::string("lo")));
  ASSERT_TRUE(sent.SetExtension<MediaId>(std::string("0")));
  // The older 12-byte timing form reads with flags 0.
  auto timing = sent.AllocateExtension(kRtpExtensionVideoTiming, 12);
  ASSERT_EQ(timing.size(), 12u);
  for (size_t i = 0; i < 12; ++i) timing[i] = static_cast<uint8_t>(i);

  RtpPacketReceived packet;
  ASSERT_TRUE(packet.Parse(sent.data(), sent.size()));
  packet.SetExtensionMap(map);
  RTPHeader header = InitialisedHeader();
  packet.GetHeader(&header);
  const ReceivedExtensionValues& ext = header.extension;
  EXPECT_TRUE(ext.has_transmission_time_offset);
  EXPECT_EQ(ext.transmission_time_offset, -5);
  EXPECT_EQ(ext.absolute_send_time, 0x00abcdefu);
  EXPECT_EQ(ext.transport_sequence_number, 777);
  EXPECT_TRUE(ext.voice_activity);
  EXPECT_EQ(ext.audio_level, 17);
  EXPECT_EQ(ext.video_rotation, 270);
  EXPECT_TRUE(ext.has_video_content_type);
  EXPECT_EQ(ext.playout_delay.min_ms, 20);
  EXPECT_EQ(ext.playout_delay.max_ms, 300);
  EXPECT_STREQ(ext.stream_id.data, "hi");
  EXPECT_STREQ(ext.repaired_stream_id.data, "lo");
  EXPECT_STREQ(ext.mid.data, "0");
  ASSERT_TRUE(ext.has_video_timing);
  EXPECT_EQ(ext.video_timing.flags, 0);
  EXPECT_EQ(ext.video_timing.encode_start_delta_ms, 0x0001);
  EXPECT_EQ(ext.video_timing.network2_timestamp_delta_ms, 0x0a0b);
}

TEST(RtpPacketReceivedTest, CopiesCarryEveryField) {
  RtpPacketReceived packet;
  packet.set_arrival_time_ms(123);
  packet.set_recovered(true);
  packet.set_application_data({1, 2, 3});
  RtpReceiveMetadata metadata;
  EXPECT_EQ(metadata.kind, 4);
  EXPECT_EQ(metadata.playout_min_override_ms, -1);
  metadata.frame_fec_mode = 2;
  metadata.sequence_number = 9;
  packet.set_receive_metadata(metadata);
  const RtpPacketReceived copy = packet;
  EXPECT_EQ(copy.arrival_time_ms(), 123);
  EXPECT_TRUE(copy.recovered());
  EXPECT_EQ(copy.application_data(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(copy.receive_metadata().frame_fec_mode, 2);
  EXPECT_EQ(copy.receive_metadata().sequence_number, 9);
  EXPECT_EQ(copy.payload_type_frequency(), 0);
}

TEST(RtpPacketToSendTest, CopyKeepsMetadataAndLeavesTheSourceBytes) {
  RtpPacketToSend packet(RtpHeaderExtensionMap{}, 300);
  packet.SetSequenceNumber(10);
  packet.AllocatePayload(100);
  packet.set_capture_time_ms(5);
  packet.set_frame_type(3);
  packet.set_packet_index(2);
  packet.set_packets_in_frame(4);
  packet.set_protection_kind(2);
  packet.set_application_data({9, 8});
  packet.set_sent_wall_ms(77);
  packet.set_audio_mark(6);

  RtpPacketToSend copy = packet;
  copy.SetSequenceNumber(11);
  EXPECT_EQ(packet.SequenceNumber(), 10);
  EXPECT_EQ(packet.data()[3], 10);
  EXPECT_EQ(copy.data()[3], 11);
  EXPECT_EQ(copy.capacity(), 300u);
  EXPECT_EQ(copy.frame_type(), 3);
  EXPECT_EQ(copy.packet_index(), 2);
  EXPECT_EQ(copy.packets_in_frame(), 4);
  EXPECT_EQ(copy.protection_kind(), 2);
  EXPECT_EQ(copy.application_data(), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(copy.sent_wall_ms(), 77);
  EXPECT_EQ(copy.audio_mark(), 6);
  EXPECT_EQ(copy.capture_time_ms(), 5);

  const PacketOptions options;
  EXPECT_EQ(options.packet_id, -1);
  EXPECT_FALSE(options.is_retransmit);
  EXPECT_TRUE(options.application_data.empty());
}

}  // namespace
}  // namespace webrtc
