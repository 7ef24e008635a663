#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/dangling_client_connection.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_handshake_message.h"
#include "testing/transport/dispatcher_network.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::Datagram;
using testing::DispatcherNetwork;
using testing::Endpoint;
using testing::VirtualClockServices;

const commons::SocketAddress kClient = commons::makeSocketAddress("10.0.0.1", 4000);
const commons::SocketAddress kServer = commons::makeSocketAddress("10.0.1.1", 5000);
const commons::SocketAddress kAttacker = commons::makeSocketAddress("10.9.9.9", 6000);

ZorvatConnectionOptions CryptoOptions(Tag aead = kTagAESG, Tag method = kTagP256) {
  ZorvatConnectionOptions options;
  ZorvatOptionGroup group;
  group.aead = aead;
  group.key_exchange = method;
  options.crypto = group;
  options.cc_type = kCubicBytes;
  return options;
}

ZorvatConnectParams Params(const std::string& login) {
  ZorvatConnectParams params;
  params.initial_data.assign(login.begin(), login.end());
  return params;
}

bool IsHandshake(const Datagram& d) { return !d.bytes.empty() && (d.bytes[0] & 1) == 0; }

class DispatcherTest : public ::testing::Test {
 protected:
  // Filters capture the test's locals; the endpoints' last CLOSE frames
  // must not reach them.
  void TearDown() override { net_.filter = nullptr; }

  void Build(const ZorvatConnectionOptions& client_options = CryptoOptions(),
             const HandshakeSecurity& client_security = HandshakeSecurity(),
             const HandshakeSecurity& server_security = HandshakeSecurity(),
             const DispatcherLimits& limits = DispatcherLimits()) {
    client_ = net_.addEndpoint(kClient, client_options, client_security);
    server_ = net_.addEndpoint(kServer, CryptoOptions(), server_security, limits);
  }
  bool Establish(const std::string& login = "login:alice") {
    if (!client_->dispatcher->Connect(kServer, Params(login))) return false;
    return clock_.runUntilCondition(
        [&] { return client_->connection() != nullptr && server_->connection() != nullptr; }, 5000);
  }
  // Text from each side reaches the other.
  void ExpectExchange(const std::string& tag) {
    ASSERT_TRUE(client_->sendText("up " + tag));
    ASSERT_TRUE(server_->sendText("down " + tag));
    clock_.runFor(200);
    ASSERT_FALSE(server_->visitor.received.empty());
    EXPECT_EQ(server_->visitor.received.back(), "up " + tag);
    ASSERT_FALSE(client_->visitor.received.empty());
    EXPECT_EQ(client_->visitor.received.back(), "down " + tag);
  }

  VirtualClockServices clock_{7};
  DispatcherNetwork net_{&clock_};
  Endpoint* client_ = nullptr;
  Endpoint* server_ = nullptr;
};

TEST_F(DispatcherTest, HandshakeCarriesSealedLoginAndDataFlowsBothWays) {
  for (Tag method : {kTagP256, kTagMECC}) {
    SCOPED_TRACE(method);
    net_.clear();
    Build(CryptoOptions(kTagAESG, method));
    ASSERT_TRUE(Establish("login:alice"));
    ASSERT_EQ(server_->peer_data.size(), 1u);
    EXPECT_EQ(server_->peer_data[0], "login:alice");
    // The login never crosses the wire in the clear.
    for (const Datagram& d : net_.sent) {
      const std::string wire(d.bytes.begin(), d.bytes.end());
      EXPECT_EQ(wire.find("login:alice"), std::string::npos);
    }
    EXPECT_EQ(client_->connection()->GetPerspective(), kPerspectiveClient);
    EXPECT_EQ(server_->connection()->GetPerspective(), kPerspectiveServer);
    ExpectExchange("one");
    ExpectExchange("two");
    clock_.runFor(500);
    // Everything sent was acknowledged.
    EXPECT_EQ(client_->connection()->sent_packets().bytes_in_flight(), 0u);
    EXPECT_EQ(server_->connection()->sent_packets().bytes_in_flight(), 0u);
    EXPECT_GT(client_->visitor.acked, 0);
    net_.sent.clear();
  }
}

TEST_F(DispatcherTest, CryptoPairsOutsideThePolicyAreRefused) {
  struct Case {
    Tag aead;
    Tag method;
    bool client_legacy;
    bool server_legacy;
    bool connect_accepted;
    bool established;
  };
  const Case cases[] = {
      {kTagAESG, kTagP256, false, false, true, true},
      {kTagTAES, kTagP256, false, false, false, false},
      {kTagAESG, kTagTIDH, false, false, false, false},
      // The client may allow legacy crypto; a default server still refuses.
      {kTagAESG, kTagTIDH, true, false, true, false},
      {kTagAESG, kTagTIDH, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aead) + "/" + std::to_string(c.method));
    net_.clear();
    HandshakeSecurity client_security;
    client_security.policy.allow_legacy = c.client_legacy;
    HandshakeSecurity server_security;
    server_security.policy.allow_legacy = c.server_legacy;
    Build(CryptoOptions(c.aead, c.method), client_security, server_security);
    ASSERT_EQ(client_->dispatcher->Connect(kServer, Params("x")), c.connect_accepted);
    clock_.runFor(1000);
    EXPECT_EQ(server_->connection() != nullptr, c.established);
    if (c.connect_accepted && !c.established) {
      ASSERT_FALSE(server_->failures.empty());
      EXPECT_EQ(server_->failures[0], kInvalidCryptoHandshake);
      ASSERT_FALSE(client_->failures.empty());
      EXPECT_EQ(client_->failures[0], kResetByPeer);
    }
  }
}

TEST_F(DispatcherTest, PlainHandshakesOnlyUnderTheTestOption) {
  ZorvatConnectionOptions plain;
  plain.cc_type = kCubicBytes;
  Build(plain);
  EXPECT_FALSE(client_->dispatcher->Connect(kServer, Params("x")));

  net_.clear();
  HandshakeSecurity allow;
  allow.allow_plain_handshake = true;
  Build(plain, allow, HandshakeSecurity());
  ASSERT_TRUE(client_->dispatcher->Connect(kServer, Params("x")));
  clock_.runFor(1000);
  EXPECT_EQ(server_->connection(), nullptr);
  ASSERT_FALSE(server_->failures.empty());
  EXPECT_EQ(server_->failures[0], kInvalidHandshake);

  net_.clear();
  Build(plain, allow, allow);
  ASSERT_TRUE(Establish("plain"));
  EXPECT_EQ(server_->peer_data[0], "plain");
}

TEST_F(DispatcherTest, LostServerHellosAreRecoveredByRetransmission) {
  Build();
  int dropped = 0;
  net_.filter = [&](Datagram& d) {
    if (d.from == kServer && IsHandshake(d) && dropped < 6) {
      ++dropped;
      return true;
    }
    return false;
  };
  ASSERT_TRUE(Establish());
  EXPECT_EQ(dropped, 6);
  net_.filter = nullptr;
  ExpectExchange("after loss");
}

TEST_F(DispatcherTest, RetransmissionBackOffIsCappedWithJitter) {
  struct Case {
    uint32_t attempt;
    uint32_t r;
    int64_t delay;
  };
  const Case cases[] = {
      {0, 0, 150},  {0, 99, 249},  {1, 0, 300},     {5, 0, 4800},
      {6, 0, 8000}, {40, 0, 8000}, {40, 499, 7501}, {6, 99, 7901},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DanglingClientConnection::RetransmitDelay(c.attempt, c.r), c.delay)
        << c.attempt << " " << c.r;
  }
}

TEST_F(DispatcherTest, SpoofedResetsEndNothing) {
  Build();
  // A bare RST during the handshake (it names no hello of ours) is ignored.
  ASSERT_TRUE(client_->dispatcher->Connect(kServer, Params("login")));
  HandshakePacket bare(PacketNumber(0), 0, PacketNumber(0));
  bare.set_flags(HandshakePacket::kFlagRst);
  RefBufferSlice bare_bytes;
  ASSERT_TRUE(bare.Serialize(bare_bytes));
  const std::vector<uint8_t> bare_wire(bare_bytes.data(), bare_bytes.data() + bare_bytes.length());
  net_.inject(Datagram{kServer, kClient, bare_wire});
  ASSERT_TRUE(clock_.runUntilCondition([&] { return server_->connection() != nullptr; }, 5000));
  EXPECT_TRUE(client_->failures.empty());
  TransportConnection* server_connection = server_->connection();
  // After establishment RSTs of any form, to either side, change nothing.
  HandshakePacket acked(PacketNumber(0), 0, PacketNumber(12345));
  acked.set_flags(HandshakePacket::kFlagRst | HandshakePacket::kFlagAck);
  RefBufferSlice acked_bytes;
  ASSERT_TRUE(acked.Serialize(acked_bytes));
  const std::vector<uint8_t> acked_wire(acked_bytes.data(),
                                        acked_bytes.data() + acked_bytes.length());
  for (const auto& wire : {bare_wire, acked_wire}) {
    net_.inject(Datagram{kClient, kServer, wire});
    net_.inject(Datagram{kServer, kClient, wire});
  }
  clock_.runFor(100);
  EXPECT_EQ(server_->dispatcher->established_count(), 1u);
  EXPECT_EQ(client_->dispatcher->established_count(), 1u);
  EXPECT_EQ(server_->dispatcher->FindConnection(ConnectionKey::FromSocketAddress(kClient)),
            server_connection);
  ExpectExchange("after rst");
}

TEST_F(DispatcherTest, SpoofedHelloDoesNotReplaceTheConnection) {
  Build();
  ASSERT_TRUE(Establish());
  TransportConnection* server_connection = server_->connection();
  // A forged hello from the client's address, with a crypto message of its own.
  HandshakeCryptoContext forged(nullptr, kTagAESG, kTagP256, CryptoPolicy());
  forged.NewNonce(clock_.NowMs());
  HandshakePacket hello(PacketNumber(777), 0, PacketNumber(0));
  hello.set_flags(HandshakePacket::kFlagSyn);
  ASSERT_TRUE(AddCryptoTag(&forged.message(), &hello));
  RefBufferSlice bytes;
  ASSERT_TRUE(hello.Serialize(bytes));
  net_.inject(Datagram{kClient, kServer,
                       std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length())});
  clock_.runFor(3000);
  // The forger never answers; its handshake times out and the connection stays.
  EXPECT_EQ(server_->dispatcher->FindConnection(ConnectionKey::FromSocketAddress(kClient)),
            server_connection);
  EXPECT_EQ(server_->connections.size(), 1u);
  EXPECT_EQ(server_->dispatcher->dangling_count(), 0u);
  ExpectExchange("after forged hello");
}

TEST_F(DispatcherTest, SpoofedSourceHellosAreCappedAndNotAmplified) {
  DispatcherLimits limits;
  limits.max_dangling_per_source = 4;
  Build(CryptoOptions(), HandshakeSecurity(), HandshakeSecurity(), limits);
  HandshakeCryptoContext forged(nullptr, kTagAESG, kTagP256, CryptoPolicy());
  forged.NewNonce(clock_.NowMs());
  size_t injected = 0;
  for (uint16_t port = 7000; port < 7010; ++port) {
    HandshakePacket hello(PacketNumber(1000u + port), 0, PacketNumber(0));
    hello.set_flags(HandshakePacket::kFlagSyn);
    ASSERT_TRUE(AddCryptoTag(&forged.message(), &hello));
    RefBufferSlice bytes;
    ASSERT_TRUE(hello.Serialize(bytes));
    injected = bytes.length();
    net_.inject(Datagram{commons::makeSocketAddress("10.9.9.9", port), kServer,
                         std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length())});
  }
  clock_.runFor(10);
  EXPECT_EQ(server_->dispatcher->dangling_count(), 4u);
  EXPECT_EQ(server_->dispatcher->counters().refused_hellos, 6u);
  for (uint16_t port = 7000; port < 7004; ++port) {
    const size_t sent = net_.bytesSentTo(commons::makeSocketAddress("10.9.9.9", port));
    EXPECT_GT(sent, 0u);
    EXPECT_LE(sent, 3 * injected);
  }
  // Handshakes that are never answered end with the time limit.
  clock_.runFor(2100);
  EXPECT_EQ(server_->dispatcher->dangling_count(), 0u);
  EXPECT_EQ(server_->dispatcher->counters().errors[kHandshakeTimedOut], 4u);
}

TEST_F(DispatcherTest, MigrationNeedsTheNewAddressToAnswer) {
  // Packets find their connection by its id, whatever their source.
  ZorvatConnectionOptions options = CryptoOptions();
  options.use_connection_id = true;
  Build(options);
  ASSERT_TRUE(Establish());
  TransportConnection* server_connection = server_->connection();
  const commons::SocketAddress rebound = commons::makeSocketAddress("10.0.0.1", 4100);
  // An on-path attacker re-sources genuine client packets: processed, but
  // the connection stays and little goes to the attacker.
  bool hijack = true;
  net_.filter = [&](Datagram& d) {
    if (hijack && d.from == kClient && !IsHandshake(d)) d.from = kAttacker;
    return false;
  };
  ASSERT_TRUE(client_->sendText("via attacker"));
  clock_.runFor(300);
  ASSERT_FALSE(server_->visitor.received.empty());
  EXPECT_EQ(server_->visitor.received.back(), "via attacker");
  EXPECT_EQ(server_connection->PeerAddress(), kClient);
  EXPECT_TRUE(server_->visitor.migrations.empty());
  size_t from_attacker = 0;
  for (const Datagram& d : net_.sent) {
    if (d.from == kAttacker) from_attacker += d.bytes.size();
  }
  EXPECT_LE(net_.bytesSentTo(kAttacker), 3 * from_attacker);
  EXPECT_GT(net_.bytesSentTo(kAttacker), 0u);

  // A real rebinding: the new address reaches the client, which answers the
  // probe, and the connection moves.
  net_.addAlias(rebound, client_);
  net_.filter = [&](Datagram& d) {
    if (d.from == kClient && !IsHandshake(d)) d.from = rebound;
    return false;
  };
  ASSERT_TRUE(client_->sendText("rebound"));
  clock_.runFor(300);
  ASSERT_TRUE(client_->sendText("rebound again"));
  clock_.runFor(300);
  EXPECT_EQ(server_connection->PeerAddress(), rebound);
  ASSERT_EQ(server_->visitor.migrations.size(), 1u);
  EXPECT_EQ(server_->visitor.migrations[0], rebound);
  ASSERT_TRUE(server_->sendText("to rebound"));
  clock_.runFor(100);
  EXPECT_EQ(client_->visitor.received.back(), "to rebound");
}

TEST_F(DispatcherTest, HostilePeerParametersAreClamped) {
  struct Case {
    ZorvatConnectionOptions peer;
    ZorvatConnectionOptions expected;
  };
  auto make = [](std::optional<int32_t> cc, std::optional<int32_t> flags,
                 std::optional<int64_t> ack, std::optional<int64_t> ping,
                 std::optional<int64_t> timeout) {
    ZorvatConnectionOptions o;
    o.cc_type = cc;
    o.cc_private_flag = flags;
    o.default_ack_delay = ack;
    o.ping_interval = ping;
    o.remote_timeout = timeout;
    return o;
  };
  const Case cases[] = {
      {make(1, 0, 10, 3000, 10000), make(1, 0, 10, 3000, 10000)},
      {make(8, -1, 100000, 0, 1), make(std::nullopt, 0, 100, 500, 1000)},
      {make(-3, 0x7FFF, -5, 99999999, INT64_MAX), make(std::nullopt, 0, 0, 30000, 60000)},
      {ZorvatConnectionOptions(), ZorvatConnectionOptions()},
  };
  for (const Case& c : cases) {
    const ZorvatConnectionOptions out = ClampPeerOptions(c.peer, {0, 1});
    EXPECT_EQ(out.cc_type, c.expected.cc_type);
    EXPECT_EQ(out.cc_private_flag, c.expected.cc_private_flag);
    EXPECT_EQ(out.default_ack_delay, c.expected.default_ack_delay);
    EXPECT_EQ(out.ping_interval, c.expected.ping_interval);
    EXPECT_EQ(out.remote_timeout, c.expected.remote_timeout);
  }
  // End to end: a client asking for a type the server does not enable keeps
  // the server's own choice; an enabled one is taken.
  for (int32_t asked : {8, 1}) {
    net_.clear();
    Build();
    ZorvatConnectParams params = Params("x");
    params.options.cc_type = asked;
    ASSERT_TRUE(client_->dispatcher->Connect(kServer, std::move(params)));
    ASSERT_TRUE(clock_.runUntilCondition([&] { return server_->connection() != nullptr; }, 3000));
    EXPECT_EQ(server_->connection()->send_algorithm()->GetCongestionControlType(),
              asked == 1 ? kRenoBytes : kCubicBytes);
  }
}

TEST_F(DispatcherTest, CloseReachesThePeerAndBothSidesRemoveTheirEntries) {
  Build();
  ASSERT_TRUE(Establish());
  client_->connection()->CloseConnection(7, "bye");
  // Our CLOSE acknowledged: the client's entry goes long before 2000 ms.
  clock_.runFor(200);
  EXPECT_TRUE(server_->visitor.closed);
  EXPECT_EQ(server_->visitor.close_code, 7);
  EXPECT_EQ(server_->visitor.close_detail, "bye");
  EXPECT_FALSE(client_->visitor.closed);
  EXPECT_EQ(client_->dispatcher->established_count(), 0u);
  // The server waits out its time wait.
  EXPECT_EQ(server_->dispatcher->established_count(), 1u);
  clock_.runFor(2000);
  EXPECT_EQ(server_->dispatcher->established_count(), 0u);
  EXPECT_FALSE(client_->sendText("late"));
}

TEST_F(DispatcherTest, SilentPeerTimesOutAndUnackedCloseEndsAfterTheWait) {
  Build();
  ASSERT_TRUE(Establish());
  net_.filter = [](Datagram&) { return true; };
  clock_.runFor(9000);
  EXPECT_FALSE(client_->visitor.closed);
  clock_.runFor(1100);
  EXPECT_TRUE(client_->visitor.closed);
  EXPECT_EQ(client_->visitor.close_code, TransportConnection::kCloseRemoteTimeout);
  EXPECT_EQ(client_->visitor.close_detail, "remote timeout");
  // The server's session closes its side; with nothing acknowledged the
  // last-ack wait ends it after 2000 ms.
  server_->connection()->CloseConnection(3, "gone");
  clock_.runFor(1900);
  EXPECT_EQ(server_->dispatcher->established_count(), 1u);
  clock_.runFor(200);
  EXPECT_EQ(server_->dispatcher->established_count(), 0u);
}

TEST_F(DispatcherTest, ReleaseOnAnOpenConnectionSendsCloseAndRemovesAtOnce) {
  Build();
  ASSERT_TRUE(Establish());
  TransportConnection* connection = client_->connections.back();
  client_->connections.pop_back();
  connection->Release();
  EXPECT_EQ(client_->dispatcher->established_count(), 0u);
  clock_.runFor(100);
  EXPECT_TRUE(server_->visitor.closed);
  EXPECT_EQ(server_->visitor.close_code, 0);
}

TEST_F(DispatcherTest, LossIsRepairedThroughTheVisitor) {
  Build();
  ASSERT_TRUE(Establish());
  int dropped = 0;
  net_.filter = [&](Datagram& d) {
    if (d.from == kClient && !IsHandshake(d) && dropped < 1) {
      ++dropped;
      return true;
    }
    return false;
  };
  ASSERT_TRUE(client_->sendText("first"));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client_->sendText("more " + std::to_string(i)));
    clock_.runFor(20);
  }
  clock_.runFor(1000);
  EXPECT_EQ(dropped, 1);
  // The lost frame is handed back to the session, which resends it.
  EXPECT_GE(client_->visitor.lost, 1);
  EXPECT_EQ(client_->connection()->sent_packets().bytes_in_flight(), 0u);
}

TEST_F(DispatcherTest, SimultaneousOpenEstablishesOneConnectionEachWay) {
  Build();
  // Both sides dial each other at once; their hellos cross.
  ASSERT_TRUE(client_->dispatcher->Connect(kServer, Params("from client")));
  ASSERT_TRUE(server_->dispatcher->Connect(kClient, Params("from server")));
  ASSERT_TRUE(clock_.runUntilCondition(
      [&] { return client_->connection() != nullptr && server_->connection() != nullptr; }, 5000));
  // One side took the server's part; each knows the other's.
  EXPECT_NE(client_->connection()->GetPerspective(), server_->connection()->GetPerspective());
  ExpectExchange("crossed");
}

TEST_F(DispatcherTest, SimultaneousOpenInTheClearEstablishesToo) {
  // The response that settles who serves carries its tag without a crypto
  // message beside it.
  ZorvatConnectionOptions plain;
  plain.cc_type = kCubicBytes;
  HandshakeSecurity clear;
  clear.allow_plain_handshake = true;
  client_ = net_.addEndpoint(kClient, plain, clear);
  server_ = net_.addEndpoint(kServer, plain, clear);
  ASSERT_TRUE(client_->dispatcher->Connect(kServer, Params("from client")));
  ASSERT_TRUE(server_->dispatcher->Connect(kClient, Params("from server")));
  ASSERT_TRUE(clock_.runUntilCondition(
      [&] { return client_->connection() != nullptr && server_->connection() != nullptr; }, 5000));
  EXPECT_NE(client_->connection()->GetPerspective(), server_->connection()->GetPerspective());
  // Each side's initial data reached the other.
  ASSERT_EQ(client_->peer_data.size(), 1u);
  ASSERT_EQ(server_->peer_data.size(), 1u);
  EXPECT_EQ(client_->peer_data[0], "from server");
  EXPECT_EQ(server_->peer_data[0], "from client");
}

TEST_F(DispatcherTest, RepeatedHandshakePacketsAfterEstablishmentAreAnswered) {
  Build();
  std::vector<Datagram> client_handshakes;
  net_.filter = [&](Datagram& d) {
    if (d.from == kClient && IsHandshake(d)) client_handshakes.push_back(d);
    return false;
  };
  ASSERT_TRUE(Establish());
  clock_.runFor(100);
  net_.filter = nullptr;
  ASSERT_GE(client_handshakes.size(), 2u);
  const size_t server_sent = net_.sent.size();
  // The hello and the response arriving again are ignored.
  for (const Datagram& d : client_handshakes) net_.inject(d);
  clock_.runFor(100);
  EXPECT_EQ(server_->connections.size(), 1u);
  EXPECT_EQ(server_->dispatcher->dangling_count(), 0u);
  // The response with "REXF" asks for our hello once more.
  HandshakePacket response;
  const Datagram& last = client_handshakes.back();
  ASSERT_TRUE(response.Parse(RefBufferSlice(
      RefBuffer::CreateCopy(last.bytes.data(), static_cast<uint32_t>(last.bytes.size())))));
  ASSERT_TRUE(response.AddTag(kHandshakeTagRexf, nullptr, 0));
  RefBufferSlice bytes;
  ASSERT_TRUE(response.Serialize(bytes));
  net_.sent.resize(server_sent);
  net_.inject(Datagram{kClient, kServer,
                       std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length())});
  clock_.runFor(30);
  size_t hellos = 0;
  for (size_t i = server_sent; i < net_.sent.size(); ++i) {
    if (net_.sent[i].from == kServer && IsHandshake(net_.sent[i])) ++hellos;
  }
  EXPECT_EQ(hellos, 1u);
  ExpectExchange("after repeats");
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
