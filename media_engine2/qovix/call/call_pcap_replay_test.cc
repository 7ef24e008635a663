// A capture of GStreamer's rtpbin (testing/pcap/rtpbin_twcc_two_ssrcs.pcap,
// made by make_rtpbin_twcc_pcap.py: 2 s of VP8 on SSRC 1111 and PCMU on
// SSRC 2222, one transport-wide sequence number space across both) replayed
// through the call at its recorded times: every packet reaches the stream of
// its SSRC, and the transport-wide feedback the call sends back, read with
// our RTCP reader and with tshark, reports each packet as received under
// the SSRC that carried it. A missing tshark fails (scripts/install-deps.sh
// installs it).

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/media_engine_fakes/fake_call_streams.h"
#include "testing/pcap/pcap_reader.h"
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/wait.h"

namespace webrtc {
namespace {

constexpr char kTwccUri[] = "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";
constexpr int kTwccId = 5;
constexpr uint32_t kVideoSsrc = 1111;
constexpr uint32_t kAudioSsrc = 2222;
constexpr uint16_t kRtcpPort = 5005;
constexpr auto kPeerTimeout = std::chrono::seconds(60);

// The send-side controller's feedback face: keeps every message the call
// sends, as sent.
class FeedbackRecorder : public qovix::testing::FakeCallTransportController {
 public:
  bool SendTransportFeedback(rtcp::TransportFeedback* packet) override {
    const rtc::Buffer bytes = packet->Build();
    notifier.update([&] {
      messages.emplace_back(bytes.data(), bytes.data() + bytes.size());
      for (const rtcp::TransportFeedback::ReceivedPacket& p : packet->GetReceivedPackets()) {
        acknowledged.insert(p.sequence_number());
      }
    });
    return true;
  }
  qovix::testing::Notifier notifier;
  // Under the notifier's lock.
  std::vector<std::vector<uint8_t>> messages;
  std::set<uint16_t> acknowledged;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

TEST(CallPcapReplayTest, RtpbinStreamsAreRoutedAndAcknowledgedBySsrc) {
  const std::string tshark = qovix::testing::findPeerProgram("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark is not installed: run scripts/install-deps.sh";
  std::vector<qovix::testing::PcapDatagram> capture;
  std::string error;
  ASSERT_TRUE(qovix::testing::readPcapUdp(
      std::string(QOVIX_SOURCE_ROOT) + "/testing/pcap/rtpbin_twcc_two_ssrcs.pcap", &capture,
      &error))
      << error;
  ASSERT_FALSE(capture.empty());

  // What the capture holds, read with a bare parser: per SSRC its transport
  // sequence numbers.
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTwccId);
  std::map<uint32_t, std::set<uint16_t>> sent;
  for (const qovix::testing::PcapDatagram& datagram : capture) {
    RtpPacketReceived packet(map);
    ASSERT_TRUE(packet.Parse(datagram.payload.data(), datagram.payload.size()));
    uint16_t sequence = 0;
    ASSERT_TRUE(packet.GetExtension<TransportSequenceNumber>(&sequence));
    ASSERT_TRUE(sent[packet.Ssrc()].insert(sequence).second);
  }
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_GT(sent[kVideoSsrc].size(), 10u);
  ASSERT_GT(sent[kAudioSsrc].size(), 50u);

  qovix::testing::FakeCallStreamFactory factory;
  auto owned = std::make_unique<FeedbackRecorder>();
  FeedbackRecorder* recorder = owned.get();
  std::unique_ptr<Call> call = Call::Create(Call::Config(), std::move(owned), &factory);
  VideoReceiveStream::Config video(nullptr);
  video.rtp.remote_ssrc = kVideoSsrc;
  video.rtp.transport_cc = true;
  video.rtp.extensions.emplace_back(kTwccUri, kTwccId);
  CallVideoReceiveStream* video_stream = call->CreateVideoReceiveStream(video);
  qovix::testing::FakeVideoReceiveStream* video_fake = factory.last_video_receive;
  AudioReceiveStream::Config audio;
  audio.rtp.remote_ssrc = kAudioSsrc;
  audio.rtp.transport_cc = true;
  audio.rtp.extensions.emplace_back(kTwccUri, kTwccId);
  CallAudioReceiveStream* audio_stream = call->CreateAudioReceiveStream(audio);
  qovix::testing::FakeAudioReceiveStream* audio_fake = factory.last_audio_receive;

  // At the recorded spacing, moved to now; the kind as the engine adapter
  // would know it from the connection's record.
  const int64_t start_us = RealTimeClock()->TimeInMicroseconds();
  const int64_t first_us = capture.front().timestamp_us;
  for (const qovix::testing::PcapDatagram& datagram : capture) {
    const uint32_t ssrc = static_cast<uint32_t>(datagram.payload[8]) << 24 |
                          static_cast<uint32_t>(datagram.payload[9]) << 16 |
                          static_cast<uint32_t>(datagram.payload[10]) << 8 | datagram.payload[11];
    const MediaKind kind = ssrc == kVideoSsrc ? MediaKind::kVideo : MediaKind::kAudio;
    EXPECT_EQ(call->DeliverIncomingPacket(kind, datagram.payload.data(), datagram.payload.size(),
                                          start_us + (datagram.timestamp_us - first_us),
                                          PacketSideInfo()),
              DeliveryResult::kDelivered);
  }

  // Routing by SSRC: each stream got all of its packets and no other.
  std::map<uint32_t, size_t> routed;
  for (const auto& packet : video_fake->rtp()) ++routed[packet.ssrc];
  for (const auto& packet : audio_fake->rtp()) routed[packet.ssrc] += 1000;
  EXPECT_EQ(routed, (std::map<uint32_t, size_t>{{kVideoSsrc, sent[kVideoSsrc].size()},
                                                {kAudioSsrc, 1000 * sent[kAudioSsrc].size()}}));

  // The feedback goes out on the call's process thread: wait until every
  // number was acknowledged.
  const size_t total = sent[kVideoSsrc].size() + sent[kAudioSsrc].size();
  // A loaded machine may hold that thread back: several waits, generously.
  bool all_acknowledged = false;
  for (int i = 0; i < 12 && !all_acknowledged; ++i) {
    all_acknowledged =
        recorder->notifier.waitUntil([&] { return recorder->acknowledged.size() == total; });
  }
  ASSERT_TRUE(all_acknowledged) << "acknowledged only part of " << total;
  std::vector<std::vector<uint8_t>> messages;
  {
    auto lock = recorder->notifier.lock();
    messages = recorder->messages;
  }
  call->DestroyAudioReceiveStream(audio_stream);
  call->DestroyVideoReceiveStream(video_stream);
  call.reset();

  // Our reader: each message names one of the two SSRCs as media source and
  // reports as received only that SSRC's numbers.
  struct Message {
    uint32_t media_ssrc;
    uint16_t base_sequence;
    uint16_t status_count;
    size_t received;
  };
  std::vector<Message> read;
  std::map<uint32_t, std::set<uint16_t>> received;
  for (const std::vector<uint8_t>& bytes : messages) {
    rtcp::CommonHeader header;
    ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
    ASSERT_EQ(header.type(), 205);
    ASSERT_EQ(header.fmt(), 15);
    rtcp::TransportFeedback feedback;
    ASSERT_TRUE(feedback.Parse(header));
    const uint32_t media_ssrc = feedback.media_ssrc();
    for (const auto& packet : feedback.GetReceivedPackets()) {
      received[media_ssrc].insert(packet.sequence_number());
    }
    read.push_back({media_ssrc, feedback.GetBaseSequence(), feedback.GetPacketStatusCount(),
                    feedback.GetReceivedPackets().size()});
  }
  EXPECT_EQ(received, sent);

  // tshark reads the same messages.
  char folder[] = "/tmp/qovix_call_replay_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/feedback.pcap";
  qovix::testing::PcapWriter pcap;
  ASSERT_TRUE(pcap.open(path));
  for (const std::vector<uint8_t>& bytes : messages) {
    ASSERT_TRUE(
        pcap.writeUdp({0x7F000001, 40001}, {0x7F000001, kRtcpPort}, bytes.data(), bytes.size()));
  }
  ASSERT_TRUE(pcap.close());
  const qovix::testing::PeerRun run =
      qovix::testing::runPeer({tshark, "-n",
                               "-r",   path,
                               "-d",   "udp.port==" + std::to_string(kRtcpPort) + ",rtcp",
                               "-T",   "fields",
                               "-E",   "separator=|",
                               "-e",   "rtcp.pt",
                               "-e",   "rtcp.rtpfb.fmt",
                               "-e",   "rtcp.mediassrc",
                               "-e",   "rtcp.rtpfb.transportcc.baseseq",
                               "-e",   "rtcp.rtpfb.transportcc.statuscount",
                               "-e",   "_ws.malformed"},
                              kPeerTimeout);
  unlink(path.c_str());
  rmdir(folder);
  ASSERT_EQ(run.exit_code, 0) << run.error_output;
  std::vector<std::string> lines = Split(run.output, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), read.size()) << run.output;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> cells = Split(lines[i], '|');
    ASSERT_GE(cells.size(), 5u);
    EXPECT_EQ(cells[0], "205");
    EXPECT_EQ(cells[1], "15");
    EXPECT_EQ(std::stoul(cells[2], nullptr, 0), read[i].media_ssrc);
    EXPECT_EQ(std::stoul(cells[3]), read[i].base_sequence);
    EXPECT_EQ(std::stoul(cells[4]), read[i].status_count);
    // Nothing malformed in tshark's eyes.
    if (cells.size() > 5) {
      EXPECT_EQ(cells[5], "") << "tshark found the message malformed";
    }
  }
}

}  // namespace
}  // namespace webrtc
