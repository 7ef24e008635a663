#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"
#include "sek_sdk/src/engine_adapter/video/video_node_test_support.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kMajorSsrc = 0x1111;
constexpr uint32_t kMinorSsrc = 0x2222;
constexpr uint32_t kForeignSsrc = 0x9999;
constexpr uint32_t kMajorUid = 501;
constexpr uint32_t kMinorUid = 502;

std::string bytes(const ::rtc::Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

class VideoNetworkSinkTest : public ::testing::Test {
 protected:
  VideoNetworkSinkTest() {
    extensions_.Register<webrtc::VideoMetadataEndToEndTime>(15);
    registry_.set(kMajorSsrc, {kMajorUid, 1, SsrcRegistryEntry::kMajorStream, 0,
                               SsrcRegistryEntry::kCcTransportWide, kMajorSsrc});
    registry_.set(kMinorSsrc, {kMinorUid, 1, SsrcRegistryEntry::kMinorStream, 0, 0, kMinorSsrc});
  }
  std::shared_ptr<VideoNodeNetworkSink> makeSink(int cc_type = 2) {
    connection_.cc_type = cc_type;
    auto sink = std::make_shared<VideoNodeNetworkSink>(&connection_, clock_.source());
    sink->attachRegistry(&registry_);
    return sink;
  }
  webrtc::RtpPacketToSend packet(uint32_t ssrc, int index, int count, uint32_t frame = 7,
                                 uint8_t payload_type = 107) {
    webrtc::RtpPacketToSend p(extensions_);
    p.SetPayloadType(payload_type);
    p.SetSsrc(ssrc);
    p.SetSequenceNumber(static_cast<uint16_t>(100 + index));
    p.set_frame_id(static_cast<int32_t>(frame));
    p.set_frame_type(index == 0 ? 3 : 4);
    p.set_packet_index(index);
    p.set_packets_in_frame(count);
    p.set_fec_packet_count(0x1A3);
    p.set_protection_kind(13);
    p.set_video_header_byte_1(1);
    p.set_video_header_byte_2(1);
    p.set_header_time_1_ms(1000);
    p.set_packetized_wall_ms(1040);
    p.set_sent_wall_ms(1050);
    uint8_t* payload = p.AllocatePayload(4);
    payload[0] = 127;
    payload[1] = payload[2] = payload[3] = 0xAB;
    return p;
  }

  webrtc::RtpHeaderExtensionMap extensions_;
  SsrcRegistry registry_;
  testing::FakeVideoConnection connection_;
  testing::FakeClock clock_;
  testing::ScopedVideoNodeServices services_;
};

TEST_F(VideoNetworkSinkTest, RecordFieldsOfMajorAndMinorStreams) {
  auto sink = makeSink();
  EXPECT_EQ(services_.stats->sinks.load(), 1);
  EXPECT_EQ(sink->contentKind(), 2);
  webrtc::PacketOptions options;
  options.packet_id = -1;
  sink->sendRtpPacket(packet(kMajorSsrc, 0, 2), options);
  sink->sendRtpPacket(packet(kMinorSsrc, 1, 2, 7, 116), webrtc::PacketOptions());
  sink->sendRtpPacket(packet(kForeignSsrc, 1, 2), webrtc::PacketOptions());
  ASSERT_EQ(connection_.packets.size(), 3u);
  const video_packet_t& major = connection_.packets[0];
  EXPECT_EQ(major.seq, 0u);
  EXPECT_EQ(major.minorFlag, 0);
  EXPECT_EQ(major.deltaFlag, 0);
  EXPECT_EQ(major.frameNumber, 7u);
  EXPECT_EQ(major.packetsInFrame, 2);
  EXPECT_EQ(major.packetIndex, 0);
  EXPECT_EQ(major.codec, 2);
  EXPECT_EQ(major.fecByte, 0xA3);
  EXPECT_EQ(major.headerFlags, 0x98 | 0x40);
  EXPECT_EQ(major.classByte, 10);
  EXPECT_EQ(major.fecWord, ((0x1A3u << 8) & 0xFFFF) + 8 * 5);
  EXPECT_EQ(major.ssrcMark, 2);
  EXPECT_EQ(major.packetId, ~0ull);
  EXPECT_EQ(major.size, major.bytes().size());
  const video_packet_t& minor = connection_.packets[1];
  EXPECT_EQ(minor.minorFlag, 1);
  EXPECT_EQ(minor.seq, 0u);
  EXPECT_EQ(minor.deltaFlag, 1);
  EXPECT_EQ(minor.codec, 2);  // RED around payload type 127
  EXPECT_EQ(minor.classByte, 1);
  EXPECT_EQ(minor.ssrcMark, 0);
  EXPECT_EQ(connection_.packets[2].seq, 1u);  // unknown SSRCs count as major
  EXPECT_EQ(sink->majorPackets(), 2u);
  EXPECT_EQ(sink->minorPackets(), 1u);
  EXPECT_EQ(sink->minorBytes(), minor.size);
  sink->resetByteCounters();
  EXPECT_EQ(sink->majorBytes(), 0u);
  // Only major packets feed the timing statistics.
  clock_.advance(2000);
  VideoSendStats stats = sink->takeSendStats();
  EXPECT_EQ(stats.lastMajorSsrc, kForeignSsrc);
  EXPECT_EQ(stats.packetDelay.count(), 2);
  EXPECT_EQ(stats.packetDelay.sum(), 80);
  EXPECT_EQ(stats.frameHandOver.count(), 1);
  EXPECT_EQ(sink->takeSendStats().packetDelay.count(), 0);
}

TEST_F(VideoNetworkSinkTest, RedWithoutPayloadAndRawBytes) {
  auto sink = makeSink();
  webrtc::RtpPacketToSend empty(extensions_);
  empty.SetPayloadType(116);
  empty.SetSsrc(kMajorSsrc);
  EXPECT_TRUE(sink->sendRtpPacket(empty, webrtc::PacketOptions()));
  ASSERT_EQ(connection_.packets.size(), 1u);
  EXPECT_EQ(connection_.packets[0].codec, 2);
  const uint8_t raw[12] = {0x80};
  EXPECT_TRUE(sink->SendRtp(raw, sizeof(raw), webrtc::PacketOptions()));
  EXPECT_EQ(connection_.packets.size(), 1u);
}

TEST_F(VideoNetworkSinkTest, EndToEndTimeIsStampedBeforeSerialising) {
  auto sink = makeSink();
  webrtc::RtpPacketToSend p(extensions_);
  p.SetPayloadType(107);
  p.SetSsrc(kMajorSsrc);
  p.set_packets_in_frame(1);
  ASSERT_TRUE(p.SetExtension<webrtc::VideoMetadataEndToEndTime>(11, 22, 0));
  p.AllocatePayload(3);
  sink->sendRtpPacket(p, webrtc::PacketOptions());
  ASSERT_EQ(connection_.packets.size(), 1u);
  webrtc::RtpPacketReceived parsed(extensions_);
  const std::string payload(connection_.packets[0].bytes());
  ASSERT_TRUE(parsed.Parse(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  uint64_t t1 = 0, t2 = 0, t3 = 0;
  ASSERT_TRUE(parsed.GetExtension<webrtc::VideoMetadataEndToEndTime>(&t1, &t2, &t3));
  EXPECT_EQ(t1, 11u);
  EXPECT_EQ(t2, 22u);
  EXPECT_GT(t3, 0u);
  // The stamp went into the record's bytes only: the packet the sender
  // keeps for resends is as it was.
  ASSERT_TRUE(p.GetExtension<webrtc::VideoMetadataEndToEndTime>(&t1, &t2, &t3));
  EXPECT_EQ(t3, 0u);
}

// The record holds the packet's own bytes, not a copy made on the sending
// thread; a later change to the packet (a resend stamps new extensions into
// the one the history keeps) leaves the bytes in flight as they were sent.
TEST_F(VideoNetworkSinkTest, TheRecordSharesThePacketsBytesAndKeepsThemAsSent) {
  auto sink = makeSink();
  webrtc::RtpPacketToSend p = packet(kMajorSsrc, 0, 1);
  const std::string sent(reinterpret_cast<const char*>(p.data()), p.size());
  sink->sendRtpPacket(p, webrtc::PacketOptions());
  ASSERT_EQ(connection_.packets.size(), 1u);
  const video_packet_t& record = connection_.packets[0];
  EXPECT_TRUE(record.payload.empty());
  EXPECT_EQ(record.rtp.cdata(), p.data()) << "shared, not copied";
  EXPECT_EQ(record.bytes(), sent);
  EXPECT_EQ(record.size, sent.size());
  p.SetSequenceNumber(4242);
  p.AllocatePayload(4)[0] = 0x55;
  EXPECT_NE(record.rtp.cdata(), p.data());
  EXPECT_EQ(record.bytes(), sent);
}

TEST_F(VideoNetworkSinkTest, WholeFrameModeCollectsAndBoundsPendingFrames) {
  connection_.packet_by_packet = false;
  auto sink = makeSink();
  sink->sendRtpPacket(packet(kMajorSsrc, 0, 3), webrtc::PacketOptions());
  sink->sendRtpPacket(packet(kMajorSsrc, 1, 3), webrtc::PacketOptions());
  EXPECT_TRUE(connection_.frames.empty());
  sink->sendRtpPacket(packet(kMajorSsrc, 2, 3), webrtc::PacketOptions());
  ASSERT_EQ(connection_.frames.size(), 1u);
  ASSERT_EQ(connection_.frames[0].size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connection_.frames[0][i].packetIndex, i);
  EXPECT_EQ(sink->pendingSsrcCount(), 0u);

  // An incomplete frame gives way to the next frame of its SSRC.
  sink->sendRtpPacket(packet(kMajorSsrc, 0, 2, 8), webrtc::PacketOptions());
  sink->sendRtpPacket(packet(kMajorSsrc, 0, 2, 9), webrtc::PacketOptions());
  sink->sendRtpPacket(packet(kMajorSsrc, 1, 2, 9), webrtc::PacketOptions());
  ASSERT_EQ(connection_.frames.size(), 2u);
  EXPECT_EQ(connection_.frames[1][0].frameNumber, 9u);
  // ...or expires after a second; and at most 64 SSRCs wait.
  sink->sendRtpPacket(packet(kMinorSsrc, 0, 2, 1), webrtc::PacketOptions());
  clock_.advance(1001);
  for (uint32_t ssrc = 0x5000; ssrc < 0x5000 + 70; ++ssrc) {
    sink->sendRtpPacket(packet(ssrc, 0, 2), webrtc::PacketOptions());
  }
  EXPECT_EQ(sink->pendingSsrcCount(), VideoNodeNetworkSink::kMaxPendingSsrcs);
  sink->sendRtpPacket(packet(kMinorSsrc, 1, 2, 1), webrtc::PacketOptions());
  EXPECT_EQ(connection_.frames.size(), 2u);  // its first half expired
}

class VideoNetworkSinkRtcpTest : public VideoNetworkSinkTest {
 protected:
  std::string senderReport() {
    webrtc::rtcp::SenderReport sr;
    sr.SetSenderSsrc(0xAA);
    return bytes(sr.Build());
  }
  std::string sdes() {
    webrtc::rtcp::Sdes sdes;
    sdes.AddCName(0xAA, "cname");
    return bytes(sdes.Build());
  }
  std::string pli(uint32_t media_ssrc) {
    webrtc::rtcp::Pli pli;
    pli.SetSenderSsrc(0xAA);
    pli.SetMediaSsrc(media_ssrc);
    return bytes(pli.Build());
  }
  std::string receiverReport() {
    webrtc::rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(0xAA);
    webrtc::rtcp::ReportBlock a;
    a.SetSourceSsrc(kMajorSsrc);
    a.SetJitter(11);
    webrtc::rtcp::ReportBlock b;
    b.SetSourceSsrc(kMinorSsrc);
    b.SetJitter(22);
    rr.AddReportBlock(a);
    rr.AddReportBlock(b);
    return bytes(rr.Build());
  }
  void send(VideoNodeNetworkSink* sink, const std::string& compound) {
    EXPECT_TRUE(sink->SendRtcp(reinterpret_cast<const uint8_t*>(compound.data()), compound.size()));
  }
};

TEST_F(VideoNetworkSinkRtcpTest, SplitsFeedbackFromRawRtcp) {
  struct Case {
    int cc_type;
    bool with_sender_report;
  };
  for (const Case c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.cc_type);
    connection_.rtcp.clear();
    connection_.reports.clear();
    auto sink = makeSink(c.cc_type);
    send(sink.get(), senderReport() + pli(kMajorSsrc) + sdes() + pli(kForeignSsrc));
    ASSERT_EQ(connection_.rtcp.size(), 1u);
    EXPECT_EQ(connection_.rtcp[0].payload, (c.with_sender_report ? senderReport() : "") + sdes());
    ASSERT_EQ(connection_.reports.size(), 1u);
    EXPECT_EQ(connection_.reports[0].uid, kMajorUid);
    EXPECT_EQ(connection_.reports[0].type, VideoNodeNetworkSink::kReportPli);
    EXPECT_EQ(connection_.reports[0].payload, pli(kMajorSsrc));
  }
}

TEST_F(VideoNetworkSinkRtcpTest, ReceiverReportsBecomeOneBlockReportsForCcTypes1And2) {
  for (int cc_type = 0; cc_type <= 3; ++cc_type) {
    SCOPED_TRACE(cc_type);
    connection_.reports.clear();
    connection_.rtcp.clear();
    auto sink = makeSink(cc_type);
    send(sink.get(), receiverReport());
    EXPECT_TRUE(connection_.rtcp.empty());
    if (cc_type != 1 && cc_type != 2) {
      EXPECT_TRUE(connection_.reports.empty());
      continue;
    }
    ASSERT_EQ(connection_.reports.size(), 2u);
    const uint32_t uids[2] = {kMajorUid, kMinorUid};
    const uint32_t ssrcs[2] = {kMajorSsrc, kMinorSsrc};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(connection_.reports[i].uid, uids[i]);
      EXPECT_EQ(connection_.reports[i].type, VideoNodeNetworkSink::kReportReceiverReport);
      webrtc::rtcp::CommonHeader header;
      const std::string& p = connection_.reports[i].payload;
      ASSERT_TRUE(header.Parse(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
      webrtc::rtcp::ReceiverReport one;
      ASSERT_TRUE(one.Parse(header));
      EXPECT_EQ(one.sender_ssrc(), 0xAAu);
      ASSERT_EQ(one.report_blocks().size(), 1u);
      EXPECT_EQ(one.report_blocks()[0].source_ssrc(), ssrcs[i]);
    }
  }
}

TEST_F(VideoNetworkSinkRtcpTest, RembListBecomesOneRembPerRegisteredSsrc) {
  auto sink = makeSink();
  webrtc::rtcp::Rembc list;
  list.SetSenderSsrc(0xAA);
  list.SetBitrate(kMajorSsrc, 800000);
  list.SetBitrate(kMinorSsrc, 200000);
  list.SetBitrate(kForeignSsrc, 50000);
  send(sink.get(), bytes(list.Build()));
  ASSERT_EQ(connection_.reports.size(), 2u);
  for (const video_report_packet_t& report : connection_.reports) {
    EXPECT_EQ(report.type, VideoNodeNetworkSink::kReportRemb);
    webrtc::rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(reinterpret_cast<const uint8_t*>(report.payload.data()),
                             report.payload.size()));
    webrtc::rtcp::Remb remb;
    ASSERT_TRUE(remb.Parse(header));
    ASSERT_EQ(remb.ssrcs().size(), 1u);
    EXPECT_EQ(remb.sender_ssrc(), 0xAAu);
    EXPECT_EQ(remb.bitrate_bps(), remb.ssrcs()[0] == kMajorSsrc ? 800000u : 200000u);
    EXPECT_EQ(report.uid, remb.ssrcs()[0] == kMajorSsrc ? kMajorUid : kMinorUid);
  }
}

TEST_F(VideoNetworkSinkRtcpTest, RemoteFeedbackGoesOutCompact) {
  auto sink = makeSink();
  webrtc::rtcp::RemoteFeedbackMessage message;
  message.SetSenderSsrc(0xAA);
  message.SetMediaSsrc(kMajorSsrc);
  message.SetId(0xAAAA);
  message.SetType(4);
  message.SetValue(0x01020304);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(message.SetData(data));
  send(sink.get(), bytes(message.Build()));
  ASSERT_EQ(connection_.reports.size(), 1u);
  EXPECT_EQ(connection_.reports[0].type, VideoNodeNetworkSink::kReportRemoteFeedback);
  const std::string expected =
      std::string("\xAA\xAA\x04\x0A\x00", 5) + std::string(reinterpret_cast<const char*>(data), 10);
  EXPECT_EQ(connection_.reports[0].payload, expected);
  EXPECT_TRUE(connection_.rtcp.empty());
}

// The back channel to the sender's own controller goes to the user whose
// stream it reports, as the RTCP packet it is (delivered there as ordinary
// RTCP, like transport-wide feedback).
TEST_F(VideoNetworkSinkRtcpTest, BackChannelGoesToTheReportedStreamsUser) {
  auto sink = makeSink(0);
  webrtc::rtcp::QovixFeedbackMessage message;
  message.SetSenderSsrc(0xAA);
  message.SetMediaSsrc(kMajorSsrc);
  message.SetData(std::string("\xAA\xAA\x04\x02\x00\x01\x2C\x00", 8));
  webrtc::rtcp::QovixFeedbackMessage foreign = message;
  foreign.SetMediaSsrc(kForeignSsrc);
  send(sink.get(), bytes(message.Build()) + bytes(foreign.Build()));
  ASSERT_EQ(connection_.reports.size(), 1u);
  EXPECT_EQ(connection_.reports[0].uid, kMajorUid);
  EXPECT_EQ(connection_.reports[0].type, VideoNodeNetworkSink::kReportTransportFeedback);
  EXPECT_EQ(connection_.reports[0].payload, bytes(message.Build()));
  EXPECT_TRUE(connection_.rtcp.empty());
}

// A resend request goes to the sender of the stream it names alone, whole,
// as the RTCP packet it is; one for a stream no registry knows keeps the
// road to the whole channel.
TEST_F(VideoNetworkSinkRtcpTest, NackGoesToItsStreamsSenderAlone) {
  auto nack = [](uint32_t media_ssrc) {
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(0xAA);
    nack.SetMediaSsrc(media_ssrc);
    nack.SetPacketIds({100, 101, 117, 300});
    return bytes(nack.Build());
  };
  struct Case {
    uint32_t media_ssrc;
    uint32_t uid;  // 0: not targeted
  };
  for (const Case c :
       {Case{kMajorSsrc, kMajorUid}, Case{kMinorSsrc, kMinorUid}, Case{kForeignSsrc, 0}}) {
    SCOPED_TRACE(c.media_ssrc);
    connection_.rtcp.clear();
    connection_.reports.clear();
    // As the receive stream sends it: a receiver report, its name, the
    // request (the report goes nowhere without a cc type that wants it).
    auto sink = makeSink(0);
    webrtc::rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(0xAA);
    send(sink.get(), bytes(rr.Build()) + sdes() + nack(c.media_ssrc));
    if (c.uid == 0) {
      EXPECT_TRUE(connection_.reports.empty());
      ASSERT_EQ(connection_.rtcp.size(), 1u);
      EXPECT_EQ(connection_.rtcp[0].uid, 0u);
      EXPECT_EQ(connection_.rtcp[0].payload, sdes() + nack(c.media_ssrc));
      continue;
    }
    ASSERT_EQ(connection_.rtcp.size(), 1u);
    EXPECT_EQ(connection_.rtcp[0].payload, sdes());
    ASSERT_EQ(connection_.reports.size(), 1u);
    const video_report_packet_t& report = connection_.reports[0];
    EXPECT_EQ(report.uid, c.uid);
    EXPECT_EQ(report.type, VideoNodeNetworkSink::kReportTransportFeedback);
    // The sender's RTCP reads it as it was written.
    webrtc::rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(reinterpret_cast<const uint8_t*>(report.payload.data()),
                             report.payload.size()));
    EXPECT_EQ(header.packet_size(), report.payload.size());
    webrtc::rtcp::Nack parsed;
    ASSERT_TRUE(parsed.Parse(header));
    EXPECT_EQ(parsed.media_ssrc(), c.media_ssrc);
    EXPECT_EQ(parsed.packet_ids(), (std::vector<uint16_t>{100, 101, 117, 300}));
  }
  // A compound of requests alone leaves no raw RTCP at all.
  connection_.rtcp.clear();
  connection_.reports.clear();
  auto sink = makeSink(0);
  send(sink.get(), nack(kMajorSsrc) + nack(kMinorSsrc));
  EXPECT_TRUE(connection_.rtcp.empty());
  ASSERT_EQ(connection_.reports.size(), 2u);
  EXPECT_EQ(connection_.reports[0].uid, kMajorUid);
  EXPECT_EQ(connection_.reports[1].uid, kMinorUid);
}

TEST_F(VideoNetworkSinkRtcpTest, MalformedRtcpStopsTheWalk) {
  auto sink = makeSink();
  {
    testing::LogCapture log;
    send(sink.get(), std::string("\x80\xC8\x00\x20", 4));  // claims 132 bytes
    EXPECT_EQ(testing::countOf(log.text(), "Incoming invalid RTCP packet"), 1);
  }
  EXPECT_TRUE(connection_.rtcp.empty());
  // What came before a broken packet is still sent; a short feedback packet
  // (no media SSRC) is dropped.
  const std::string short_pli("\x81\xCE\x00\x01\x00\x00\x00\xAA", 8);
  send(sink.get(), sdes() + short_pli + std::string("\x80\xC8\x00\x20", 4));
  ASSERT_EQ(connection_.rtcp.size(), 1u);
  EXPECT_EQ(connection_.rtcp[0].payload, sdes());
  EXPECT_TRUE(connection_.reports.empty());
}

TEST_F(VideoNetworkSinkTest, MediaControlNeedsAConnectedConnection) {
  auto sink = makeSink();
  video_report_packet_t peer;
  peer.type = 200;
  EXPECT_EQ(sink->sendPeerMediaControlPacket(std::move(peer)), 0);
  EXPECT_EQ(sink->sendBroadcastMediaControlPacket(MediaControlRecord()), 0);
  connection_.connected = false;
  testing::LogCapture log;
  EXPECT_EQ(sink->sendPeerMediaControlPacket(video_report_packet_t()), -1);
  EXPECT_EQ(sink->sendBroadcastMediaControlPacket(MediaControlRecord()), -1);
  EXPECT_EQ(testing::countOf(log.text(), "[VND]: Connection is not ready to send packet"), 2);
  EXPECT_EQ(connection_.reports.size(), 1u);
  EXPECT_EQ(connection_.broadcasts.size(), 1u);
}

// Network source.

class CountingPacketObserver : public IVideoPacketObserver {
 public:
  void onPacket(const uint8_t* data, size_t length) override {
    packets.emplace_back(reinterpret_cast<const char*>(data), length);
  }
  std::vector<std::string> packets;
};

class VideoNetworkSourceTest : public ::testing::Test {
 protected:
  VideoNetworkSourceTest() : builder_(std::make_shared<testing::FakeStreamBuilder>()) {
    VideoNodeNetworkSource::resetLogOnceForTesting();
  }
  testing::ScopedVideoNodeServices services_;
  std::shared_ptr<testing::FakeStreamBuilder> builder_;
  testing::FakeClock clock_;
};

TEST_F(VideoNetworkSourceTest, DeliversRtpAndRtcpToTheCall) {
  auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, builder_);
  EXPECT_EQ(services_.stats->sources.load(), 1);
  source->start();
  EXPECT_EQ(source->currentState(), commons::StateMachine::kStarted);
  ReceivedPacketInfo info;
  info.syncGroupName = "qovix_avsync_7";
  source->deliverRtpPacket("rtp-delta", VideoNodeNetworkSource::kDeltaFrame, &info);
  EXPECT_EQ(source->firstKeyFrameTimeMs(), 0);
  source->deliverRtpPacket("rtp-key", VideoNodeNetworkSource::kKeyFrame, &info);
  const int64_t first_key = source->firstKeyFrameTimeMs();
  EXPECT_GT(first_key, 0);
  source->deliverRtpPacket("rtp-key-2", VideoNodeNetworkSource::kKeyFrame, &info);
  EXPECT_EQ(source->firstKeyFrameTimeMs(), first_key);
  EXPECT_GT(info.arrivalTimeMs, 0);
  // Without a record the call gets a default one, not stamped.
  source->deliverRtpPacket("rtp-bare", VideoNodeNetworkSource::kDeltaFrame, nullptr);
  source->deliverRtcpPacket("rtcp", false);
  const auto& calls = builder_->call_receiver.calls;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].mediaType, 2);
  EXPECT_EQ(calls[0].packetTimeUs, -1);
  EXPECT_EQ(calls[0].packet, "rtp-delta");
  EXPECT_EQ(calls[0].info.syncGroupName, "qovix_avsync_7");
  // The call reads the caller's record with its arrival stamp.
  EXPECT_EQ(calls[2].info.arrivalTimeMs, info.arrivalTimeMs);
  EXPECT_EQ(calls[3].packet, "rtp-bare");
  EXPECT_EQ(calls[3].info.arrivalTimeMs, 0);
  EXPECT_TRUE(calls[3].info.syncGroupName.empty());
  EXPECT_FALSE(calls[3].info.syncFlag);
  EXPECT_EQ(calls[3].info.frameNumber, -1);
  EXPECT_EQ(calls[4].mediaType, 0);
  EXPECT_EQ(calls[4].packetTimeUs, 0);
  EXPECT_TRUE(calls[4].info.syncFlag);
  EXPECT_EQ(calls[4].info.playoutMinOverrideMs, -1);
  source.reset();
  EXPECT_EQ(services_.stats->sources.load(), 0);
}

TEST_F(VideoNetworkSourceTest, ExpiredBuilderAndRefusalsAreLogged) {
  testing::LogCapture log;
  auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, builder_);
  builder_->call_receiver.answer = 1;
  ReceivedPacketInfo info;
  source->deliverRtpPacket("a", 0, &info);
  source->deliverRtpPacket("b", 0, &info);
  source->deliverRtcpPacket("c", false);
  source->deliverRtcpPacket("d", false);
  std::weak_ptr<testing::FakeStreamBuilder> weak = builder_;
  builder_.reset();
  EXPECT_TRUE(weak.expired());  // the node never keeps the builder
  source->deliverRtpPacket("e", 3, &info);
  source->deliverRtcpPacket("f", false);
  EXPECT_EQ(source->firstKeyFrameTimeMs(), 0);
  const std::string& text = log.text();
  EXPECT_EQ(testing::countOf(text, "can not deliver video packet"), 1);
  EXPECT_EQ(testing::countOf(text, "can not deliver video rtcp packet"), 1);
  EXPECT_EQ(testing::countOf(text, "builder has been destoryed"), 2);
}

TEST_F(VideoNetworkSourceTest, MediaControlGoesToCountedObservers) {
  auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, builder_);
  source->deliverRtcpPacket("nobody", true);
  CountingPacketObserver observer;
  source->addPacketObserver(&observer);
  source->addPacketObserver(&observer);
  source->addPacketObserver(nullptr);
  source->removePacketObserver(&observer);
  source->deliverRtcpPacket("ctl-1", true);
  source->removePacketObserver(&observer);
  source->deliverRtcpPacket("ctl-2", true);
  EXPECT_EQ(observer.packets, std::vector<std::string>{"ctl-1"});
  EXPECT_TRUE(builder_->call_receiver.calls.empty());
}

TEST_F(VideoNetworkSourceTest, TimingWindow) {
  auto source = std::make_shared<VideoNodeNetworkSource>(nullptr, builder_, clock_.source());
  source->addTimingSample(1, 5);
  EXPECT_EQ(source->takeTimingStats().at(1).count(), 1);  // closes the first window
  EXPECT_TRUE(source->takeTimingStats().empty());
  source->addTimingSample(1, 5);
  EXPECT_EQ(source->takeTimingStats().at(1).count(), 1);  // within the second: kept
  clock_.advance(1001);
  EXPECT_EQ(source->takeTimingStats().at(1).count(), 1);
  EXPECT_TRUE(source->takeTimingStats().empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
