// RED and ULPFEC against GStreamer both ways, on loopback UDP:
// - ours to GStreamer: packets from UlpfecGenerator, some media packets
//   dropped, the rest through rtpreddec, rtpstorage, rtpjitterbuffer and
//   rtpulpfecdec; every dropped packet must come out rebuilt.
// - GStreamer to ours: rtpulpfecenc and rtpredenc behind a payloader, some
//   media packets dropped, the rest into UlpfecReceiverImpl; every dropped
//   packet must come back byte for byte.
// The peers run as child processes bounded in time; a missing peer fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/fec_test_helper.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_generator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "testing/peer_process/peer_process.h"
#include "testing/test_environment.h"

namespace webrtc {
namespace {

using Bytes = std::vector<uint8_t>;
using qovix::testing::PeerProcess;

constexpr uint8_t kMediaPt = 96;
constexpr uint8_t kRedPt = 100;
constexpr uint8_t kUlpfecPt = 127;
constexpr uint32_t kSsrc = 0x11223344;
constexpr auto kPeerTimeout = std::chrono::seconds(60);

// A loopback UDP socket on a port the system picks.
class UdpSocket {
 public:
  UdpSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in address = Loopback(0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpSocket() { close(fd_); }
  uint16_t port() const { return port_; }

  void SendTo(uint16_t port, const Bytes& datagram) {
    sockaddr_in address = Loopback(port);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof(address));
  }

  // Waits for one datagram while `peer` runs (bounded by kPeerTimeout).
  bool Receive(PeerProcess* peer, Bytes* datagram) {
    const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fds = {fd_, POLLIN, 0};
      if (poll(&fds, 1, 100) > 0) {
        uint8_t buffer[65536];
        const ssize_t size = recv(fd_, buffer, sizeof(buffer), 0);
        if (size < 0) return false;
        datagram->assign(buffer, buffer + size);
        return true;
      }
      if (peer->exited()) return false;
    }
    return false;
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};

size_t RtpHeaderLength(const Bytes& packet) {
  size_t length = 12 + 4 * (packet[0] & 0x0F);
  if ((packet[0] & 0x10) && packet.size() >= length + 4) {
    length += 4 + 4 * ReadBigEndian16(packet.data() + length + 2);
  }
  return length;
}

// The media packet inside a single-block RED packet.
Bytes Unwrap(const Bytes& red) {
  const size_t header_length = RtpHeaderLength(red);
  Bytes media(red.begin(), red.begin() + header_length);
  media[1] = static_cast<uint8_t>((media[1] & 0x80) | (red[header_length] & 0x7F));
  media.insert(media.end(), red.begin() + header_length + 1, red.end());
  return media;
}

Bytes WrapInRed(const Bytes& media) {
  Bytes red(media.begin(), media.begin() + 12);
  red[1] = static_cast<uint8_t>((red[1] & 0x80) | kRedPt);
  red.push_back(kMediaPt);
  red.insert(red.end(), media.begin() + 12, media.end());
  return red;
}

TEST(UlpfecPeerTest, GstreamerRebuildsWhatWeProtect) {
  // The stream in send order: frames of 1 to 20 media packets, each frame
  // followed by its RED/ULPFEC packets.
  struct StreamPacket {
    Bytes red;
    Bytes expected;  // what rtpreddec and rtpulpfecdec give for it
    bool dropped = false;
  };
  std::vector<StreamPacket> stream;
  std::mt19937 random(9);
  UlpfecGenerator generator;
  FecProtectionParams params;
  params.fec_rate = 255;
  params.max_fec_frames = 1;
  generator.SetFecParameters(params);
  uint16_t seq_num = 40000;
  uint32_t timestamp = 0;
  int dropped = 0;
  for (int frame = 0; frame < 24; ++frame) {
    const int count = 1 + frame % 20;
    const auto media = fec_test::MakeFrame(seq_num, timestamp, count, 0, &random);
    for (int i = 0; i < count; ++i) {
      // Payloads of 100 to 1000 bytes.
      const size_t payload_length = 100 + random() % 901;
      for (size_t b = 0; b < payload_length; ++b)
        media[i]->data[12 + b] = static_cast<uint8_t>(random());
      media[i]->length = 12 + payload_length;
      ASSERT_EQ(generator.AddRtpPacketAndGenerateFec(media[i]->data, payload_length, 12), 0);
      const Bytes bytes = fec_test::Bytes(*media[i]);
      StreamPacket packet;
      packet.red = WrapInRed(bytes);
      packet.expected = bytes;
      // Not the first packet: nothing before it tells the peer it is missing.
      packet.dropped = frame > 0 && i == frame % count && frame % 3 != 2;
      dropped += packet.dropped;
      stream.push_back(packet);
    }
    seq_num = static_cast<uint16_t>(seq_num + count);
    ASSERT_TRUE(generator.FecAvailable()) << frame;
    for (const RedPacket& red : generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, seq_num)) {
      StreamPacket packet;
      packet.red = red.data;
      packet.expected = Unwrap(red.data);
      stream.push_back(packet);
      ++seq_num;
    }
    timestamp += 3000;
  }

  UdpSocket socket;
  // At port 0: udpsrc takes a port of the system's choosing and the peer
  // says which with its "ready".
  const std::string pipeline =
      "udpsrc name=src buffer-size=4194304 port=0"
      " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,ssrc=(uint)" +
      std::to_string(kSsrc) + " ! rtpreddec pt=" + std::to_string(kRedPt) +
      " ! rtpstorage name=storage size-time=10000000000 ! rtpjitterbuffer do-lost=true "
      "latency=500 ! rtpulpfecdec name=fecdec pt=" +
      std::to_string(kUlpfecPt) +
      " ! udpsink sync=false async=false host=127.0.0.1 port=" + std::to_string(socket.port());
  PeerProcess peer;
  ASSERT_TRUE(peer.start({qovix::testing::buildDir() + "/testing/gst_fec_peer/gst_fec_peer",
                          pipeline, std::to_string(socket.port()), "60000"}));
  Bytes datagram;
  ASSERT_TRUE(socket.Receive(&peer, &datagram)) << peer.errorOutput();
  const std::string ready(datagram.begin(), datagram.end());
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const int port = std::atoi(ready.c_str() + 6);
  ASSERT_GT(port, 0) << ready;
  ASSERT_LT(port, 65536) << ready;
  const uint16_t peer_port = static_cast<uint16_t>(port);

  // rtpulpfecdec numbers its output afresh: the packets come out in stream
  // order, rebuilt ones in their places. At most kWindow stream packets are
  // on their way at once, so no socket buffer overflows.
  constexpr size_t kWindow = 160;
  std::vector<Bytes> output;
  size_t next = 0;
  while (output.size() < stream.size()) {
    while (next < stream.size() && next < output.size() + kWindow) {
      if (!stream[next].dropped) socket.SendTo(peer_port, stream[next].red);
      ++next;
    }
    if (!socket.Receive(&peer, &datagram)) break;
    output.push_back(datagram);
  }
  ASSERT_EQ(output.size(), stream.size()) << peer.errorOutput();
  const uint16_t first_output_seq = ReadBigEndian16(output[0].data() + 2);
  int rebuilt = 0;
  for (const Bytes& packet : output) {
    const size_t index =
        static_cast<uint16_t>(ReadBigEndian16(packet.data() + 2) - first_output_seq);
    ASSERT_LT(index, stream.size());
    Bytes expected = stream[index].expected;
    WriteBigEndian16(expected.data() + 2, ReadBigEndian16(packet.data() + 2));
    EXPECT_EQ(packet, expected) << "stream packet " << index;
    rebuilt += stream[index].dropped;
  }
  EXPECT_EQ(rebuilt, dropped);
  ASSERT_GT(dropped, 10);
}

class CollectingReceiver : public RecoveredPacketReceiver {
 public:
  void OnRecoveredPacket(const uint8_t* data, size_t length) override {
    packets.emplace_back(data, data + length);
  }
  std::vector<Bytes> packets;
};

TEST(UlpfecPeerTest, WeRebuildWhatGstreamerProtects) {
  UdpSocket socket;
  PeerProcess peer;
  ASSERT_TRUE(peer.start({"gst-launch-1.0",
                          "-q",
                          "videotestsrc",
                          "num-buffers=30",
                          "pattern=ball",
                          "!",
                          "video/x-raw,format=I420,width=64,height=48,framerate=30/1",
                          "!",
                          "rtpvrawpay",
                          "pt=96",
                          "mtu=600",
                          "ssrc=" + std::to_string(kSsrc),
                          "!",
                          "rtpulpfecenc",
                          "pt=127",
                          "percentage=100",
                          "!",
                          "rtpredenc",
                          "pt=100",
                          "!",
                          "udpsink",
                          "sync=false",
                          "host=127.0.0.1",
                          "port=" + std::to_string(socket.port())}));
  std::vector<Bytes> received;
  Bytes datagram;
  while (socket.Receive(&peer, &datagram)) received.push_back(datagram);
  ASSERT_EQ(peer.wait(kPeerTimeout), 0) << peer.errorOutput();
  ASSERT_GT(received.size(), 60u);

  // Drop the second media packet of every frame.
  CollectingReceiver callback;
  auto receiver = UlpfecReceiver::Create(kSsrc, &callback);
  std::map<uint16_t, Bytes> dropped;
  std::map<uint32_t, int> media_in_frame;
  for (const Bytes& red : received) {
    const size_t header_length = RtpHeaderLength(red);
    ASSERT_GT(red.size(), header_length);
    ASSERT_EQ(red[1] & 0x7F, kRedPt);
    const bool is_fec = (red[header_length] & 0x7F) == kUlpfecPt;
    if (!is_fec && ++media_in_frame[ReadBigEndian32(red.data() + 4)] == 2) {
      dropped[ReadBigEndian16(red.data() + 2)] = Unwrap(red);
      continue;
    }
    RTPHeader header;
    header.ssrc = ReadBigEndian32(red.data() + 8);
    header.sequence_number = ReadBigEndian16(red.data() + 2);
    header.header_length = header_length;
    ASSERT_EQ(receiver->AddReceivedRedPacket(header, red.data(), red.size(), kUlpfecPt), 0);
    receiver->ProcessReceivedFec();
  }
  ASSERT_GE(dropped.size(), 20u);
  std::map<uint16_t, Bytes> delivered;
  for (const Bytes& packet : callback.packets)
    delivered[ReadBigEndian16(packet.data() + 2)] = packet;
  for (const auto& entry : dropped) {
    ASSERT_EQ(delivered.count(entry.first), 1u) << "lost " << entry.first;
    EXPECT_EQ(delivered[entry.first], entry.second) << "lost " << entry.first;
  }
  EXPECT_EQ(receiver->GetPacketCounter().num_recovered_packets, dropped.size());
}

}  // namespace
}  // namespace webrtc
