// RTP packets against real peers: tshark dissects packets built here, and
// packets that ffmpeg and GStreamer send on loopback parse and build back
// byte for byte. The peers run as child processes bounded in time; a missing
// peer fails (scripts/install-deps.sh installs them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::findPeerProgram;
using qovix::testing::PeerProcess;

constexpr auto kPeerTimeout = std::chrono::seconds(60);
constexpr char kGstTwccUri[] =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

Bytes Contents(const RtpPacket& packet) {
  return Bytes(packet.data(), packet.data() + packet.size());
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return joined;
}

// Builds the parsed packet again from its fields, its elements (in order,
// by wire id), payload and padding.
Bytes Rebuild(const RtpPacket& parsed) {
  RtpPacketToSend built(parsed.ExtensionMap(), std::max<size_t>(1500, parsed.size()));
  built.SetMarker(parsed.Marker());
  built.SetPayloadType(parsed.PayloadType());
  built.SetSequenceNumber(parsed.SequenceNumber());
  built.SetTimestamp(parsed.Timestamp());
  built.SetSsrc(parsed.Ssrc());
  EXPECT_TRUE(built.SetCsrcs(parsed.Csrcs()));
  for (const RtpPacket::ExtensionEntry& entry : parsed.ExtensionEntries()) {
    auto value = built.AllocateExtensionById(entry.id, entry.length);
    EXPECT_EQ(value.size(), entry.length);
    if (entry.length > 0) memcpy(value.data(), parsed.data() + entry.offset, entry.length);
  }
  uint8_t* payload = built.AllocatePayload(parsed.payload_size());
  EXPECT_NE(payload, nullptr);
  if (parsed.payload_size() > 0) memcpy(payload, parsed.payload().data(), parsed.payload_size());
  EXPECT_TRUE(built.SetPadding(parsed.padding_size()));
  return Contents(built);
}

// A loopback UDP socket on a port the system picks.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      socklen_t length = sizeof(address);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
    }
  }
  ~UdpReceiver() { close(fd_); }
  uint16_t port() const { return port_; }

  // Everything that arrives while `peer` runs (bounded by kPeerTimeout),
  // then what is still queued.
  std::vector<Bytes> ReceiveWhileRunning(PeerProcess* peer) {
    std::vector<Bytes> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
    bool running = true;
    while (true) {
      pollfd fds = {fd_, POLLIN, 0};
      const int ready = poll(&fds, 1, running ? 100 : 0);
      if (ready > 0) {
        uint8_t buffer[65536];
        const ssize_t size = recv(fd_, buffer, sizeof(buffer), 0);
        if (size > 0) datagrams.emplace_back(buffer, buffer + size);
        continue;
      }
      if (!running) break;
      running = !peer->exited() && std::chrono::steady_clock::now() < deadline;
    }
    return datagrams;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct Capture {
  std::vector<Bytes> rtp;
  int rtcp = 0;
};

// Runs the peer with "PORT" in its arguments replaced by the receiver's
// port and sorts what it sends.
Capture CaptureFromPeer(std::vector<std::string> argv) {
  Capture capture;
  if (findPeerProgram(argv[0]).empty()) {
    ADD_FAILURE() << argv[0] << " is not installed: run scripts/install-deps.sh";
    return capture;
  }
  UdpReceiver receiver;
  EXPECT_NE(receiver.port(), 0);
  const std::string port = std::to_string(receiver.port());
  for (std::string& arg : argv) {
    for (size_t at = arg.find("PORT"); at != std::string::npos; at = arg.find("PORT", at)) {
      arg.replace(at, 4, port);
    }
  }
  PeerProcess peer;
  if (!peer.start(argv)) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return capture;
  }
  for (Bytes& datagram : receiver.ReceiveWhileRunning(&peer)) {
    if (IsRtcp(datagram.data(), datagram.size())) {
      ++capture.rtcp;
    } else {
      capture.rtp.push_back(std::move(datagram));
    }
  }
  EXPECT_EQ(peer.wait(kPeerTimeout), 0) << peer.errorOutput();
  return capture;
}

void ExpectRoundTrip(const std::vector<Bytes>& packets, const RtpHeaderExtensionMap& map) {
  for (const Bytes& bytes : packets) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    packet.SetExtensionMap(map);
    EXPECT_EQ(Rebuild(packet), bytes) << "sequence number " << packet.SequenceNumber();
  }
}

TEST(RtpPacketPeerTest, TsharkDissectsBuiltPackets) {
  const std::string tshark = findPeerProgram("tshark");
  ASSERT_FALSE(tshark.empty()) << "tshark is not installed: run scripts/install-deps.sh";

  RtpHeaderExtensionMap map;
  map.Register<AudioLevelIndication>(1);
  map.Register<TransportSequenceNumber>(2);
  map.Register<VideoMetadataEndToEndTime>(3);
  map.Register<VideoRefFrameNumber>(14);
  map.Register<MediaId>(20);

  std::vector<RtpPacketToSend> packets;
  auto add = [&](uint16_t sequence_number) -> RtpPacketToSend& {
    packets.emplace_back(map);
    RtpPacketToSend& packet = packets.back();
    packet.SetPayloadType(96);
    packet.SetSequenceNumber(sequence_number);
    packet.SetTimestamp(3000u * sequence_number + 7);
    packet.SetSsrc(0x1234abcd);
    return packet;
  };
  const uint32_t csrcs[] = {0x11, 0x2222, 0x333333};
  {  // CSRCs only
    RtpPacketToSend& packet = add(1);
    ASSERT_TRUE(packet.SetCsrcs(csrcs));
    memset(packet.AllocatePayload(40), 0xA5, 40);
  }
  {  // one-byte block
    RtpPacketToSend& packet = add(2);
    ASSERT_TRUE(packet.SetExtension<AudioLevelIndication>(true, 42));
    ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(500));
    ASSERT_TRUE(packet.SetExtension<VideoRefFrameNumber>(77));
    memset(packet.AllocatePayload(30), 0x5A, 30);
  }
  {  // two-byte block from the start
    RtpPacketToSend& packet = add(3);
    ASSERT_TRUE(packet.SetExtension<MediaId>(std::string("video")));
    ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(501));
    memset(packet.AllocatePayload(20), 1, 20);
  }
  {  // one-byte elements promoted by a 24-byte one
    RtpPacketToSend& packet = add(4);
    ASSERT_TRUE(packet.SetExtension<AudioLevelIndication>(false, 3));
    ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(502));
    ASSERT_TRUE(packet.SetExtension<VideoMetadataEndToEndTime>(1, 2, 3));
    memset(packet.AllocatePayload(10), 2, 10);
  }
  {  // padding
    RtpPacketToSend& packet = add(5);
    memset(packet.AllocatePayload(17), 3, 17);
    ASSERT_TRUE(packet.SetPadding(7));
  }
  {  // everything together
    RtpPacketToSend& packet = add(65535);
    ASSERT_TRUE(packet.SetCsrcs(rtc::ArrayView<const uint32_t>(csrcs, 2)));
    ASSERT_TRUE(packet.SetExtension<TransportSequenceNumber>(503));
    packet.SetMarker(true);
    memset(packet.AllocatePayload(5), 4, 5);
    ASSERT_TRUE(packet.SetPadding(255));
  }

  char folder[] = "/tmp/qovix_rtp_pcap_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/rtp.pcap";
  constexpr uint16_t kRtpPort = 5004;
  qovix::testing::PcapWriter pcap;
  ASSERT_TRUE(pcap.open(path));
  for (const RtpPacketToSend& packet : packets) {
    ASSERT_TRUE(
        pcap.writeUdp({0x7F000001, 40000}, {0x7F000001, kRtpPort}, packet.data(), packet.size()));
  }
  ASSERT_TRUE(pcap.close());

  // One run: the fields of every packet, and last the malformed-packet mark,
  // which tshark fills in for a packet it could not dissect.
  const std::string decode_as = "udp.port==" + std::to_string(kRtpPort) + ",rtp";
  const auto fields = qovix::testing::runPeer({tshark, "-n",
                                               "-r",   path,
                                               "-d",   decode_as,
                                               "-T",   "fields",
                                               "-E",   "separator=|",
                                               "-E",   "occurrence=a",
                                               "-E",   "aggregator=,",
                                               "-e",   "rtp.seq",
                                               "-e",   "rtp.timestamp",
                                               "-e",   "rtp.ssrc",
                                               "-e",   "rtp.csrc.item",
                                               "-e",   "rtp.padding.count",
                                               "-e",   "rtp.ext.rfc5285.id",
                                               "-e",   "rtp.ext.rfc5285.len",
                                               "-e",   "rtp.marker",
                                               "-e",   "_ws.malformed"},
                                              kPeerTimeout);
  ASSERT_EQ(fields.exit_code, 0) << fields.error_output;
  const std::vector<std::string> lines = Split(fields.output, '\n');
  ASSERT_EQ(lines.size(), packets.size()) << fields.output;

  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const RtpPacketToSend& packet = packets[i];
    std::vector<std::string> csrc_texts;
    for (uint32_t csrc : packet.Csrcs()) csrc_texts.push_back(Hex(csrc));
    std::vector<std::string> ids;
    std::vector<std::string> lengths;
    for (const RtpPacket::ExtensionEntry& entry : packet.ExtensionEntries()) {
      ids.push_back(std::to_string(entry.id));
      lengths.push_back(std::to_string(entry.length));
    }
    const std::vector<std::string> expected = {
        std::to_string(packet.SequenceNumber()),
        std::to_string(packet.Timestamp()),
        Hex(packet.Ssrc()),
        Join(csrc_texts),
        packet.padding_size() > 0 ? std::to_string(packet.padding_size()) : "",
        Join(ids),
        Join(lengths),
        packet.Marker() ? "1" : "0",
        ""};
    std::vector<std::string> got = Split(lines[i], '|');
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
  }

  unlink(path.c_str());
  rmdir(folder);
}

TEST(RtpPacketPeerTest, FfmpegVideoAndAudioRoundTrip) {
  const Capture video =
      CaptureFromPeer({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                       "-i", "testsrc=size=320x240:rate=30", "-frames:v", "15", "-c:v", "libx264",
                       "-g", "5", "-f", "rtp", "rtp://127.0.0.1:PORT?rtcpport=PORT&pkt_size=1200"});
  ASSERT_GT(video.rtp.size(), 15u);
  ExpectRoundTrip(video.rtp, RtpHeaderExtensionMap());
  RtpPacket first;
  ASSERT_TRUE(first.Parse(video.rtp.front().data(), video.rtp.front().size()));
  EXPECT_EQ(first.PayloadType(), 96);
  int markers = 0;
  for (const Bytes& bytes : video.rtp) markers += (bytes[1] & 0x80) != 0;
  EXPECT_EQ(markers, 15);  // one per frame

  const Capture audio =
      CaptureFromPeer({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                       "-i", "sine=frequency=440:sample_rate=48000:duration=0.5", "-c:a", "libopus",
                       "-f", "rtp", "rtp://127.0.0.1:PORT?rtcpport=PORT"});
  ASSERT_GE(audio.rtp.size(), 20u);
  ExpectRoundTrip(audio.rtp, RtpHeaderExtensionMap());
}

TEST(RtpPacketPeerTest, GstreamerWithHeaderExtensionsRoundTrip) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(1);
  map.Register<AudioLevelIndication>(2);
  const std::string twcc = std::string("extmap-1=(string)") + kGstTwccUri;
  const std::string audio_caps =
      "application/x-rtp," + twcc +
      ",extmap-2=(string)<\"\",(string)urn:ietf:params:rtp-hdrext:ssrc-audio-level,"
      "(string)\"vad=on\">";
  const Capture opus = CaptureFromPeer({"gst-launch-1.0",
                                        "-q",
                                        "audiotestsrc",
                                        "num-buffers=30",
                                        "!",
                                        "audioconvert",
                                        "!",
                                        "audioresample",
                                        "!",
                                        "level",
                                        "audio-level-meta=true",
                                        "!",
                                        "opusenc",
                                        "!",
                                        "rtpopuspay",
                                        "!",
                                        audio_caps,
                                        "!",
                                        "udpsink",
                                        "host=127.0.0.1",
                                        "port=PORT"});
  ASSERT_GE(opus.rtp.size(), 30u);
  ExpectRoundTrip(opus.rtp, map);

  int previous = -1;
  for (const Bytes& bytes : opus.rtp) {
    RtpPacketReceived packet;
    ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    packet.SetExtensionMap(map);
    uint16_t transport_sequence = 0;
    ASSERT_TRUE(packet.GetExtension<TransportSequenceNumber>(&transport_sequence));
    if (previous >= 0) {
      EXPECT_EQ(transport_sequence, static_cast<uint16_t>(previous + 1));
    }
    previous = transport_sequence;
    RTPHeader header;
    packet.GetHeader(&header);
    EXPECT_TRUE(header.extension.has_audio_level);
    EXPECT_TRUE(header.extension.has_transport_sequence_number);
  }

  const Capture vp8 = CaptureFromPeer(
      {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=20", "!",
       "video/x-raw,width=320,height=240", "!", "vp8enc", "deadline=1", "!", "rtpvp8pay", "mtu=600",
       "!", "application/x-rtp," + twcc, "!", "udpsink", "host=127.0.0.1", "port=PORT"});
  ASSERT_GT(vp8.rtp.size(), 20u);
  ExpectRoundTrip(vp8.rtp, map);
  for (const Bytes& bytes : vp8.rtp) {
    RtpPacketReceived packet(map);
    ASSERT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    EXPECT_TRUE(packet.HasExtension<TransportSequenceNumber>());
    EXPECT_FALSE(packet.HasExtension<AudioLevelIndication>());
  }
}

}  // namespace
}  // namespace webrtc
