// Our packet readers against an independent decoder written from the wire
// tables (testing/transport/wire_decoder.py): over the same datagrams both
// must accept the same ones and read the same fields.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/handshake_packet.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"
#include "testing/hex/hex_bytes.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace zorvat {
namespace {

using Bytes = std::vector<uint8_t>;

RefBufferSlice SliceOf(const Bytes& bytes) {
  return RefBufferSlice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

std::string DataJson(const Bytes& bytes) {
  TransportPacket packet(nullptr);
  packet.EnableUnencryptedTestMode();
  if (!packet.Parse(SliceOf(bytes))) return "{\"ok\":false}";
  std::ostringstream out;
  out << "{";
  if (packet.has_connection_id()) out << "\"cid\":" << packet.connection_id() << ",";
  if ((packet.header() & TransportPacket::kHeaderExtraWord) != 0) {
    out << "\"extra\":" << packet.extra_word() << ",";
  }
  out << "\"kind\":\"data\",\"least_unacked\":" << packet.least_unacked().value()
      << ",\"number\":" << packet.packet_number().value() << ",\"streams\":[";
  for (size_t i = 0; i < packet.stream_frames().size(); ++i) {
    const StreamFrame& frame = packet.stream_frames()[i];
    const Bytes data = frame.data.Flatten();
    out << (i > 0 ? "," : "") << "[" << frame.stream_id << ",\""
        << HexEncodeBytes(data.data(), data.size()) << "\"]";
  }
  std::vector<int> types;
  types.insert(types.end(), packet.ack_frames().size(), kAckFrame);
  types.insert(types.end(), packet.stream_frames().size(), kStreamFrame);
  if (packet.has_ping()) types.push_back(kPingFrame);
  types.insert(types.end(), packet.close_frames().size(), kCloseFrame);
  types.insert(types.end(), packet.cc_frames().size(), kCcFrame);
  types.insert(types.end(), packet.control_frames().size(), kCtlFrame);
  out << "],\"types\":[";
  for (size_t i = 0; i < types.size(); ++i) out << (i > 0 ? "," : "") << types[i];
  out << "]}";
  return out.str();
}

std::string HandshakeJson(const Bytes& bytes) {
  HandshakePacket packet;
  if (!packet.Parse(SliceOf(bytes))) return "{\"ok\":false}";
  std::ostringstream out;
  out << "{\"ack\":" << packet.ack_number() << ",\"block_a\":\""
      << HexEncodeBytes(packet.block_a().data(), packet.block_a().size()) << "\",\"block_b\":\""
      << HexEncodeBytes(packet.block_b().data(), packet.block_b().size()) << "\",";
  if (packet.has_connection_id()) out << "\"cid\":" << packet.connection_id() << ",";
  out << "\"flags\":" << packet.flags() << ",\"initiator\":" << packet.initiator_value()
      << ",\"kind\":\"handshake\",\"number\":" << packet.packet_number().value() << ",\"tags\":[";
  bool first = true;
  for (const auto& [tag, value] : packet.tags()) {
    out << (first ? "" : ",") << "[" << tag << ",\"" << HexEncode(value) << "\"]";
    first = false;
  }
  out << "]}";
  return out.str();
}

// Every frame kind but ACK and CC, and a connection id.
constexpr char kFilledData[] =
    "03563412 0807060504030201 50341205 4200 2301 0300 0400 627965"
    " 2501 00 0100 0700 5388 6101 0700 0000 68656c6c6f 8101 0900 0000 776f726c6421";
// Connection id, both blocks and two tags.
constexpr char kFullHandshake[] =
    "02030201 8877665544332211 0b0a 3b00 2c010000 02 a1a2 0100 b1"
    " 02 5045 4944 0400 07000000 5044 4d44 0000";

std::vector<Bytes> Corpus() {
  std::vector<Bytes> corpus;
  for (const char* hex : {
           "01050000 03000001 4200",
           "01050000 00000000",
           "01050000 00000002 4200 4200",
           "01050000 00000001 4200 c600",
           "01050000 00000002 4200 c600",
           "07090000 1122334455667788 aabbccdd 01000001 4200",
           "01010000 00000001 80010A67 00000000 00000400",
           "01010000 00000001 a101 0700 0300 02aabb 01cc 6465",
           kFilledData,
           "00050000 0000 0000 00000000",
           "00090000 0000 0600 2c010000",
           kFullHandshake,
           "00010000 0000 2000 00000000 02 5045 4944 0100 01 5045 4944 0100 02",
       }) {
    const Bytes whole = testing::hexBytes(hex);
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      corpus.emplace_back(whole.begin(), whole.begin() + cut);
    }
    Bytes longer = whole;
    longer.push_back(0x5A);
    corpus.push_back(longer);
  }
  return corpus;
}

TEST(PacketWirePeerTest, IndependentDecoderReadsTheSameFields) {
  const std::vector<Bytes> corpus = Corpus();
  std::vector<std::string> argv{"python3", QOVIX_SOURCE_ROOT "/testing/transport/wire_decoder.py"};
  std::vector<std::string> ours;
  for (const Bytes& datagram : corpus) {
    argv.push_back(HexEncodeBytes(datagram.data(), datagram.size()));
    const bool data = !datagram.empty() && (datagram[0] & 0x01) != 0;
    ours.push_back(datagram.empty() ? "{\"ok\":false}"
                                    : (data ? DataJson(datagram) : HandshakeJson(datagram)));
  }
  testing::PeerProcess peer;
  ASSERT_TRUE(peer.start(argv));
  ASSERT_EQ(peer.wait(std::chrono::seconds(30)), 0) << peer.errorOutput();
  std::istringstream lines(peer.output());
  std::string line;
  size_t accepted = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for datagram " << i;
    EXPECT_EQ(ours[i], line) << argv[i + 2];
    if (line != "{\"ok\":false}") ++accepted;
  }
  EXPECT_FALSE(std::getline(lines, line));
  // The corpus holds both accepted and refused datagrams.
  EXPECT_GT(accepted, 15u);
  EXPECT_GT(corpus.size() - accepted, 100u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
