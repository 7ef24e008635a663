// The module's own RTCP output, dissected by tshark: a module is driven
// through everything it can say (reports, SDES, BYE, PLI, FIR, NACK, the
// REMB list, TMMBR and TMMBN, XR, transport-wide feedback), every buffer it
// hands the transport goes into a pcap, and tshark must find each kind and
// nothing malformed. A missing tshark fails (scripts/install-deps.sh
// installs it).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmbr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"

namespace webrtc {
namespace {

constexpr uint16_t kRtcpPort = 5005;
constexpr uint32_t kSsrc = 0x11112222;
constexpr uint32_t kRemoteSsrc = 0x33334444;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.push_back("");
  return parts;
}

TEST(ModuleRtpRtcpPeerTest, TsharkDissectsEverythingTheModuleSends) {
  const std::string tshark = qovix::testing::findPeerProgram("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark is not installed: run scripts/install-deps.sh";

  SimulatedClock clock(1335900000000);
  qovix::testing::FakeTransport transport;
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock);
  RTPHeader header;
  header.ssrc = kRemoteSsrc;
  header.sequence_number = 100;
  header.header_length = 12;
  header.payload_type_frequency = 90000;
  statistics->IncomingPacket(header, 500, false);

  ModuleRtpRtcpImpl::Configuration config;
  config.clock = &clock;
  config.send_transport = &transport;
  config.receive_statistics = statistics.get();
  auto module = ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(kSsrc);
  module->SetRemoteSsrc(kRemoteSsrc);
  module->SetRtcpMode(RtcpMode::kCompound);
  ASSERT_EQ(module->SetCname("module@qovix"), 0);

  // Receiving: RR with SDES and an RRTR, then the feedback kinds.
  module->SetRtcpXrRrtrStatus(true);
  ASSERT_EQ(module->SendRtcp(kRtcpReport), 0);
  ASSERT_EQ(module->SendRtcp(kRtcpPli), 0);
  ASSERT_EQ(module->SetKeyFrameRequestMethod(1), 0);
  ASSERT_EQ(module->RequestKeyFrame(), 0);
  const uint16_t nack[] = {100, 101, 103, 130, 400};
  ASSERT_EQ(module->SendNackList(nack, 5), 0);
  module->SetRemb(750000, {kRemoteSsrc});
  module->SetTmmbrStatus(true);
  module->rtcp_sender()->SetTargetBitrate(300000);
  ASSERT_EQ(module->SendRtcp(kRtcpReport), 0);
  module->SetTmmbrStatus(false);
  module->UnsetRemb();
  // A TMMBR from the remote for us makes the module announce a TMMBN.
  rtcp::Tmmbr tmmbr;
  tmmbr.SetSenderSsrc(kRemoteSsrc);
  tmmbr.AddTmmbr(rtcp::TmmbItem(kSsrc, 500000, 40));
  rtc::Buffer tmmbr_bytes = tmmbr.Build();
  module->IncomingRtcpPacket(tmmbr_bytes.data(), tmmbr_bytes.size());
  ASSERT_EQ(module->SendRtcp(kRtcpReport), 0);
  rtcp::TransportFeedback feedback;
  feedback.SetSenderSsrc(kSsrc);
  feedback.SetMediaSsrc(kRemoteSsrc);
  feedback.SetBase(7, 1000000);
  for (uint16_t seq = 7; seq < 20; seq += 2) {
    ASSERT_TRUE(feedback.AddReceivedPacket(seq, 1000000 + seq * 1000));
  }
  ASSERT_TRUE(module->SendFeedbackPacket(feedback));
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(0, 0, 300000);
  module->SetVideoBitrateAllocation(allocation);
  // Sending: SR, and BYE on stop.
  ASSERT_EQ(module->SetSendingStatus(true), 0);
  module->rtcp_sender()->SetLastRtpTime(1234, clock.TimeInMilliseconds());
  ASSERT_EQ(module->SendRtcp(kRtcpReport), 0);
  ASSERT_EQ(module->SetSendingStatus(false), 0);

  const std::vector<std::vector<uint8_t>> buffers = transport.RtcpPackets();
  ASSERT_GE(buffers.size(), 8u);
  char folder[] = "/tmp/qovix_module_pcap_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/module.pcap";
  qovix::testing::PcapWriter pcap;
  ASSERT_TRUE(pcap.open(path));
  for (const std::vector<uint8_t>& buffer : buffers) {
    ASSERT_TRUE(
        pcap.writeUdp({0x7F000001, 40001}, {0x7F000001, kRtcpPort}, buffer.data(), buffer.size()));
  }
  ASSERT_TRUE(pcap.close());

  const qovix::testing::PeerRun run =
      qovix::testing::runPeer({tshark, "-n",
                               "-r",   path,
                               "-d",   "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
                               "-T",   "fields",
                               "-E",   "separator=|",
                               "-E",   "occurrence=a",
                               "-E",   "aggregator=,",
                               "-e",   "rtcp.pt",
                               "-e",   "rtcp.rtpfb.fmt",
                               "-e",   "rtcp.psfb.fmt",
                               "-e",   "rtcp.xr.bt",
                               "-e",   "_ws.malformed",
                               "-e",   "rtcp.sdes.text",
                               "-e",   "rtcp.rtpfb.nack_pid"},
                              std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  unlink(path.c_str());
  rmdir(folder);

  std::vector<std::string> lines = Split(run.output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), buffers.size()) << run.output;
  std::set<std::string> kinds;
  std::set<std::string> xr_blocks;
  std::string cnames;
  std::string nack_ids;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> cells = Split(line, '|');
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_TRUE(cells[4].empty()) << "malformed";
    const std::vector<std::string> types = Split(cells[0], ',');
    std::vector<std::string> rtpfb = Split(cells[1], ',');
    std::vector<std::string> psfb = Split(cells[2], ',');
    size_t next_rtpfb = 0;
    size_t next_psfb = 0;
    for (const std::string& type : types) {
      std::string kind = type;
      if (type == "205" && next_rtpfb < rtpfb.size()) kind += "/" + rtpfb[next_rtpfb++];
      if (type == "206" && next_psfb < psfb.size()) kind += "/" + psfb[next_psfb++];
      kinds.insert(kind);
    }
    for (const std::string& block : Split(cells[3], ',')) xr_blocks.insert(block);
    cnames += cells[5];
    nack_ids += cells[6].empty() ? "" : cells[6] + ";";
  }
  const std::set<std::string> expected = {"200",   "201",    "202",   "203",   "205/1",  "205/3",
                                          "205/4", "205/15", "206/1", "206/4", "206/16", "207"};
  for (const std::string& kind : expected) EXPECT_EQ(kinds.count(kind), 1u) << kind;
  EXPECT_EQ(xr_blocks.count("4"), 1u);   // receiver reference time
  EXPECT_EQ(xr_blocks.count("42"), 1u);  // target bitrate
  EXPECT_NE(cnames.find("module@qovix"), std::string::npos);
  EXPECT_EQ(nack_ids, "100,101,103,130,400;");
}

}  // namespace
}  // namespace webrtc
