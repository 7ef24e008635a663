// The RTP senders against real peers: tshark dissects the telephone events
// the audio sender writes, and GStreamer's RTX receiver asks for lost
// packets with NACKs, which the sender answers over RTX until every packet
// leaves GStreamer's jitter buffer with its original payload. The peers run
// as child processes bounded in time; a missing peer fails
// (scripts/install-deps.sh installs them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_test_support.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/loopback/loopback.h"
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"

namespace webrtc {
namespace {

using qovix::testing::findPeerProgram;
using qovix::testing::LoopbackUdpPeer;
using qovix::testing::PeerProcess;
using rtp_test::RecordingTransport;

constexpr auto kPeerTimeout = std::chrono::seconds(60);

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// Telephone events as tshark reads them: event, end bit, volume, duration
// and marker of each packet, and no malformed packet.
TEST(RtpSenderPeerTest, TsharkReadsTelephoneEvents) {
  const std::string tshark = findPeerProgram("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark is not installed: run scripts/install-deps.sh";

  SimulatedClock clock(1000000000);
  RecordingTransport transport;
  RTPSender::Configuration config;
  config.audio = true;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  RTPSender sender(config);
  sender.SetSsrc(0xABCD0001);
  ASSERT_EQ(sender.RegisterPayload("PCMU", 0, 8000, 1, 0), 0);
  ASSERT_EQ(sender.RegisterPayload("telephone-event", 101, 8000, 1, 0), 0);
  ASSERT_EQ(sender.SendTelephoneEvent(7, 100, 12), 0);
  ASSERT_EQ(sender.SendTelephoneEvent(11, 40, 3), 0);
  const uint8_t frame[160] = {0xFF};
  for (uint32_t ts = 0; ts < 160 * 20; ts += 160) {
    ASSERT_TRUE(sender.SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, frame, sizeof(frame), nullptr,
                                        nullptr, nullptr, 0));
    clock.AdvanceTimeMilliseconds(20);
  }

  char folder[] = "/tmp/rtp_sender_peer_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/dtmf.pcap";
  qovix::testing::PcapWriter pcap;
  ASSERT_TRUE(pcap.open(path));
  std::vector<RtpPacketToSend> events;
  for (const RtpPacketToSend& packet : transport.packets()) {
    ASSERT_TRUE(
        pcap.writeUdp({0x7F000001, 40000}, {0x7F000001, 5004}, packet.data(), packet.size()));
    if (packet.PayloadType() == 101) events.push_back(packet);
  }
  ASSERT_TRUE(pcap.close());
  // 100 ms: 160..640 and three ends of 800; 40 ms: 160 and three ends of 320.
  ASSERT_EQ(events.size(), 4u + 3u + 1u + 3u);

  const auto fields = qovix::testing::runPeer({tshark, "-n",
                                               "-r",   path,
                                               "-d",   "udp.port==5004,rtp",
                                               "-d",   "rtp.pt==101,rtpevent",
                                               "-Y",   "rtp.p_type==101",
                                               "-T",   "fields",
                                               "-E",   "separator=|",
                                               "-e",   "rtp.marker",
                                               "-e",   "rtpevent.event_id",
                                               "-e",   "rtpevent.end_of_event",
                                               "-e",   "rtpevent.volume",
                                               "-e",   "rtpevent.duration",
                                               "-e",   "rtp.timestamp",
                                               "-e",   "_ws.malformed"},
                                              kPeerTimeout);
  ASSERT_EQ(fields.exit_code, 0) << fields.error_output;
  const std::vector<std::string> lines = Split(fields.output, '\n');
  ASSERT_EQ(lines.size(), events.size()) << fields.output;
  const char* expected[] = {
      "1|7|0|12|160", "0|7|0|12|320", "0|7|0|12|480", "0|7|0|12|640",
      "0|7|1|12|800", "0|7|1|12|800", "0|7|1|12|800", "1|11|0|3|160",
      "0|11|1|3|320", "0|11|1|3|320", "0|11|1|3|320",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> got = Split(lines[i] + "|", '|');
    ASSERT_GE(got.size(), 7u) << lines[i];
    EXPECT_EQ(got[0] + "|" + got[1] + "|" + got[2] + "|" + got[3] + "|" + got[4], expected[i]);
    EXPECT_EQ(got[5], std::to_string(events[i].Timestamp()));
    EXPECT_EQ(got[6], "") << "malformed: " << lines[i];
  }

  unlink(path.c_str());
  rmdir(folder);
}

// Sends RTP to a UDP port, dropping the first copy of chosen media packets.
class DroppingUdpTransport : public Transport {
 public:
  DroppingUdpTransport(const LoopbackUdpPeer* socket, uint16_t to_port,
                       std::set<uint16_t> drop_once, uint32_t media_ssrc)
      : socket_(socket),
        to_port_(to_port),
        drop_once_(std::move(drop_once)),
        media_ssrc_(media_ssrc) {}

  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions&) override {
    if (packet.Ssrc() == media_ssrc_ && drop_once_.erase(packet.SequenceNumber()) > 0) {
      return true;  // lost on the way
    }
    if (packet.Ssrc() != media_ssrc_) ++rtx_sent;
    socket_->sendTo(to_port_, std::vector<uint8_t>(packet.data(), packet.data() + packet.size()));
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }

  int rtx_sent = 0;

 private:
  const LoopbackUdpPeer* const socket_;
  const uint16_t to_port_;
  std::set<uint16_t> drop_once_;
  const uint32_t media_ssrc_;
};

std::vector<uint8_t> ReceiveNow(int fd) {
  std::vector<uint8_t> buffer(2048);
  const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return buffer;
}

// Every NACKed sequence number in a compound RTCP packet.
std::vector<uint16_t> NackedNumbers(const std::vector<uint8_t>& compound) {
  std::vector<uint16_t> numbers;
  const uint8_t* next = compound.data();
  const uint8_t* end = compound.data() + compound.size();
  while (next < end) {
    rtcp::CommonHeader header;
    if (!header.Parse(next, static_cast<size_t>(end - next))) break;
    if (header.type() == rtcp::Rtpfb::kPacketType &&
        header.fmt() == rtcp::Nack::kFeedbackMessageType) {
      rtcp::Nack nack;
      if (nack.Parse(header)) {
        numbers.insert(numbers.end(), nack.packet_ids().begin(), nack.packet_ids().end());
      }
    }
    next = header.NextPacket();
  }
  return numbers;
}

TEST(RtpSenderPeerTest, GstreamerRtxReceiverGetsEveryLostPacketBack) {
  const std::string gst = findPeerProgram("gst-launch-1.0");
  ASSERT_FALSE(gst.empty()) << "gst-launch-1.0 is not installed: run scripts/install-deps.sh";
  constexpr uint32_t kSsrc = 0x0A0B0C0D;
  constexpr uint32_t kRtxSsrc = 0x01020304;
  constexpr int kPackets = 100;

  LoopbackUdpPeer rtp_out;     // our RTP towards GStreamer
  LoopbackUdpPeer media_back;  // what leaves the jitter buffer
  LoopbackUdpPeer rtcp_in;     // GStreamer's RTCP (the NACKs)
  const std::string caps =
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96";
  PeerProcess peer;
  std::string error;
  // Packets sent before GStreamer's udpsrc has bound its port are lost to
  // it: the stream starts once it holds the port. Without reuse, a port
  // another test took makes udpsrc fail, and another is tried.
  const int gst_port = qovix::testing::startPeerOnRtpPorts(
      &peer,
      [&](int port) {
        return std::vector<std::string>{gst,
                                        "-q",
                                        "rtpsession",
                                        "name=s",
                                        "rtp-profile=avpf",
                                        "udpsrc",
                                        "address=127.0.0.1",
                                        "reuse=false",
                                        "port=" + std::to_string(port),
                                        caps,
                                        "!",
                                        "s.recv_rtp_sink",
                                        "s.recv_rtp_src",
                                        "!",
                                        "rtprtxreceive",
                                        "payload-type-map=application/x-rtp-pt-map,96=(uint)97",
                                        "!",
                                        "rtpssrcdemux",
                                        "name=d",
                                        "d.",
                                        "!",
                                        "rtpjitterbuffer",
                                        "do-retransmission=true",
                                        "latency=1000",
                                        "!",
                                        "udpsink",
                                        "host=127.0.0.1",
                                        "port=" + std::to_string(media_back.port()),
                                        "sync=false",
                                        "async=false",
                                        "s.send_rtcp_src",
                                        "!",
                                        "udpsink",
                                        "host=127.0.0.1",
                                        "port=" + std::to_string(rtcp_in.port()),
                                        "sync=false",
                                        "async=false"};
      },
      false, &error, kPeerTimeout);
  ASSERT_GT(gst_port, 0) << "GStreamer did not start: " << error;

  // None in the first second: the session's first RTCP report may wait that
  // long, and a NACK it carried late would find the packet given up.
  const std::set<uint16_t> dropped = {1030, 1031, 1050, 1071, 1085};
  DroppingUdpTransport transport(&rtp_out, static_cast<uint16_t>(gst_port), dropped, kSsrc);
  RTPSender::Configuration config;
  config.clock = RealTimeClock();
  config.outgoing_transport = &transport;
  RTPSender sender(config);
  sender.SetSsrc(kSsrc);
  sender.SetSequenceNumber(1000);
  sender.SetRtxSsrc(kRtxSsrc);
  sender.SetRtxPayloadType(97, 96);
  sender.SetRtxStatus(RTPSender::kRtxRetransmitted);
  sender.SetStorePacketsStatus(true, 600);

  std::map<uint16_t, std::vector<uint8_t>> payloads;
  std::map<uint16_t, std::vector<uint8_t>> received;
  auto poll_peer = [&](int timeout_ms) {
    pollfd fds[2] = {{rtcp_in.fd(), POLLIN, 0}, {media_back.fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    if (fds[0].revents & POLLIN) {
      const std::vector<uint16_t> nacked = NackedNumbers(ReceiveNow(rtcp_in.fd()));
      if (!nacked.empty()) sender.OnReceivedNack(nacked, 10);
    }
    if (fds[1].revents & POLLIN) {
      RtpPacketReceived packet;
      const std::vector<uint8_t> bytes = ReceiveNow(media_back.fd());
      if (packet.Parse(bytes.data(), bytes.size())) {
        received[packet.SequenceNumber()] =
            std::vector<uint8_t>(packet.payload().begin(), packet.payload().end());
      }
    }
  };

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPackets; ++i) {
    auto packet = sender.AllocatePacket();
    ASSERT_NE(packet, nullptr);
    packet->SetPayloadType(96);
    packet->SetMarker(true);
    packet->SetTimestamp(static_cast<uint32_t>(3000 * i));
    packet->set_capture_time_ms(RealTimeClock()->TimeInMilliseconds());
    const size_t size = 100 + static_cast<size_t>(i % 50);
    uint8_t* payload = packet->AllocatePayload(size);
    for (size_t j = 0; j < size; ++j) payload[j] = static_cast<uint8_t>(i * 11 + j);
    ASSERT_TRUE(sender.AssignSequenceNumber(packet.get()));
    payloads[packet->SequenceNumber()] = std::vector<uint8_t>(payload, payload + size);
    sender.SendToNetwork(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                         RtpPacketSender::kLowPriority);
    // Real-time pacing (the jitter buffer times its requests by arrival):
    // answer NACKs while waiting for the next packet's time.
    const auto due = start + std::chrono::milliseconds(33 * (i + 1));
    while (std::chrono::steady_clock::now() < due) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          due - std::chrono::steady_clock::now());
      poll_peer(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    }
  }
  // The tail: lost packets come back after the NACK round trip.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.size() < payloads.size() && std::chrono::steady_clock::now() < limit) {
    poll_peer(50);
  }
  EXPECT_GT(transport.rtx_sent, 0);
  for (const auto& entry : payloads) {
    auto got = received.find(entry.first);
    ASSERT_NE(got, received.end()) << "sequence number " << entry.first << " never left";
    EXPECT_EQ(got->second, entry.second) << entry.first;
  }
}

}  // namespace
}  // namespace webrtc
