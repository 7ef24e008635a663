// The server's proof in the handshake: certificate pieces, the client's
// checks of chain, host name and signature, and that nothing of the login
// leaves before they pass.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/cert_pieces.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_server_connection.h"
#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"
#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"
#include "qovix_universal_transport/zorvat/core/reed_solomon_shards.h"
#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"
#include "qovix_universal_transport/zorvat/core/security/transport_params.h"
#include "testing/openssl_cli/test_pki.h"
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
constexpr char kHost[] = "media.edge.test";
constexpr char kLogin[] = "login:proof-canary";

std::string Bytes(size_t n, char seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

TEST(CertPiecesTest, AnyHalfOfThePiecesRebuildsTheChain) {
  struct Case {
    size_t length;
    uint32_t count;
  };
  for (const Case c :
       {Case{1, 1}, Case{800, 1}, Case{801, 4}, Case{1600, 4}, Case{1601, 6}, Case{6400, 16}}) {
    SCOPED_TRACE(c.length);
    const std::string chain = Bytes(c.length, 3);
    const std::vector<std::string> pieces = MakeCertPieces(chain);
    ASSERT_EQ(pieces.size(), c.count);
    // Every window of N / 2 pieces (the last ones first: parity only).
    const uint32_t need = c.count < 2 ? 1 : c.count / 2;
    for (uint32_t first = 0; first + need <= c.count; ++first) {
      CertPieceCollector collector;
      const uint32_t base = 0xFFFFFE;  // the numbers wrap past 2^24
      for (uint32_t i = c.count - first - need; i < c.count - first; ++i) {
        EXPECT_EQ(
            collector.Add(CertPieceId(c.count, i, c.length), (base + i) & 0xFFFFFF, pieces[i]),
            CertPieceCollector::kAdded);
      }
      ASSERT_TRUE(collector.complete());
      EXPECT_EQ(collector.Rebuild(), chain);
    }
  }
  EXPECT_TRUE(MakeCertPieces("").empty());
  EXPECT_EQ(MakeCertPieces(Bytes(6401, 1)).size(), 18u);  // made, but no client takes it
}

TEST(CertPiecesTest, PiecesOfTheWrongShapeAreRefusedBeforeTheyAreKept) {
  const std::string chain = Bytes(1000, 9);  // 2 data + 2 parity pieces of 500 bytes
  const std::vector<std::string> pieces = MakeCertPieces(chain);
  ASSERT_EQ(pieces.size(), 4u);
  struct Case {
    const char* name;
    uint32_t count, index, length;
    uint32_t packet_number;
    std::string piece;
  };
  const Case cases[] = {
      {"no pieces", 0, 0, 1000, 100, pieces[0]},
      {"index not below the count", 4, 4, 1000, 104, pieces[0]},
      {"count above the cap", 18, 0, 8000, 100, std::string(445, 'x')},
      {"odd count", 3, 0, 1000, 100, pieces[0]},
      {"count that does not fit the length", 6, 0, 1000, 100, pieces[0]},
      {"single piece longer than 800", 1, 0, 900, 100, std::string(900, 'x')},
      {"single piece shorter than the length", 1, 0, 700, 100, std::string(699, 'x')},
      {"truncated piece", 4, 0, 1000, 100, pieces[0].substr(0, 499)},
      {"oversized piece", 4, 0, 1000, 100, pieces[0] + "x"},
      {"zero length", 1, 0, 0, 100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertPieceCollector collector;
    EXPECT_EQ(collector.Add(CertPieceId(c.count, c.index, c.length), c.packet_number, c.piece),
              CertPieceCollector::kRefused);
    EXPECT_EQ(collector.held(), 0u);
    EXPECT_FALSE(collector.complete());
    EXPECT_TRUE(collector.Rebuild().empty());
  }
  // Against a first piece: another count, another length, a number that
  // does not follow from the index; a repeat is not counted twice.
  CertPieceCollector collector;
  ASSERT_EQ(collector.Add(CertPieceId(4, 1, 1000), 201, pieces[1]), CertPieceCollector::kAdded);
  EXPECT_EQ(collector.Add(CertPieceId(6, 2, 1000), 202, pieces[2]), CertPieceCollector::kRefused);
  EXPECT_EQ(collector.Add(CertPieceId(4, 2, 999), 202, pieces[2]), CertPieceCollector::kRefused);
  EXPECT_EQ(collector.Add(CertPieceId(4, 2, 1000), 203, pieces[2]), CertPieceCollector::kRefused);
  EXPECT_EQ(collector.Add(CertPieceId(4, 1, 1000), 201, pieces[1]), CertPieceCollector::kDuplicate);
  EXPECT_FALSE(collector.complete());
  EXPECT_EQ(collector.Add(CertPieceId(4, 3, 1000), 203, pieces[3]), CertPieceCollector::kAdded);
  ASSERT_TRUE(collector.complete());
  EXPECT_EQ(collector.Rebuild(), chain);
}

enum Spoil : int { kAsIs = 0, kBadSignature = 1, kLeafOnly = 2 };

// Presents its one certificate whatever name the client asks for, as a
// server with another host's certificate would; may spoil the signature or
// leave the intermediate out.
class FixedProofSource final : public ProofSource {
 public:
  FixedProofSource(const ProofSourceConfig& config, std::string name, int spoil)
      : ProofSource(config), name_(std::move(name)), spoil_(spoil) {}
  void ComputeProof(std::string_view server_address, const std::string& /*hostname*/,
                    std::string_view server_config, std::string_view client_hello,
                    std::unique_ptr<ProofCallback> callback) override {
    ProofSource::ComputeProof(server_address, name_, server_config, client_hello,
                              std::make_unique<Spoiler>(std::move(callback), spoil_));
  }

 private:
  class Spoiler final : public ProofCallback {
   public:
    Spoiler(std::unique_ptr<ProofCallback> inner, int spoil)
        : inner_(std::move(inner)), spoil_(spoil) {}
    void Run(bool ok, const CertificateChain& chain, const std::string& proof) override {
      std::string out = proof;
      if (spoil_ == kBadSignature && !out.empty()) out[out.size() / 2] ^= 0x01;
      CertificateChain presented = chain;
      if (spoil_ == kLeafOnly && chain != nullptr && !chain->empty()) {
        presented = std::make_shared<const std::vector<std::string>>(1, chain->front());
      }
      inner_->Run(ok, presented, out);
    }

   private:
    std::unique_ptr<ProofCallback> inner_;
    int spoil_;
  };
  std::string name_;
  int spoil_;
};

ZorvatConnectionOptions CryptoOptions() {
  ZorvatConnectionOptions options;
  options.crypto = ZorvatOptionGroup();
  options.cc_type = kCubicBytes;
  return options;
}

ZorvatConnectParams Params(const std::string& server_name) {
  ZorvatConnectParams params;
  params.initial_data.assign(kLogin, kLogin + sizeof(kLogin) - 1);
  params.server_name = server_name;
  return params;
}

class HandshakeProofTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new testing::TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(pki_->ok()) << pki_->error(); }
  void TearDown() override { net_.filter = nullptr; }

  static CertVerifierOptions TestRootOnly() {
    CertVerifierOptions options;
    options.extra_trust_anchors_pem.push_back(pki_->root.pem);
    options.use_default_store = false;
    return options;
  }
  // A source presenting `chain_pem` (leaf first) as `name`. Its own load
  // check trusts both test roots, so the rogue chain loads too.
  static std::shared_ptr<ProofSource> Source(const std::string& chain_pem, const std::string& name,
                                             int spoil = kAsIs) {
    ProofSourceConfig config;
    config.verifier.extra_trust_anchors_pem = {pki_->root.pem, pki_->rogue_root.pem};
    config.verifier.use_default_store = false;
    auto source = std::make_shared<FixedProofSource>(config, name, spoil);
    if (!source->LoadCertificatePem(chain_pem, pki_->leaf_key_pem, "chain", "key")) return nullptr;
    return source;
  }
  static std::string GoodChain() { return pki_->leaf.pem + pki_->intermediate.pem; }

  void Build(std::shared_ptr<ProofSource> source) {
    HandshakeSecurity client;
    client.proof_trust = TestRootOnly();
    HandshakeSecurity server;
    server.proof_source = std::move(source);
    client_ = net_.addEndpoint(kClient, CryptoOptions(), client);
    server_ = net_.addEndpoint(kServer, CryptoOptions(), server);
  }
  bool Connect(const std::string& name = kHost) {
    if (!client_->dispatcher->Connect(kServer, Params(name))) return false;
    clock_.runUntilCondition(
        [&] { return client_->connection() != nullptr || !client_->failures.empty(); }, 3000);
    clock_.runFor(100);
    return client_->connection() != nullptr && server_->connection() != nullptr;
  }
  bool LoginLeftTheClient() const {
    for (const Datagram& d : net_.sent) {
      if (d.from != kClient) continue;
      HandshakePacket packet;
      RefBufferSlice slice(
          RefBuffer::CreateCopy(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())));
      // Any handshake packet with block B, or any data packet, carries it.
      if ((d.bytes[0] & 1) != 0) return true;
      if (packet.Parse(slice) && !packet.block_b().empty()) return true;
    }
    return false;
  }

  inline static testing::TestPki* pki_ = nullptr;
  VirtualClockServices clock_{11};
  DispatcherNetwork net_{&clock_};
  Endpoint* client_ = nullptr;
  Endpoint* server_ = nullptr;
};

TEST_F(HandshakeProofTest, ProvenServerGetsTheLoginAndDataFlows) {
  Build(Source(GoodChain(), kHost));
  ASSERT_TRUE(Connect());
  ASSERT_EQ(server_->peer_data.size(), 1u);
  EXPECT_EQ(server_->peer_data[0], kLogin);
  // The hello asked for the proof of our name and was filled up, so that
  // the server could answer with its pieces.
  ASSERT_FALSE(net_.sent.empty());
  const Datagram& hello = net_.sent.front();
  EXPECT_GE(hello.bytes.size(), 1200u);
  const std::string wire(hello.bytes.begin(), hello.bytes.end());
  EXPECT_NE(wire.find(kHost), std::string::npos);
  ASSERT_TRUE(client_->sendText("up"));
  ASSERT_TRUE(server_->sendText("down"));
  clock_.runFor(300);
  ASSERT_FALSE(server_->visitor.received.empty());
  EXPECT_EQ(server_->visitor.received.back(), "up");
  ASSERT_FALSE(client_->visitor.received.empty());
  EXPECT_EQ(client_->visitor.received.back(), "down");
}

TEST_F(HandshakeProofTest, LostPiecesAreMadeUpByParityOrByTheNextRound) {
  struct Case {
    const char* name;
    std::function<bool(const HandshakePacket& piece, int64_t now)> drop;
  };
  const Case cases[] = {
      {"the first piece never arrives",
       [](const HandshakePacket& piece, int64_t) {
         uint32_t id = 0;
         return piece.GetUint32(kHandshakeTagPeid, &id) && ((id >> 8) & 0xFF) == 0;
       }},
      {"the whole first round is lost",
       [](const HandshakePacket&, int64_t now) { return now < 60; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.clear();
    net_.sent.clear();
    Build(Source(GoodChain(), kHost));
    uint32_t count = 0;
    const int64_t start = clock_.NowMs();
    net_.filter = [&](Datagram& d) {
      if (d.from != kServer || (d.bytes[0] & 1) != 0) return false;
      HandshakePacket packet;
      if (!packet.Parse(RefBufferSlice(
              RefBuffer::CreateCopy(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())))) ||
          !packet.GetTag(kHandshakeTagCert, nullptr)) {
        return false;
      }
      uint32_t id = 0;
      packet.GetUint32(kHandshakeTagPeid, &id);
      count = id & 0xFF;
      return c.drop(packet, clock_.NowMs() - start);
    };
    ASSERT_TRUE(Connect());
    EXPECT_GE(count, 4u);  // the chain takes several pieces, so parity is there
    ASSERT_EQ(server_->peer_data.size(), 1u);
    EXPECT_EQ(server_->peer_data[0], kLogin);
    net_.filter = nullptr;
  }
}

TEST_F(HandshakeProofTest, ServersThatCannotProveTheNameAreRefusedBeforeTheLoginLeaves) {
  struct Case {
    const char* name;
    std::string chain;
    std::string presented_as;
    int spoil;
    uint16_t client_failure;
  };
  const Case cases[] = {
      {"certificate of another host", pki_->wrong_host.pem + pki_->intermediate.pem, "other.test",
       kAsIs, kInvalidProofDemand},
      {"unknown root", pki_->rogue_leaf.pem + pki_->rogue_root.pem, kHost, kAsIs,
       kInvalidProofDemand},
      {"bad signature", GoodChain(), kHost, kBadSignature, kInvalidProofDemand},
      {"chain without its intermediate", GoodChain(), kHost, kLeafOnly, kInvalidProofDemand},
      {"no proof source: the server refuses", "", "", kAsIs, kResetByPeer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.clear();
    net_.sent.clear();
    std::shared_ptr<ProofSource> source;
    if (!c.chain.empty()) {
      source = Source(c.chain, c.presented_as, c.spoil);
      ASSERT_NE(source, nullptr);
    }
    Build(source);
    EXPECT_FALSE(Connect());
    ASSERT_FALSE(client_->failures.empty());
    EXPECT_EQ(client_->failures[0], c.client_failure);
    EXPECT_TRUE(server_->peer_data.empty());
    EXPECT_FALSE(LoginLeftTheClient());
  }
}

TEST_F(HandshakeProofTest, TamperedPiecesFailTheHandshakeCleanly) {
  // Rewrites "PEID" of every server hello on the way.
  struct Case {
    const char* name;
    uint32_t piece_id;  // 0: cut the piece instead
  };
  const Case cases[] = {
      {"count above the cap", CertPieceId(200, 0, 1000)},
      {"index beyond the count", CertPieceId(2, 5, 1000)},
      {"length that does not match the piece", CertPieceId(1, 0, 17)},
      {"piece cut short", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net_.clear();
    net_.sent.clear();
    Build(Source(GoodChain(), kHost));
    net_.filter = [&c](Datagram& d) {
      if (d.from != kServer || (d.bytes[0] & 1) != 0) return false;
      HandshakePacket packet;
      if (!packet.Parse(RefBufferSlice(
              RefBuffer::CreateCopy(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()))))) {
        return false;
      }
      std::string_view piece;
      if (!packet.GetTag(kHandshakeTagCert, &piece)) return false;
      if (c.piece_id != 0) {
        packet.AddUint32Tag(kHandshakeTagPeid, c.piece_id);
      } else {
        const std::string shorter(piece.substr(0, piece.size() - 1));
        packet.AddTag(kHandshakeTagCert, shorter.data(), shorter.size());
      }
      RefBufferSlice out;
      if (!packet.Serialize(out)) return true;
      d.bytes.assign(out.data(), out.data() + out.length());
      return false;
    };
    EXPECT_FALSE(Connect());
    ASSERT_FALSE(client_->failures.empty());
    EXPECT_EQ(client_->failures[0], kInvalidProofDemand);
    EXPECT_TRUE(server_->peer_data.empty());
    EXPECT_FALSE(LoginLeftTheClient());
  }
}

TEST_F(HandshakeProofTest, ANameWithoutCryptoIsRefusedAtConnect) {
  HandshakeSecurity plain;
  plain.allow_plain_handshake = true;
  plain.proof_trust = TestRootOnly();
  ZorvatConnectionOptions options;
  options.cc_type = kCubicBytes;
  Endpoint* client = net_.addEndpoint(kClient, options, plain);
  EXPECT_FALSE(client->dispatcher->Connect(kServer, Params(kHost)));
  EXPECT_TRUE(net_.sent.empty());
}

// The server side alone: a proof source, and an owner that hands out a
// chain of a chosen number of pieces and records the outcome.
class PieceOwner final : public DanglingConnectionOwner, public DatagramWriter {
 public:
  explicit PieceOwner(uint32_t count) : count_(count) {}
  void OnHandshakeError(DanglingConnection*, const commons::SocketAddress&,
                        uint16_t kind) override {
    errors.push_back(kind);
  }
  void OnHandshakeComplete(DanglingConnection*, DatagramWriter*, const commons::SocketAddress&,
                           const commons::SocketAddress&, CompletedHandshake&&) override {
    ++completed;
  }
  void RestartAsNewClientHello(DanglingConnection*, DatagramWriter*, const commons::SocketAddress&,
                               const commons::SocketAddress&, const HandshakePacket&) override {}
  bool GetCompressedCertChain(const CertificateChain&, std::vector<std::string>* pieces,
                              uint32_t* length) override {
    *length = count_ == 1 ? 600 : (count_ / 2) * 600;
    pieces->assign(count_, std::string(600, 'p'));
    return true;
  }
  bool WriteDatagram(const commons::SocketAddress&, const commons::SocketAddress&,
                     BufferSliceList&& datagram) override {
    const std::vector<uint8_t> bytes = datagram.Flatten();
    HandshakePacket packet;
    if (packet.Parse(RefBufferSlice(
            RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()))))) {
      written.push_back(packet);
    }
    return true;
  }
  std::vector<HandshakePacket> written;
  std::vector<uint16_t> errors;
  int completed = 0;

 private:
  uint32_t count_;
};

TEST_F(HandshakeProofTest, ServerSendsAsManyPiecesAsItsCopiesAskAndTakesAnAckOfAny) {
  struct Case {
    uint32_t pieces;
    uint32_t copies;
    uint32_t sent;
  };
  const Case cases[] = {{4, 1, 2}, {4, 2, 3}, {4, 3, 4}, {6, 1, 3},
                        {6, 2, 4}, {6, 3, 6}, {1, 3, 3}, {1, 1, 1}};
  std::shared_ptr<ProofSource> source = Source(GoodChain(), kHost);
  ASSERT_NE(source, nullptr);
  HandshakeSecurity security;
  security.proof_source = source;
  for (const Case& c : cases) {
    // Acks from one before the first number to one after the last.
    const int numbers = c.pieces == 1 ? 1 : static_cast<int>(c.sent);
    for (int offset = -1; offset <= numbers; ++offset) {
      SCOPED_TRACE(std::to_string(c.pieces) + " pieces, " + std::to_string(c.copies) +
                   " copies, ack offset " + std::to_string(offset));
      PieceOwner owner(c.pieces);
      HandshakeCryptoContext client(nullptr, kTagAESG, kTagP256, CryptoPolicy());
      client.NewNonce(clock_.NowMs());
      HandshakePacket hello(PacketNumber(0x123456), 0, PacketNumber(0));
      hello.set_flags(HandshakePacket::kFlagSyn);
      AddCryptoTag(&client.message(), &hello);
      hello.AddTag(kHandshakeTagPdmd, nullptr, 0);
      hello.AddTag(kHandshakeTagSni, kHost, sizeof(kHost) - 1);
      ZorvatConnectionOptions params;
      params.handshake_copies = c.copies;
      std::vector<uint8_t> block_a;
      ASSERT_TRUE(TransportParams::Serialize(params, &block_a));
      hello.SetBlockA(std::move(block_a));
      auto* server = new DanglingServerConnection(&clock_, &owner, kClient, security);
      // The client's copies of a hello filled up to 1200 bytes: the first
      // is answered within its budget, the others let the rest go.
      ASSERT_TRUE(server->ProcessHandshakePacket(&owner, kServer, kClient, hello, 1200));
      EXPECT_LE(owner.written.size(), c.sent);
      for (uint32_t i = 1; i < c.copies; ++i) {
        ASSERT_TRUE(server->ProcessHandshakePacket(&owner, kServer, kClient, hello, 1200));
      }
      ASSERT_EQ(owner.written.size(), c.sent);
      const PacketNumber first = owner.written[0].packet_number();
      for (uint32_t i = 0; i < c.sent; ++i) {
        uint32_t id = 0;
        ASSERT_TRUE(owner.written[i].GetUint32(kHandshakeTagPeid, &id));
        const uint32_t index = c.pieces == 1 ? 0 : i;
        EXPECT_EQ(id & 0xFF, c.pieces);
        EXPECT_EQ((id >> 8) & 0xFF, index);
        EXPECT_EQ(owner.written[i].packet_number(), first + static_cast<int>(index));
        EXPECT_TRUE(owner.written[i].GetTag(kHandshakeTagProf, nullptr));
      }
      HandshakePacket response(hello.packet_number(), 0, first + offset);
      response.set_flags(HandshakePacket::kFlagAck);
      const bool accepted = offset >= 0 && offset < numbers;
      server->ProcessHandshakePacket(&owner, kServer, kClient, response, 40);
      EXPECT_EQ(owner.completed, accepted ? 1 : 0);
      EXPECT_EQ(owner.errors.empty(), accepted);
      DestroyOrDefer(server);
    }
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
