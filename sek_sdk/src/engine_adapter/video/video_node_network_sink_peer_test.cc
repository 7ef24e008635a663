// The RTCP records the network sink makes (one-block receiver reports,
// per-SSRC REMBs, PLI, transport feedback) written to a pcap and dissected
// by tshark: packet types, SSRCs and bitrates must be ours and nothing may be
// malformed. A missing tshark fails (scripts/install-deps.sh installs it).
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/pli.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"
#include "testing/video_node_fakes/video_node_fakes.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint16_t kRtcpPort = 5007;
constexpr uint32_t kSender = 0xAA;
constexpr uint32_t kMajor = 0x1111;
constexpr uint32_t kMinor = 0x2222;

std::string bytes(const ::rtc::Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

TEST(VideoNetworkSinkPeerTest, TsharkReadsTheSinksRecords) {
  const std::string tshark = testing::findPeerProgram("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark is not installed: run scripts/install-deps.sh";

  testing::FakeVideoConnection connection;
  connection.cc_type = 2;
  SsrcRegistry registry;
  registry.set(kMajor, {7, 0, SsrcRegistryEntry::kMajorStream, 0, 0, kMajor});
  registry.set(kMinor, {7, 0, SsrcRegistryEntry::kMinorStream, 0, 0, kMinor});
  auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  sink->attachRegistry(&registry);

  webrtc::rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kSender);
  webrtc::rtcp::ReportBlock a;
  a.SetSourceSsrc(kMajor);
  a.SetJitter(11);
  webrtc::rtcp::ReportBlock b;
  b.SetSourceSsrc(kMinor);
  b.SetJitter(22);
  rr.AddReportBlock(a);
  rr.AddReportBlock(b);
  webrtc::rtcp::Rembc list;
  list.SetSenderSsrc(kSender);
  list.SetBitrate(kMajor, 800000);
  list.SetBitrate(kMinor, 150000);
  webrtc::rtcp::Pli pli;
  pli.SetSenderSsrc(kSender);
  pli.SetMediaSsrc(kMinor);
  webrtc::rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(kSender);
  feedback.SetMediaSsrc(kMajor);
  feedback.SetBase(100, 1000000);
  ASSERT_TRUE(feedback.AddReceivedPacket(100, 1000000));
  ASSERT_TRUE(feedback.AddReceivedPacket(102, 1004000));
  const std::string compound =
      bytes(rr.Build()) + bytes(list.Build()) + bytes(pli.Build()) + bytes(feedback.Build());
  sink->SendRtcp(reinterpret_cast<const uint8_t*>(compound.data()), compound.size());
  ASSERT_EQ(connection.reports.size(), 6u);

  char folder[] = "/tmp/qovix_vnsink_pcap_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/sink.pcap";
  testing::PcapWriter pcap;
  ASSERT_TRUE(pcap.open(path));
  for (const video_report_packet_t& report : connection.reports) {
    ASSERT_TRUE(pcap.writeUdp({0x7F000001, 40001}, {0x7F000001, kRtcpPort},
                              reinterpret_cast<const uint8_t*>(report.payload.data()),
                              report.payload.size()));
  }
  ASSERT_TRUE(pcap.close());

  const std::vector<std::string> argv = {tshark, "-n",
                                         "-r",   path,
                                         "-d",   "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
                                         "-T",   "fields",
                                         "-E",   "separator=|",
                                         "-E",   "occurrence=a",
                                         "-E",   "aggregator=,",
                                         "-e",   "rtcp.pt",
                                         "-e",   "rtcp.senderssrc",
                                         "-e",   "rtcp.mediassrc",
                                         "-e",   "rtcp.ssrc.identifier",
                                         "-e",   "rtcp.psfb.remb.fci.ssrc",
                                         "-e",   "rtcp.psfb.remb.fci.br_exp",
                                         "-e",   "rtcp.psfb.remb.fci.br_mantissa",
                                         "-e",   "_ws.malformed"};
  const testing::PeerRun run = testing::runPeer(argv, std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  std::vector<std::string> lines = split(run.output, '\n');
  ASSERT_EQ(lines.size(), connection.reports.size()) << run.output;

  // tshark prints SSRCs in hex.
  const std::string sender = "0x000000aa";
  const std::string major = "0x00001111";
  const std::string minor = "0x00002222";
  struct Expected {
    uint32_t type;
    std::string pt;
    std::string media;  // media SSRC, block SSRC or REMB SSRC
    uint64_t bitrate;
  };
  const Expected expected[] = {
      {102, "201", major, 0},      {102, "201", minor, 0}, {101, "206", major, 800000},
      {101, "206", minor, 150000}, {1, "206", minor, 0},   {100, "205", major, 0},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::vector<std::string> cells = split(lines[i], '|');
    cells.resize(8);
    EXPECT_EQ(connection.reports[i].type, expected[i].type);
    EXPECT_EQ(cells[0], expected[i].pt);
    EXPECT_EQ(cells[1], sender);
    if (expected[i].type == 102) {
      EXPECT_EQ(cells[3], expected[i].media);
    } else if (expected[i].type == 101) {
      EXPECT_EQ(cells[4], expected[i].media);
      const uint64_t bitrate = std::stoull(cells[6]) << std::stoull(cells[5]);
      EXPECT_EQ(bitrate, expected[i].bitrate);
    } else {
      EXPECT_EQ(cells[2], expected[i].media);
    }
    EXPECT_TRUE(cells[7].empty()) << "malformed";
  }
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
