#include "qovix_universal_transport/zorvat/core/connection/dangling_server_connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection/cert_pieces.h"
#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"
#include "qovix_universal_transport/zorvat/core/security/transport_params.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

namespace {

std::string PeerPrefix(const commons::SocketAddress& peer) {
  return "[remote:" + commons::formatSocketAddress(peer) + "] ";
}

bool HasFlag(const HandshakePacket& packet, uint16_t flag) { return (packet.flags() & flag) != 0; }

uint32_t RandomNumber(TransportServices* services) {
  uint8_t bytes[4] = {};
  RandomGenerator* random = services->GetRandomGenerator();
  if (random == nullptr) random = DefaultRandomGenerator();
  random->RandBytes(bytes, sizeof(bytes));
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

bool WriteHandshakePacket(DatagramWriter* writer, const commons::SocketAddress& self,
                          const commons::SocketAddress& peer, HandshakePacket* packet) {
  RefBufferSlice bytes;
  if (writer == nullptr || !packet->Serialize(bytes)) return false;
  return writer->WriteDatagram(self, peer, BufferSliceList(bytes));
}

bool DanglingConnectionOwner::GetCompressedCertChain(const CertificateChain& chain,
                                                     std::vector<std::string>* pieces,
                                                     uint32_t* length) {
  if (chain == nullptr || chain->empty()) return false;
  const std::string compressed = CertCompressor::CompressChain(*chain, "", "", nullptr);
  *pieces = MakeCertPieces(compressed);
  *length = static_cast<uint32_t>(compressed.size());
  return !pieces->empty();
}

DanglingServerConnection::DanglingServerConnection(
    TransportServices* services, DanglingConnectionOwner* owner, const commons::SocketAddress& peer,
    const HandshakeSecurity& security, CryptoWorkerPool* pool, const ServerConfigCache* configs)
    : services_(services),
      owner_(owner),
      peer_(peer),
      security_(security),
      crypto_pool_(pool != nullptr && configs != nullptr ? pool : nullptr),
      server_configs_(crypto_pool_ != nullptr ? configs : nullptr),
      anchor_(std::make_shared<DanglingServerConnection*>(this)) {
  time_limit_ = services_->CreateAlarm([this] { OnTimeLimit(); });
  time_limit_->Update(TimeDelta::FromMilliseconds(services_->NowMs() + kHandshakeTimeLimitMs),
                      TimeDelta::FromMilliseconds(1));
}

DanglingServerConnection::~DanglingServerConnection() {
  ZORVAT_LOG(kTransportLogInfo) << "destroy dangling server connection "
                                << static_cast<const void*>(this);
}

void DanglingServerConnection::OnTimeLimit() {
  CallbackScope scope(this);
  owner_->OnHandshakeError(this, peer_, kHandshakeTimedOut);
}

void DanglingServerConnection::SendReset(DatagramWriter* writer, const commons::SocketAddress& self,
                                         const HandshakePacket* answered, uint16_t kind) {
  HandshakePacket reset(PacketNumber(0), answered != nullptr ? answered->initiator_value() : 0,
                        answered != nullptr ? answered->packet_number() : PacketNumber(0));
  reset.set_flags(static_cast<uint16_t>(HandshakePacket::kFlagRst |
                                        (answered != nullptr ? HandshakePacket::kFlagAck : 0)));
  if (client_hello_.has_connection_id()) reset.set_connection_id(client_hello_.connection_id());
  // An RST is small (at most 20 bytes), below any hello that caused it.
  WriteHandshakePacket(writer, self, peer_, &reset);
  owner_->OnHandshakeError(this, peer_, kind);
}

bool DanglingServerConnection::WriteCapped(DatagramWriter* writer,
                                           const commons::SocketAddress& self,
                                           HandshakePacket* packet) {
  const size_t size = packet->SerializedSize();
  if (sent_bytes_ + size > received_bytes_ * kAmplificationFactor) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << PeerPrefix(peer_) << "server hello held back: " << sent_bytes_ << " bytes sent for "
        << received_bytes_ << " received from an unproven address";
    return false;
  }
  sent_bytes_ += size;
  return WriteHandshakePacket(writer, self, peer_, packet);
}

bool DanglingServerConnection::ProcessHandshakePacket(DatagramWriter* writer,
                                                      const commons::SocketAddress& self,
                                                      const commons::SocketAddress& peer,
                                                      const HandshakePacket& packet,
                                                      size_t datagram_length) {
  CallbackScope scope(this);
  if (peer != peer_) return false;
  received_bytes_ += datagram_length;
  if (HasFlag(packet, HandshakePacket::kFlagRst)) {
    if (!replied_ || !HasFlag(packet, HandshakePacket::kFlagAck) ||
        packet.ack_number() != server_hello_.packet_number().value()) {
      ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
          << PeerPrefix(peer_) << "Recieve invalid RST: " << packet.DebugString() << ", ignore";
      return false;
    }
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                  << "Recieve valid RST: " << packet.DebugString()
                                  << ", current server hello no: "
                                  << server_hello_.packet_number().value() << ", reset connection";
    owner_->OnHandshakeError(this, peer_, kResetByPeer);
    return false;
  }
  const bool syn = HasFlag(packet, HandshakePacket::kFlagSyn);
  const bool ack = HasFlag(packet, HandshakePacket::kFlagAck);
  if (syn && !ack) {
    if (!has_client_hello_) return HandleClientHello(writer, self, packet);
    if (packet == client_hello_) {
      // A copy of the hello: its bytes widen the budget; an answer lost on
      // the way goes out again within it.
      if (replied_ && server_hello_pieces_.empty()) WriteCapped(writer, self, &server_hello_);
      if (!server_hello_pieces_.empty()) {
        // The client writes each hello `copies` times: a further round of
        // copies is a resend, so our pieces went missing.
        ++duplicate_hellos_;
        if (pieces_sent_ == server_hello_pieces_.size() && duplicate_hellos_ % copies_ == 0) {
          pieces_sent_ = 0;
        }
        SendPieces(writer, self);
      }
      return true;
    }
    if (packet.packet_number() != client_hello_.packet_number()) {
      owner_->RestartAsNewClientHello(this, writer, self, peer_, packet);
      return false;
    }
    SendReset(writer, self, &packet, kInvalidHandshake);
    return false;
  }
  if (ack && !syn && replied_) return HandleResponse(writer, self, packet);
  ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                << "invalid initial pkt: " << packet.DebugString() << ", send rst";
  SendReset(writer, self, &packet, kInvalidHandshake);
  return false;
}

// The pool's answer, for the handshake that asked if it is still there and
// still serving the same hello.
class DanglingServerConnection::SharedKeyJob final : public SharedKeyCallback {
 public:
  SharedKeyJob(const std::shared_ptr<DanglingServerConnection*>& anchor,
               const HandshakePacket& hello)
      : anchor_(anchor), packet_number_(hello.packet_number()) {}
  void Run(bool ok, const std::string& shared_key) override {
    const std::shared_ptr<DanglingServerConnection*> strong = anchor_.lock();
    if (strong == nullptr) {
      ZORVAT_LOG(kTransportLogInfo)
          << "the shared key is calculated but now that connection does not exist, drop it";
      return;
    }
    DanglingServerConnection* connection = *strong;
    if (connection->client_hello_.packet_number() != packet_number_) {
      ZORVAT_LOG(kTransportLogInfo)
          << "the shared key is calculated but the connection from "
          << commons::formatSocketAddress(connection->peer_) << " is not the original one, drop it";
      return;
    }
    connection->OnSharedKey(ok, shared_key);
  }

 private:
  std::weak_ptr<DanglingServerConnection*> anchor_;
  PacketNumber packet_number_;
};

bool DanglingServerConnection::HandleClientHello(DatagramWriter* writer,
                                                 const commons::SocketAddress& self,
                                                 const HandshakePacket& packet) {
  client_hello_ = packet;
  has_client_hello_ = true;
  const bool proof_demanded = packet.GetTag(kHandshakeTagPdmd, nullptr);
  if (proof_demanded && security_.proof_source == nullptr) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                  << "not found proof source for client proof demand";
    SendReset(writer, self, &packet, kInvalidProofDemand);
    return true;
  }
  // The client's transport parameters; the dispatcher clamps them.
  if (!TransportParams::Parse(&peer_parameters_, packet.block_a())) {
    peer_parameters_ = ZorvatConnectionOptions();
  }
  if (peer_parameters_.handshake_copies.has_value()) {
    copies_ = std::max<uint32_t>(1, std::min<uint32_t>(*peer_parameters_.handshake_copies, 3));
  }
  CryptoHandshakeMessage message;
  const bool has_crypto = ReadCryptoTag(packet, &message);
  if (!has_crypto) {
    if (packet.GetTag(kHandshakeTagCpto, nullptr) || !security_.allow_plain_handshake) {
      ZORVAT_LOG(kTransportLogInfo)
          << PeerPrefix(peer_) << "crypto required, refusing " << packet.DebugString();
      SendReset(writer, self, &packet, kInvalidHandshake);
      return true;
    }
  } else {
    uint32_t aead = 0;
    uint32_t method = 0;
    std::string_view client_public;
    if (!message.GetUint32(kTagAEAD, &aead) || !message.GetUint32(kTagKEXS, &method) ||
        !message.GetStringPiece(kTagPUBS, &client_public) ||
        !IsAcceptedCryptoPair(aead, method, security_.policy)) {
      ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "crypto pair refused, aead: " << aead
                                    << ", key exchange: " << method;
      SendReset(writer, self, &packet, kInvalidCryptoHandshake);
      return true;
    }
    if (crypto_pool_ != nullptr) {
      // The server's config for the client's choice: the pool's public
      // value, shared by every handshake until the keys are renewed.
      const CryptoHandshakeMessage* config = server_configs_->Find(method, aead);
      if (config == nullptr) {
        ZORVAT_LOG(kTransportLogInfo)
            << PeerPrefix(peer_) << "not enough info in client hello: " << packet.DebugString();
        SendReset(writer, self, &packet, kInvalidCryptoHandshake);
        return true;
      }
      crypto_ = std::make_unique<HandshakeCryptoContext>(services_->GetRandomGenerator(), *config,
                                                         security_.policy);
      crypto_->NewNonce(services_->NowMs());
      shared_key_pending_ = true;
      reply_writer_ = writer;
      reply_self_ = self;
      // Inline, the answer (and the reply) comes before this returns.
      crypto_pool_->PostSharedKeyJob(method, std::string(client_public),
                                     std::make_unique<SharedKeyJob>(anchor_, packet));
      return true;
    }
    crypto_ = std::make_unique<HandshakeCryptoContext>(services_->GetRandomGenerator(), aead,
                                                       method, security_.policy);
    crypto_->NewNonce(services_->NowMs());
    std::string shared_key;
    if (crypto_->key_exchange() == nullptr ||
        !crypto_->key_exchange()->ComputeSharedKey(client_public, &shared_key)) {
      SendReset(writer, self, &packet, kInvalidCryptoComputeSharedKey);
      return true;
    }
    if (!DeriveCrypters(writer, self, shared_key)) return true;
  }
  Reply(writer, self);
  return true;
}

bool DanglingServerConnection::DeriveCrypters(DatagramWriter* writer,
                                              const commons::SocketAddress& self,
                                              std::string_view shared_key) {
  if (NegotiateClientHello(shared_key, client_hello_, crypto_->message(), security_.policy,
                           &crypters_)) {
    return true;
  }
  ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "derive crypto key fail, response reset";
  SendReset(writer, self, &client_hello_, kInvalidCryptoHandshake);
  return false;
}

void DanglingServerConnection::OnSharedKey(bool ok, const std::string& shared_key) {
  CallbackScope scope(this);
  if (!shared_key_pending_) return;
  shared_key_pending_ = false;
  if (!ok) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "fail to calculate the shared key";
    SendReset(reply_writer_, reply_self_, &client_hello_, kInvalidCryptoComputeSharedKey);
    return;
  }
  ZORVAT_LOG(kTransportLogDebug) << PeerPrefix(peer_)
                                 << "the shared key is calculated. got all data needed for "
                                    "server hello: 1";
  if (!DeriveCrypters(reply_writer_, reply_self_, shared_key)) return;
  if (!replied_) Reply(reply_writer_, reply_self_);
}

void DanglingServerConnection::Reply(DatagramWriter* writer, const commons::SocketAddress& self) {
  const HandshakePacket& packet = client_hello_;
  const bool proof_demanded = packet.GetTag(kHandshakeTagPdmd, nullptr);
  server_hello_ = HandshakePacket(PacketNumber(RandomNumber(services_) & PacketNumber::kMask),
                                  packet.initiator_value(), packet.packet_number());
  if (packet.has_connection_id()) server_hello_.set_connection_id(packet.connection_id());
  server_hello_.set_flags(HandshakePacket::kFlagSyn | HandshakePacket::kFlagAck);
  if (crypto_ != nullptr) AddCryptoTag(&crypto_->message(), &server_hello_);
  if (proof_demanded) {
    const HandshakePacket hello = server_hello_;
    if (!BuildProofHellos(writer, self, hello, packet)) return;
    replied_ = true;
    reply_time_ = services_->NowMs();
    SendPieces(writer, self);
    return;
  }
  replied_ = true;
  reply_time_ = services_->NowMs();
  for (uint32_t i = 0; i < copies_; ++i) {
    if (!WriteCapped(writer, self, &server_hello_)) break;
  }
}

namespace {

// Receives the proof source's answer, which comes before ComputeProof
// returns.
class StoreProof final : public ProofCallback {
 public:
  StoreProof(bool* ok, CertificateChain* chain, std::string* proof)
      : ok_(ok), chain_(chain), proof_(proof) {}
  void Run(bool ok, const CertificateChain& chain, const std::string& proof) override {
    *ok_ = ok && chain != nullptr && !chain->empty() && !proof.empty();
    *chain_ = chain;
    *proof_ = proof;
  }

 private:
  bool* ok_;
  CertificateChain* chain_;
  std::string* proof_;
};

}  // namespace

void DanglingServerConnection::SendPieces(DatagramWriter* writer,
                                          const commons::SocketAddress& self) {
  while (pieces_sent_ < server_hello_pieces_.size() &&
         WriteCapped(writer, self, &server_hello_pieces_[pieces_sent_])) {
    ++pieces_sent_;
  }
}

bool DanglingServerConnection::BuildProofHellos(DatagramWriter* writer,
                                                const commons::SocketAddress& self,
                                                const HandshakePacket& hello,
                                                const HandshakePacket& client_hello) {
  std::string_view host;
  if (!client_hello.GetTag(kHandshakeTagSni, &host) || host.empty()) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "fail to get hostname from client hello: "
                                  << client_hello.DebugString();
    SendReset(writer, self, &client_hello, kInvalidProofDemand);
    return false;
  }
  // What the client will check: its hello as it sent it, and our crypto
  // message as the hello carries it.
  HandshakePacket client_copy = client_hello;
  RefBufferSlice client_bytes;
  std::string_view server_config;
  hello.GetTag(kHandshakeTagCpto, &server_config);
  bool ok = client_copy.Serialize(client_bytes);
  CertificateChain chain;
  std::string proof;
  if (ok) {
    security_.proof_source->ComputeProof(
        commons::formatSocketAddress(self), std::string(host), server_config,
        std::string_view(reinterpret_cast<const char*>(client_bytes.data()), client_bytes.length()),
        std::make_unique<StoreProof>(&ok, &chain, &proof));
  }
  std::vector<std::string> pieces;
  uint32_t length = 0;
  if (!ok || !owner_->GetCompressedCertChain(chain, &pieces, &length) || pieces.empty() ||
      pieces.size() > 0xFF) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "fail to get proof";
    SendReset(writer, self, &client_hello, kInvalidProofDemand);
    return false;
  }
  const auto count = static_cast<uint32_t>(pieces.size());
  // Up to half the pieces rebuild the chain; more copies send more of the
  // parity for a lossy path.
  uint32_t send = 1;
  if (count >= 2) send = std::min(count, count / 2 + (count / 2) * (copies_ - 1) / 2);
  // The response may acknowledge any of the numbers sent, and no other.
  piece_count_ = send;
  server_hello_pieces_.clear();
  pieces_sent_ = 0;
  for (uint32_t i = 0; i < send; ++i) {
    HandshakePacket piece = hello;
    piece.set_packet_number(hello.packet_number() + static_cast<int>(i));
    piece.AddTag(kHandshakeTagProf, proof.data(), proof.size());
    piece.AddUint32Tag(kHandshakeTagPeid, CertPieceId(count, i, length));
    piece.AddTag(kHandshakeTagCert, pieces[i].data(), pieces[i].size());
    server_hello_pieces_.push_back(std::move(piece));
  }
  // A single piece goes out `copies` times like a plain server hello.
  for (uint32_t i = 1; count < 2 && i < copies_; ++i) {
    server_hello_pieces_.push_back(server_hello_pieces_.front());
  }
  server_hello_ = server_hello_pieces_.back();
  return true;
}

bool DanglingServerConnection::HandleResponse(DatagramWriter* writer,
                                              const commons::SocketAddress& self,
                                              const HandshakePacket& packet) {
  if (packet.packet_number() != client_hello_.packet_number()) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "client response " << packet.DebugString()
                                  << " pkt no not same with client hello "
                                  << client_hello_.DebugString() << " response rst";
    SendReset(writer, self, &packet, kInvalidHandshake);
    return false;
  }
  // Any piece of a proof may be the one that completed the client's chain.
  const uint32_t acked_back =
      (server_hello_.packet_number().value() - packet.ack_number()) & PacketNumber::kMask;
  if (!HasFlag(packet, HandshakePacket::kFlagAck) || acked_back >= piece_count_) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "ack sequence not valid, response rst";
    SendReset(writer, self, &packet, kInvalidHandshake);
    return false;
  }
  CompletedHandshake done;
  if (crypto_ != nullptr && !packet.block_b().empty()) {
    done.peer_data = DecryptEarlyData(&crypters_, packet.packet_number().value(), packet.block_b());
    if (done.peer_data.empty()) {
      // A login that does not open was not sealed by the holder of the keys.
      ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "early data does not open, reset";
      SendReset(writer, self, &packet, kInvalidCryptoHandshake);
      return false;
    }
  } else {
    done.peer_data = packet.block_b();
  }
  ZORVAT_LOG(kTransportLogDebug) << PeerPrefix(peer_) << "handshake complete, establish connection";
  done.result.peer_initial_packet_number = client_hello_.packet_number().value() + 1;
  done.result.self_initial_packet_number = server_hello_.packet_number().value() + 1;
  done.result.initial_rtt = services_->NowMs() - reply_time_;
  if (client_hello_.has_connection_id()) done.result.connection_id = client_hello_.connection_id();
  done.result.perspective = kPerspectiveServer;
  done.buffered_data = std::move(buffered_);
  done.peer_parameters = peer_parameters_;
  done.own_last_packet = server_hello_;
  done.received_packet = packet;
  done.crypters = std::move(crypters_);
  owner_->OnHandshakeComplete(this, writer, self, peer_, std::move(done));
  return true;
}

bool DanglingServerConnection::ProcessDataPacket(DatagramWriter* writer,
                                                 const commons::SocketAddress& self,
                                                 const commons::SocketAddress& peer,
                                                 const RefBufferSlice& datagram) {
  CallbackScope scope(this);
  if (peer != peer_) return false;
  received_bytes_ += datagram.length();
  if (!replied_) {
    SendReset(writer, self, nullptr, kInvalidDataPacket);
    return false;
  }
  buffered_bytes_ += datagram.length();
  buffered_.push_back(datagram);
  if (buffered_bytes_ > kMaxBufferedBytes) {
    SendReset(writer, self, nullptr, kInvalidDataPacket);
    return false;
  }
  if (crypto_ != nullptr) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                  << "lost client response in crypto handshake, reqeust rexfer";
    server_hello_.AddTag(kHandshakeTagRexf, nullptr, 0);
    WriteCapped(writer, self, &server_hello_);
    return false;
  }
  // A plain handshake: the client's data proves it got our answer.
  HandshakePacket response(client_hello_.packet_number(), client_hello_.initiator_value(),
                           server_hello_.packet_number());
  response.set_flags(HandshakePacket::kFlagAck);
  if (client_hello_.has_connection_id()) response.set_connection_id(client_hello_.connection_id());
  response.SetBlockA(std::vector<uint8_t>(client_hello_.block_a()));
  response.SetBlockB(std::vector<uint8_t>(client_hello_.block_b()));
  return HandleResponse(writer, self, response);
}

}  // namespace zorvat
}  // namespace qovix
