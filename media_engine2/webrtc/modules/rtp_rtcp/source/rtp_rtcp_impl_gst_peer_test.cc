// The module against GStreamer's rtpsession on loopback: our VP8 stream
// carries transport-wide sequence numbers, and rtpsession (with caps naming
// the transport-wide-cc extension) answers with transport-wide feedback that
// must bring back every number we sent but the one packet we drop. Its
// receiver reports answer our sender reports, which gives the module an RTT.
// GStreamer runs as a child process bounded in time; a missing peer fails
// (scripts/install-deps.sh installs it).
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/loopback/loopback.h"
#include "testing/media_engine_fakes/fake_rtp_rtcp_observers.h"
#include "testing/peer_process/peer_process.h"

namespace webrtc {
namespace {

using qovix::testing::LoopbackUdpPeer;

constexpr uint32_t kSsrc = 0x2468ACE0;
constexpr int8_t kVp8PayloadType = 96;
constexpr uint8_t kTransportSequenceId = 5;

// Sends RTP and RTCP to GStreamer's two ports; drops RTP sequence numbers
// listed in `drop` once.
class UdpTransport : public Transport {
 public:
  UdpTransport(const LoopbackUdpPeer* socket, uint16_t rtp_port, uint16_t rtcp_port)
      : socket_(socket), rtp_port_(rtp_port), rtcp_port_(rtcp_port) {}
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& /*options*/) override {
    if (drop.erase(packet.SequenceNumber()) > 0) return true;
    socket_->sendTo(rtp_port_, std::vector<uint8_t>(packet.data(), packet.data() + packet.size()));
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    socket_->sendTo(rtcp_port_, std::vector<uint8_t>(data, data + length));
    return true;
  }
  std::set<uint16_t> drop;

 private:
  const LoopbackUdpPeer* const socket_;
  const uint16_t rtp_port_;
  const uint16_t rtcp_port_;
};

// Keeps every transport-wide sequence number fed back, and those sent.
class FeedbackCollector : public TransportFeedbackObserver {
 public:
  void AddPacket(uint32_t /*ssrc*/, uint16_t sequence_number, size_t /*length*/,
                 const PacedPacketInfo& /*pacing_info*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.insert(sequence_number);
  }
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& packet : feedback.GetReceivedPackets())
      acked_.insert(packet.sequence_number());
  }
  void OnQovixFeedbackMessage(const std::string& /*message*/) override {}
  std::set<uint16_t> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::set<uint16_t> acked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acked_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<uint16_t> sent_;
  std::set<uint16_t> acked_;
};

std::vector<uint8_t> ReceiveNow(int fd) {
  std::vector<uint8_t> buffer(2048);
  const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return buffer;
}

TEST(ModuleRtpRtcpGstPeerTest, RtpsessionFeedsBackEverySequenceNumberAndAnswersReports) {
  const std::string gst = qovix::testing::findPeerProgram("gst-launch-1.0");
  ASSERT_FALSE(gst.empty()) << "gst-launch-1.0 is not installed: run scripts/install-deps.sh";

  LoopbackUdpPeer out;      // our RTP and RTCP towards GStreamer
  LoopbackUdpPeer rtcp_in;  // GStreamer's RTCP
  const std::string caps =
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96,"
      "extmap-5=(string)"
      "\"http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\"";
  qovix::testing::PeerProcess peer;
  std::string error;
  // GStreamer's two udpsrc elements on a port pair, started once they hold
  // it; without reuse, a port another test took makes udpsrc fail, and
  // another pair is tried.
  const int port = qovix::testing::startPeerOnRtpPorts(
      &peer,
      [&](int port) {
        return std::vector<std::string>{gst,
                                        "-q",
                                        "rtpsession",
                                        "name=s",
                                        "rtp-profile=avpf",
                                        "rtcp-min-interval=200000000",
                                        "udpsrc",
                                        "address=127.0.0.1",
                                        "reuse=false",
                                        "port=" + std::to_string(port),
                                        caps,
                                        "!",
                                        "s.recv_rtp_sink",
                                        "s.recv_rtp_src",
                                        "!",
                                        "rtpvp8depay",
                                        "!",
                                        "fakesink",
                                        "sync=false",
                                        "async=false",
                                        "udpsrc",
                                        "address=127.0.0.1",
                                        "reuse=false",
                                        "port=" + std::to_string(port + 1),
                                        "caps=application/x-rtcp",
                                        "!",
                                        "s.recv_rtcp_sink",
                                        "s.send_rtcp_src",
                                        "!",
                                        "udpsink",
                                        "host=127.0.0.1",
                                        "port=" + std::to_string(rtcp_in.port()),
                                        "sync=false",
                                        "async=false"};
      },
      true, &error, std::chrono::seconds(30));
  ASSERT_GT(port, 0) << "GStreamer did not start: " << error;

  UdpTransport transport(&out, static_cast<uint16_t>(port), static_cast<uint16_t>(port + 1));
  FeedbackCollector feedback;
  qovix::testing::FakeTransportSequenceNumberAllocator allocator;
  ModuleRtpRtcpImpl::Configuration config;
  config.send_transport = &transport;
  config.transport_feedback_observer = &feedback;
  config.transport_sequence_allocator = &allocator;
  auto module = ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(kSsrc);
  module->SetRtcpMode(RtcpMode::kCompound);
  module->SetCname("module@qovix");
  ASSERT_EQ(module->RegisterVideoSendPayload(kVp8PayloadType, "VP8"), 0);
  ASSERT_EQ(module->RegisterSendRtpHeaderExtension(kRtpExtensionTransportSequenceNumber,
                                                   kTransportSequenceId),
            0);

  auto handle_rtcp = [&](int timeout_ms) {
    pollfd fds[1] = {{rtcp_in.fd(), POLLIN, 0}};
    if (poll(fds, 1, timeout_ms) <= 0) return false;
    const std::vector<uint8_t> bytes = ReceiveNow(rtcp_in.fd());
    if (!bytes.empty()) module->IncomingRtcpPacket(bytes.data(), bytes.size());
    return !bytes.empty();
  };
  // Our receiver reports go out until GStreamer answers one: its answer
  // says its pipeline (and so its udpsrc) runs.
  const auto start_limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool started = false;
  while (!started && !peer.exited() && std::chrono::steady_clock::now() < start_limit) {
    module->SendRtcp(kRtcpReport);
    started = handle_rtcp(100);
  }
  ASSERT_TRUE(started) << "GStreamer sent no RTCP: " << peer.errorOutput();
  module->SetSendingStatus(true);
  module->SetSendingMediaStatus(true);

  Clock* clock = RealTimeClock();
  VideoPacketHeader header;
  header.codec = kVideoCodecVP8;
  header.ResetCodecHeader<VideoHeaderVp8>().temporal_idx = 0xFF;
  uint32_t rtp_timestamp = 0;
  const auto begin = std::chrono::steady_clock::now();
  int64_t rtt = 0;
  for (int frame = 0; frame < 120 || rtt == 0; ++frame) {
    ASSERT_LT(frame, 600) << "no RTT within 20 s; fed back " << feedback.acked().size() << " of "
                          << feedback.sent().size();
    std::vector<uint8_t> payload(1500, static_cast<uint8_t>(frame));
    // VP8 frame tag (P = 0 on key frames, shown), then a key frame's start
    // code and 320x240.
    const uint8_t kKeyFrameStart[] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
    std::copy(std::begin(kKeyFrameStart), std::end(kKeyFrameStart), payload.begin());
    if (frame != 0) payload[0] = 0x11;
    rtp_timestamp += 3000;
    if (frame == 60) transport.drop.insert(module->SequenceNumber());  // a loss
    ASSERT_TRUE(module->SendOutgoingData(
        frame == 0 ? kVideoFrameKey : kVideoFrameDelta, kVp8PayloadType, rtp_timestamp,
        clock->TimeInMilliseconds(), payload.data(), payload.size(), nullptr, &header, nullptr));
    // Real time at 30 fps; RTCP from GStreamer is handled as it comes.
    const auto due = begin + std::chrono::milliseconds(33 * (frame + 1));
    while (std::chrono::steady_clock::now() < due) {
      if (module->TimeUntilNextProcess() == 0) module->Process();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          due - std::chrono::steady_clock::now());
      handle_rtcp(static_cast<int>(std::min<int64_t>(std::max<int64_t>(left.count(), 0), 5)));
    }
    std::vector<RtcpReportBlock> blocks;
    module->RemoteRtcpStat(&blocks);
    for (const RtcpReportBlock& block : blocks) {
      int64_t last = 0;
      if (module->Rtt(block.sender_ssrc, &last, nullptr, nullptr, nullptr) == 0) rtt = last;
    }
  }
  // The feedback of the last packets comes within GStreamer's feedback
  // interval.
  const std::set<uint16_t> sent = feedback.sent();
  const auto tail_limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (feedback.acked().size() < sent.size() - 1 &&
         std::chrono::steady_clock::now() < tail_limit) {
    handle_rtcp(50);
  }
  ASSERT_GT(sent.size(), 120u);
  const std::set<uint16_t> acked = feedback.acked();
  size_t missing = 0;
  for (uint16_t number : sent) missing += acked.count(number) == 0;
  // Every number comes back but the dropped packet's.
  EXPECT_EQ(missing, 1u);
  EXPECT_GT(rtt, 0);
  EXPECT_LT(rtt, 1000);
}

}  // namespace
}  // namespace webrtc
