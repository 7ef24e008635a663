#include "qovix_universal_transport/zorvat/core/connection/transport_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"
#include "qovix_universal_transport/zorvat/core/handshake_packet.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"
#include "testing/pcap/pcap_reader.h"
#include "testing/pcap/pcap_writer.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/transport/dispatcher_network.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::Datagram;
using testing::DispatcherNetwork;
using testing::Endpoint;
using testing::LogCapture;
using testing::VirtualClockServices;

const commons::SocketAddress kClient = commons::makeSocketAddress("10.0.0.1", 4000);
const commons::SocketAddress kServer = commons::makeSocketAddress("10.0.1.1", 5000);

ZorvatConnectionOptions Options() {
  ZorvatConnectionOptions options;
  ZorvatOptionGroup group;
  group.aead = kTagAESG;
  group.key_exchange = kTagP256;
  options.crypto = group;
  options.cc_type = kCubicBytes;
  return options;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override { net_.filter = nullptr; }

  // Both sides established; returns the time the test saw it.
  int64_t Establish() {
    client_ = net_.addEndpoint(kClient, Options(), HandshakeSecurity());
    server_ = net_.addEndpoint(kServer, Options(), HandshakeSecurity());
    ZorvatConnectParams params;
    params.initial_data = {'h', 'i'};
    EXPECT_TRUE(client_->dispatcher->Connect(kServer, std::move(params)));
    EXPECT_TRUE(clock_.runUntilCondition(
        [&] { return client_->connection() != nullptr && server_->connection() != nullptr; },
        5000));
    return clock_.NowMs();
  }
  // Datagrams each side wrote within [from, to) of the record.
  size_t CountFrom(const commons::SocketAddress& from, size_t begin, size_t end) const {
    size_t n = 0;
    for (size_t i = begin; i < end && i < net_.sent.size(); ++i) n += net_.sent[i].from == from;
    return n;
  }
  // The client sends a short text every `every_ms` until `until`.
  void Stream(int64_t every_ms, int64_t until) {
    while (clock_.NowMs() < until) {
      ASSERT_TRUE(client_->sendText("x"));
      clock_.runFor(every_ms);
    }
  }

  VirtualClockServices clock_{11};
  DispatcherNetwork net_{&clock_};
  Endpoint* client_ = nullptr;
  Endpoint* server_ = nullptr;
};

TEST_F(ConnectionTest, AckDelayFollowsTheTrafficAfterTheFirstSecond) {
  struct Case {
    const char* name;
    int64_t every_ms;
    std::optional<int64_t> default_ack_delay;
    int64_t expected_delay;
  };
  const Case cases[] = {
      // Few packets: every one is acknowledged at once.
      {"quiet", 100, std::nullopt, 0},
      {"quiet with a default", 100, 30, 0},
      // Steady traffic: the default delay, 10 ms unless configured.
      {"busy", 5, std::nullopt, 10},
      {"busy with a default", 5, 30, 30},
      {"busy with no delay", 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.clear();
    net_.sent.clear();
    const int64_t start = Establish();
    TransportConnection* server = server_->connection();
    if (c.default_ack_delay.has_value()) {
      ZorvatConnectionOptions options;
      options.default_ack_delay = c.default_ack_delay;
      server->ApplyConfig(options);
    }
    // The first second acknowledges everything at once, whatever the load.
    Stream(c.every_ms, start + 900);
    EXPECT_EQ(server->ack_manager().delayed_ack_time(), 0);
    Stream(c.every_ms, start + 1200);
    EXPECT_EQ(server->ack_manager().delayed_ack_time(), c.expected_delay);
    // The delay shows on the wire: fewer acknowledgements than packets.
    const size_t begin = net_.sent.size();
    Stream(c.every_ms, start + 1800);
    const size_t client_sent = CountFrom(kClient, begin, net_.sent.size());
    const size_t server_sent = CountFrom(kServer, begin, net_.sent.size());
    if (c.every_ms < 10 && c.expected_delay > 0) {
      EXPECT_LT(server_sent * 3, client_sent * 2) << server_sent << " for " << client_sent;
    } else if (c.every_ms < 10) {
      EXPECT_GE(server_sent * 10, client_sent * 9) << server_sent << " for " << client_sent;
    }
    clock_.runFor(500);
    // Nothing is left unacknowledged by the delay.
    EXPECT_EQ(client_->connection()->sent_packets().bytes_in_flight(), 0u);
    // The statistics behind the decision count what was sent and received.
    const ConnectionStats& stats = server->GetStats();
    EXPECT_GT(stats.sent_packets, 0u);
    EXPECT_GT(stats.sent_ack_bytes, 0u);
    EXPECT_GT(stats.rates[ConnectionStats::kSentAck].ToBitsPerSecond(), 0);
    EXPECT_GT(client_->connection()->GetStats().sent_algorithm_bytes, 0u);
  }
}

// A reply written while a packet's frames are handled carries that packet's
// ACK: the replying side sends no acknowledgement packets of its own, and
// everything either side sent is acknowledged.
TEST_F(ConnectionTest, ReplyCarriesTheAckOfWhatItAnswers) {
  const int64_t start = Establish();
  const size_t earlier = server_->visitor.received.size();
  const int acked_before = server_->visitor.acked;
  int replies = 0;
  server_->visitor.on_frame = [&](const StreamFrame&) {
    ASSERT_TRUE(server_->sendText("y"));
    ++replies;
  };
  const size_t begin = net_.sent.size();
  // Inside the first second every packet is acknowledged at once.
  Stream(20, start + 800);
  const size_t server_sent = CountFrom(kServer, begin, net_.sent.size());
  ASSERT_GE(replies, 30);
  EXPECT_EQ(server_->visitor.received.size() - earlier, static_cast<size_t>(replies));
  // Each reply is one packet; the rare extra is a feedback frame.
  EXPECT_LE(server_sent * 10, static_cast<size_t>(replies) * 11)
      << server_sent << " packets for " << replies << " replies";
  clock_.runFor(500);
  EXPECT_EQ(client_->connection()->sent_packets().bytes_in_flight(), 0u);
  // The server's periodic feedback may be in flight; its replies are not.
  EXPECT_EQ(server_->visitor.acked - acked_before, replies);
  EXPECT_EQ(client_->visitor.received.size(), static_cast<size_t>(replies));
}

TEST_F(ConnectionTest, PacketsOfOnePassLeaveTogetherAndNoneStayHeld) {
  Establish();
  client_->batching = true;
  server_->batching = true;
  const size_t earlier = client_->visitor.received.size();
  int frames = 0;
  server_->visitor.on_frame = [&](const StreamFrame&) {
    // Written while the datagram that carried the frame is handled: more
    // than one packet's worth.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(server_->sendText(std::string(1200, 'r')));
    ++frames;
  };
  const size_t before = net_.sent.size();
  // Outside a pass of the connection nothing is held.
  ASSERT_TRUE(client_->sendText("x"));
  EXPECT_EQ(net_.sent.size(), before + 1);
  clock_.runFor(500);
  ASSERT_EQ(frames, 1);
  ASSERT_FALSE(server_->batches.empty());
  EXPECT_GE(*std::max_element(server_->batches.begin(), server_->batches.end()), 3u);
  for (Endpoint* side : {client_, server_}) {
    EXPECT_EQ(side->batch_depth, 0);
    EXPECT_TRUE(side->held.empty());
    ASSERT_FALSE(side->held_after_delivery.empty());
    for (size_t held : side->held_after_delivery) EXPECT_EQ(held, 0u);
  }
  EXPECT_EQ(client_->visitor.received.size() - earlier, 4u);
}

// The path first carries datagrams of at most 1300 bytes, so discovery
// ends below its target (at 1225); then it carries any size. With padding
// on the path (above 10 kbit/s) discovery starts again and the packets
// grow to the target; without padding, the probes of the first discovery
// (padding themselves) do not start it again, and the packets stay small.
class GrowingPathTest : public ConnectionTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Bursts that the pacer spreads (the connection hears it may write
  // again, when it also pads), every 20 ms until `until`.
  void Burst(int64_t until) {
    while (clock_.NowMs() < until) {
      // What the send algorithm does not allow now is dropped.
      for (int i = 0; i < 2; ++i) client_->sendText(std::string(900, 'b'));
      clock_.runFor(20);
    }
  }
};

TEST_P(GrowingPathTest, MtuDiscoveryStartsAgainOnlyUnderPadding) {
  const bool padding = GetParam();
  size_t path_mtu = 1300;
  net_.filter = [&path_mtu](Datagram& datagram) { return datagram.bytes.size() > path_mtu; };
  Establish();
  TransportConnection* client = client_->connection();
  // After the handshake: the peer's options it applies reinstall the send
  // algorithm, and with it its padding limits.
  if (padding) {
    ZorvatConnectionOptions options;
    options.padding_rate = Bandwidth::FromKBitsPerSecond(1000);
    client->ApplyConfig(options);
  }
  // Real data keeps packets going when nothing pads.
  Burst(clock_.NowMs() + 20000);
  EXPECT_EQ(client->GetStats().max_packet_size, 1225);

  path_mtu = 1500;
  Burst(clock_.NowMs() + 30000);
  EXPECT_EQ(client->GetStats().max_packet_size, padding ? 1450 : 1225);
}

INSTANTIATE_TEST_SUITE_P(Padding, GrowingPathTest, ::testing::Bool());

TEST_F(ConnectionTest, AckOfAckFollowsLossOnceTheSecondIsOver) {
  const int64_t start = Establish();
  TransportConnection* client = client_->connection();
  // The server's own packets (its feedback) go missing now and then.
  int n = 0;
  net_.filter = [&](Datagram& d) { return d.from == kServer && ++n % 4 == 0; };
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(server_->sendText("down"));
    ASSERT_TRUE(client_->sendText("up"));
    clock_.runFor(40);
  }
  ASSERT_GT(clock_.NowMs(), start + 2000);
  // Both sides saw losses (the server its packets, the client the ACKs
  // for its own): each repeats its ACKs until the peer has seen them.
  EXPECT_TRUE(server_->connection()->ack_manager().ack_ack_enabled());
  EXPECT_TRUE(client->ack_manager().ack_ack_enabled());
  net_.filter = nullptr;
  clock_.runFor(3000);
  EXPECT_FALSE(server_->connection()->ack_manager().ack_ack_enabled());
  EXPECT_FALSE(client->ack_manager().ack_ack_enabled());
}

TEST_F(ConnectionTest, FeedbackIntervalSetsHowOftenAnIdleSideReports) {
  struct Case {
    std::optional<int64_t> interval;
    size_t min_datagrams;
    size_t max_datagrams;
  };
  // 3 s of one text a second each way: about 40 datagrams with a report
  // every 200 ms, half as many with one a second.
  const Case cases[] = {
      {std::nullopt, 32, 50},
      {1000, 12, 26},
      // Zero would report on every tick: refused, the old interval stays.
      {0, 32, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval.value_or(-1));
    net_.clear();
    net_.sent.clear();
    Establish();
    ZorvatConnectionOptions options;
    options.cc_feedback_interval = c.interval;
    options.default_ack_delay = 0;
    server_->connection()->ApplyConfig(options);
    client_->connection()->ApplyConfig(options);
    clock_.runFor(500);
    const size_t begin = net_.sent.size();
    // One packet a second each way: the rest are reports and their ACKs.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(client_->sendText("tick"));
      ASSERT_TRUE(server_->sendText("tock"));
      clock_.runFor(1000);
    }
    const size_t datagrams = net_.sent.size() - begin;
    EXPECT_GE(datagrams, c.min_datagrams);
    EXPECT_LE(datagrams, c.max_datagrams);
  }
}

TEST_F(ConnectionTest, ControlFramesAndStreamBytesAreCountedPerKindOnBothSides) {
  Establish();
  TransportConnection* client = client_->connection();
  TransportConnection* server = server_->connection();
  const ConnectionStats sent_before = client->GetStats();
  const ConnectionStats received_before = server->GetStats();
  const ControlFrame frames[] = {
      ControlFrame(ControlFrame::kWindowUpdate, 0, 5, 70000),
      ControlFrame(ControlFrame::kBlocked, 0, 5, 12),
      ControlFrame(ControlFrame::kBlocked, 0, 7, 1u << 20),
      ControlFrame(ControlFrame::kFinish, 0, 5, 300),
  };
  uint32_t expected[ConnectionStats::kControlKinds] = {};
  for (const ControlFrame& frame : frames) {
    client->WriteControlFrame(frame);
    const auto size = static_cast<uint32_t>(frame.SerializedSize());
    expected[frame.kind] += size;
    expected[ConnectionStats::kControlAll] += size;
  }
  ASSERT_TRUE(client_->sendText("twelve bytes", 9));
  clock_.runFor(200);
  ASSERT_EQ(server_->visitor.control_frames, 4);
  const ConnectionStats& sent = client->GetStats();
  const ConnectionStats& received = server->GetStats();
  for (size_t kind = 0; kind < ConnectionStats::kControlKinds; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(sent.sent_control_bytes[kind] - sent_before.sent_control_bytes[kind], expected[kind]);
    EXPECT_EQ(received.received_control_bytes[kind] - received_before.received_control_bytes[kind],
              expected[kind]);
  }
  // The stream's bytes are counted alike on both sides.
  ASSERT_EQ(received.received_stream_bytes.count(9), 1u);
  ASSERT_EQ(sent.sent_stream_bytes.count(9), 1u);
  EXPECT_EQ(received.received_stream_bytes.at(9).bytes, sent.sent_stream_bytes.at(9).bytes);
  EXPECT_GT(received.received_stream_bytes.at(9).bytes, 12);
  // Every packet is counted once on each side (nothing is lost here).
  const ConnectionStats& client_received = client->GetStats();
  const ConnectionStats& server_sent = server->GetStats();
  EXPECT_GT(sent.sent_packets - sent_before.sent_packets, 0u);
  EXPECT_EQ(received.received_packets - received_before.received_packets,
            sent.sent_packets - sent_before.sent_packets);
  EXPECT_EQ(client_received.received_packets - sent_before.received_packets,
            server_sent.sent_packets - received_before.sent_packets);
}

TEST_F(ConnectionTest, DebugStatisticsEveryIntervalInWholePiecesUntilClosing) {
  LogCapture log;
  Establish();
  TransportConnection* client = client_->connection();
  // A snapshot without peer reports prints zero and -1 for them.
  const std::string fresh = client->DebugStatsText();
  EXPECT_NE(fresh.find("debug stats, peer bwe: 0 kbps, peer sent: 0 kbps, peer lost: -1%"),
            std::string::npos)
      << fresh;
  EXPECT_NE(fresh.find("current MTU: 1000, target: "), std::string::npos) << fresh;

  ZorvatConnectionOptions on;
  on.debug_stats_interval = 1000;
  client->ApplyConfig(on);
  EXPECT_TRUE(client->debug_stats_enabled());
  clock_.runFor(990);
  clock_.runFor(1020);
  ZorvatConnectionOptions off;
  off.debug_stats_interval = 0;
  client->ApplyConfig(off);
  EXPECT_FALSE(client->debug_stats_enabled());
  clock_.runFor(2000);
  client->ApplyConfig(on);
  client->CloseConnection(1, "done");
  clock_.runFor(1500);

  const std::string& text = log.text();
  // Two intervals ran while it was on; none off or closing.
  EXPECT_EQ(log.count("debug stats, peer bwe: "), 2) << text;
  EXPECT_EQ(log.count(", target: "), 2);
  // The trace lines of sent packets and congestion events, about two a
  // second each.
  EXPECT_GE(log.count("]: sent packet: pkt no: "), 3);
  EXPECT_GE(log.count("]: latest rtt: "), 2);
  // Every piece fits a log line whole: the last field of each text arrived.
  size_t at = 0;
  while ((at = text.find("accpeted input: ", at)) != std::string::npos) {
    ++at;
    const size_t line_end = text.find('\n', at);
    const std::string line = text.substr(at, line_end - at);
    EXPECT_NE(line.find(" kbps,"), std::string::npos) << line;
  }
}

TEST_F(ConnectionTest, DispatcherReportsItsErrorsEveryTenSeconds) {
  LogCapture log;
  Establish();
  // Three short datagrams and a data packet for nobody.
  for (int i = 0; i < 3; ++i) net_.inject(Datagram{kClient, kServer, {1}});
  net_.inject(Datagram{commons::makeSocketAddress("10.7.7.7", 700), kServer,
                       std::vector<uint8_t>(40, 0x01)});
  clock_.runFor(10);
  const TransportDispatcher& dispatcher = *server_->dispatcher;
  EXPECT_EQ(dispatcher.counters().errors[kFailToParseNetworkPacket], 3u);
  ASSERT_TRUE(clock_.runUntilCondition(
      [&] { return dispatcher.counters().errors[kFailToParseNetworkPacket] == 0; }, 10000));
  // A quiet period reports nothing; the datagram count starts again.
  clock_.runFor(10000);
  EXPECT_LT(dispatcher.counters().datagrams, 2000u);
  const std::string& text = log.text();
  EXPECT_EQ(log.count(" error stats: "), 1) << text;
  EXPECT_NE(text.find(" error stats: kFailToParseNetworkPacket: 3("), std::string::npos) << text;
}

// A handshake packet as the independent decoder prints it.
std::string HandshakeJson(const std::vector<uint8_t>& bytes) {
  HandshakePacket packet;
  if (!packet.Parse(RefBufferSlice(
          RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()))))) {
    return "{\"ok\":false}";
  }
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

TEST_F(ConnectionTest, IndependentDecoderReadsTheHandshakesOfACapture) {
  Establish();
  ASSERT_TRUE(client_->sendText("after the handshake"));
  clock_.runFor(100);
  // The capture of the whole exchange, as a dissector would get it.
  testing::ScopedTempDir folder("qovix_transport_capture");
  const std::string path = folder.file("handshake.pcap");
  testing::PcapWriter writer;
  ASSERT_TRUE(writer.open(path));
  const auto endpoint = [](const commons::SocketAddress& address) {
    return testing::PcapEndpoint{address == kClient ? 0x0A000001u : 0x0A000101u, address.port()};
  };
  for (const Datagram& d : net_.sent) {
    ASSERT_TRUE(writer.writeUdp(endpoint(d.from), endpoint(d.to), d.bytes.data(), d.bytes.size()));
  }
  ASSERT_TRUE(writer.close());
  std::vector<testing::PcapDatagram> captured;
  std::string error;
  ASSERT_TRUE(testing::readPcapUdp(path, &captured, &error)) << error;
  ASSERT_EQ(captured.size(), net_.sent.size());

  std::vector<std::string> argv{"python3", QOVIX_SOURCE_ROOT "/testing/transport/wire_decoder.py"};
  std::vector<std::string> ours;
  size_t data_packets = 0;
  for (const testing::PcapDatagram& d : captured) {
    ASSERT_FALSE(d.payload.empty());
    // Data packets are sealed; only handshakes can be read from outside.
    if ((d.payload[0] & 0x01) != 0) {
      ++data_packets;
      continue;
    }
    argv.push_back(HexEncodeBytes(d.payload.data(), d.payload.size()));
    ours.push_back(HandshakeJson(d.payload));
  }
  ASSERT_GE(ours.size(), 3u);  // hello, server hello, response
  EXPECT_GE(data_packets, 2u);
  testing::PeerProcess peer;
  ASSERT_TRUE(peer.start(argv));
  ASSERT_EQ(peer.wait(std::chrono::seconds(30)), 0) << peer.errorOutput();
  std::istringstream lines(peer.output());
  std::string line;
  for (size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << "no line for handshake " << i;
    EXPECT_NE(line, "{\"ok\":false}");
    EXPECT_EQ(ours[i], line);
  }
  EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
