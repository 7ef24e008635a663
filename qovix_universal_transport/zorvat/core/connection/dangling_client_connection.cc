#include "qovix_universal_transport/zorvat/core/connection/dangling_client_connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"
#include "qovix_universal_transport/zorvat/core/security/transport_params.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

namespace {

constexpr uint32_t kMaxCopies = 3;

std::string PeerPrefix(const commons::SocketAddress& peer) {
  return "[remote:" + commons::formatSocketAddress(peer) + "] ";
}

bool HasFlag(const HandshakePacket& packet, uint16_t flag) { return (packet.flags() & flag) != 0; }

// The first `limit` bytes as lower-case hex.
std::string HexPrefix(std::string_view bytes, size_t limit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

}  // namespace

int64_t DanglingClientConnection::RetransmitDelay(uint32_t attempt, uint32_t r) {
  const int64_t base = kBaseRetransmitMs + static_cast<int64_t>(r % 100);
  const int64_t cap = kMaxRetransmitMs - static_cast<int64_t>(r % kJitterMs);
  // 2^6 already takes the base past the cap; no shift can overflow.
  const uint32_t shift = std::min<uint32_t>(attempt, 6);
  return std::min(base << shift, cap);
}

DanglingClientConnection::DanglingClientConnection(TransportServices* services,
                                                   DatagramWriter* writer,
                                                   const commons::SocketAddress& self,
                                                   DanglingConnectionOwner* owner,
                                                   const ZorvatConnectionOptions& options,
                                                   const HandshakeSecurity& security)
    : services_(services),
      writer_(writer),
      self_(self),
      owner_(owner),
      options_(options),
      security_(security) {
  if (options_.handshake_copies.has_value()) {
    copies_ = std::max<uint32_t>(1, std::min(*options_.handshake_copies, kMaxCopies));
  }
  if (options_.use_connection_id.value_or(false)) {
    uint64_t id = 0;
    while (id == 0) {
      uint8_t bytes[8] = {};
      services_->GetRandomGenerator()->RandBytes(bytes, sizeof(bytes));
      for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    connection_id_ = id;
  }
  retransmission_alarm_ = services_->CreateAlarm([this] { OnRetransmissionAlarm(); });
  ZORVAT_LOG(kTransportLogInfo) << "create dangling client connection "
                                << static_cast<const void*>(this);
}

DanglingClientConnection::~DanglingClientConnection() {
  ZORVAT_LOG(kTransportLogInfo) << "destroy dangling client connection "
                                << static_cast<const void*>(this);
}

uint32_t DanglingClientConnection::Random32() {
  uint8_t bytes[4] = {};
  RandomGenerator* random = services_->GetRandomGenerator();
  if (random == nullptr) random = DefaultRandomGenerator();
  random->RandBytes(bytes, sizeof(bytes));
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool DanglingClientConnection::Connect(const commons::SocketAddress& peer,
                                       ZorvatConnectParams&& params) {
  CallbackScope scope(this);
  retransmission_alarm_->Cancel();
  state_ = kUnconnected;
  perspective_ = kPerspectiveClient;
  peer_ = peer;
  server_name_.clear();
  if (!params.server_name.empty()) {
    // The proof signs the server's crypto message: without crypto it would
    // bind nothing the connection uses.
    if (!options_.crypto.has_value()) {
      ZORVAT_LOG(kTransportLogWarning)
          << PeerPrefix(peer_) << "[Config] proof demand without crypto_config refused for "
          << params.server_name;
      return false;
    }
    server_name_ = params.server_name;
    if (verifier_ == nullptr) verifier_ = CreateProofVerifier(security_.proof_trust);
  } else {
    verifier_.reset();
  }
  if (options_.crypto.has_value()) {
    const Tag method = options_.crypto->key_exchange.value_or(kTagP256);
    const Tag aead = options_.crypto->aead.value_or(kTagAESG);
    if (!IsAcceptedCryptoPair(aead, method, security_.policy)) {
      ZORVAT_LOG(kTransportLogWarning)
          << PeerPrefix(peer_) << "[Config] refused crypto_config, key exchange: " << method
          << ", aead: " << aead;
      return false;
    }
    if (crypto_ == nullptr || crypto_->method() != method || crypto_->aead() != aead) {
      crypto_ = std::make_unique<HandshakeCryptoContext>(services_->GetRandomGenerator(), aead,
                                                         method, security_.policy);
    }
    if (crypto_->key_exchange() == nullptr) return false;
  } else if (!security_.allow_plain_handshake) {
    ZORVAT_LOG(kTransportLogWarning)
        << PeerPrefix(peer_) << "[Config] no crypto_config, refusing a plain handshake";
    return false;
  }
  initial_data_ = std::move(params.initial_data);
  transport_params_.clear();
  TransportParams::Serialize(params.options, &transport_params_);
  attempt_ = 0;
  if (params.connect_timeout >= 0 &&
      params.connect_timeout != std::numeric_limits<int64_t>::max()) {
    if (connect_timeout_alarm_ == nullptr) {
      connect_timeout_alarm_ = services_->CreateAlarm([this] { OnConnectTimeout(); });
    }
    connect_timeout_alarm_->Update(
        TimeDelta::FromMilliseconds(services_->NowMs() + params.connect_timeout),
        TimeDelta::FromMilliseconds(1));
  } else if (connect_timeout_alarm_ != nullptr) {
    connect_timeout_alarm_->Cancel();
  }
  SendClientHello(false);
  return true;
}

bool DanglingClientConnection::SendClientHello(bool rebuild) {
  state_ = kSynSent;
  if (rebuild || !has_client_hello_) {
    client_hello_ =
        HandshakePacket(PacketNumber(Random32() & PacketNumber::kMask), 0, PacketNumber(0));
    if (connection_id_.has_value()) client_hello_.set_connection_id(*connection_id_);
    client_hello_.set_flags(HandshakePacket::kFlagSyn);
    pieces_.reset();
    if (crypto_ != nullptr) {
      crypto_->NewNonce(services_->NowMs());
      AddCryptoTag(&crypto_->message(), &client_hello_);
    }
    if (!transport_params_.empty())
      client_hello_.SetBlockA(std::vector<uint8_t>(transport_params_));
    if (!initial_data_.empty() && crypto_ == nullptr) {
      client_hello_.SetBlockB(std::vector<uint8_t>(initial_data_));
    }
    if (verifier_ != nullptr) {
      client_hello_.AddTag(kHandshakeTagPdmd, nullptr, 0);
      client_hello_.AddTag(kHandshakeTagSni, server_name_.data(), server_name_.size());
      client_hello_.AddTag(kHandshakeTagPadd, nullptr, 0);
      const size_t size = client_hello_.SerializedSize();
      if (size < kProofHelloSize) {
        const std::string filler(kProofHelloSize - size, '\0');
        client_hello_.AddTag(kHandshakeTagPadd, filler.data(), filler.size());
      }
    }
    has_client_hello_ = true;
  }
  if (first_send_time_ <= 0) first_send_time_ = services_->NowMs();
  bool ok = true;
  for (uint32_t i = 0; i < copies_; ++i) {
    ok = WriteHandshakePacket(writer_, self_, peer_, &client_hello_) && ok;
  }
  retransmission_alarm_->Update(
      TimeDelta::FromMilliseconds(services_->NowMs() + RetransmitDelay(attempt_, Random32())),
      TimeDelta::FromMilliseconds(1));
  ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "start " << attempt_
                                << "th connect, send client hello " << client_hello_.DebugString();
  return ok;
}

void DanglingClientConnection::OnRetransmissionAlarm() {
  CallbackScope scope(this);
  state_ = kUnconnected;
  server_hello_ = HandshakePacket();
  perspective_ = kPerspectiveClient;
  ++attempt_;
  SendClientHello(false);
}

void DanglingClientConnection::OnConnectTimeout() {
  CallbackScope scope(this);
  owner_->OnHandshakeError(this, peer_, kHandshakeTimedOut);
}

void DanglingClientConnection::SendReset(DatagramWriter* writer, const commons::SocketAddress& self,
                                         const HandshakePacket* answered,
                                         std::optional<uint16_t> kind) {
  HandshakePacket reset(PacketNumber(0), 0,
                        answered != nullptr ? answered->packet_number() : PacketNumber(0));
  if (connection_id_.has_value()) reset.set_connection_id(*connection_id_);
  reset.set_flags(static_cast<uint16_t>(HandshakePacket::kFlagRst |
                                        (answered != nullptr ? HandshakePacket::kFlagAck : 0)));
  WriteHandshakePacket(writer, self, peer_, &reset);
  if (kind.has_value()) owner_->OnHandshakeError(this, peer_, *kind);
}

bool DanglingClientConnection::ProcessHandshakePacket(DatagramWriter* writer,
                                                      const commons::SocketAddress& self,
                                                      const commons::SocketAddress& peer,
                                                      const HandshakePacket& packet,
                                                      size_t /*datagram_length*/) {
  CallbackScope scope(this);
  if (peer != peer_) return false;
  if (HasFlag(packet, HandshakePacket::kFlagRst)) {
    // Only an RST that names our hello counts: anybody can send a bare one.
    if (!HasFlag(packet, HandshakePacket::kFlagAck) ||
        packet.ack_number() != client_hello_.packet_number().value()) {
      ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
          << PeerPrefix(peer_) << "Recieve invalid RST: " << packet.DebugString()
          << ", current client hello no: " << client_hello_.packet_number().value() << ", ignore";
      return false;
    }
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                  << "Recieve valid RST: " << packet.DebugString()
                                  << ", current client hello no: "
                                  << client_hello_.packet_number().value() << ", reset connection";
    retransmission_alarm_->Cancel();
    state_ = kUnconnected;
    owner_->OnHandshakeError(this, peer_, kResetByPeer);
    return false;
  }
  // A handler answering false changed the state and passes the packet on.
  for (int round = 0; round < 3; ++round) {
    if (state_ == kSynSent) {
      if (!HasFlag(packet, HandshakePacket::kFlagSyn)) {
        ZORVAT_LOG(kTransportLogInfo)
            << PeerPrefix(peer_) << "invalid initial pkt: " << packet.DebugString() << ", send rst";
        SendReset(writer, self, &packet, kInvalidHandshake);
        return true;
      }
      state_ = kSynReceived;
      if (packet.GetTag(kHandshakeTagCpto, nullptr) != (crypto_ != nullptr)) {
        ZORVAT_LOG(kTransportLogInfo)
            << PeerPrefix(peer_)
            << "the demand for crypto at the remote end is different from ours. "
            << packet.DebugString();
        SendReset(writer, self, &packet, kInvalidHandshake);
        return true;
      }
      if (packet.GetTag(kHandshakeTagPdmd, nullptr)) {
        ZORVAT_LOG(kTransportLogInfo)
            << PeerPrefix(peer_) << "remote demand proof but it is not supported, reply rst. "
            << packet.DebugString();
        SendReset(writer, self, &packet, kInvalidProofDemand);
        return true;
      }
      if (HasFlag(packet, HandshakePacket::kFlagAck)) continue;
      if (verifier_ != nullptr) {
        // Our answer to a bare SYN carries the initial data, and a peer
        // opening at the same time proves nothing.
        ZORVAT_LOG(kTransportLogInfo)
            << PeerPrefix(peer_) << "bare syn while a proof is demanded, send rst. "
            << packet.DebugString();
        SendReset(writer, self, &packet, kInvalidProofDemand);
        return true;
      }
      return HandleSimultaneousSyn(writer, self, packet);
    }
    if (state_ == kSynReceived) {
      if (server_hello_.flags() != 0 && packet == server_hello_) {
        ZORVAT_LOG(kTransportLogDebug) << PeerPrefix(peer_) << "duplicate server hello, ignore";
        return true;
      }
      if (!HasFlag(packet, HandshakePacket::kFlagAck)) {
        if (!HasFlag(packet, HandshakePacket::kFlagSyn)) {
          SendReset(writer, self, &packet, kInvalidHandshake);
          return true;
        }
        state_ = kSynSent;
        server_hello_ = HandshakePacket();
        continue;
      }
      return HandleServerHello(writer, self, packet);
    }
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "unknown initail pkt "
                                  << packet.DebugString() << ", state: Unconnected, send rst";
    SendReset(writer, self, &packet, kInvalidHandshake);
    return true;
  }
  return true;
}

bool DanglingClientConnection::HandleSimultaneousSyn(DatagramWriter* writer,
                                                     const commons::SocketAddress& self,
                                                     const HandshakePacket& packet) {
  if (packet.packet_number() == client_hello_.packet_number()) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "same syn from remote "
                                  << packet.DebugString()
                                  << ", fail to determine perspective for both side, reconnect";
    SendReset(writer, self, &packet, kInvalidHandshake);
    return true;
  }
  ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "new syn from remote "
                                << packet.DebugString() << ", start handshake, client_hello_: "
                                << client_hello_.DebugString();
  if (packet.packet_number().value() < client_hello_.packet_number().value()) {
    perspective_ = kPerspectiveServer;
  }
  server_hello_ = packet;
  if (crypto_ != nullptr && crypters_.encrypter == nullptr &&
      !NegotiateServerHello(*crypto_, packet, perspective_, &crypters_)) {
    SendReset(writer, self, &packet, kInvalidCryptoComputeSharedKey);
    return true;
  }
  SendResponse(writer, self, packet, true);
  return true;
}

bool DanglingClientConnection::HandleServerHello(DatagramWriter* writer,
                                                 const commons::SocketAddress& self,
                                                 const HandshakePacket& packet) {
  if (packet.ack_number() != client_hello_.packet_number().value()) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "acked_pkt_no: " << packet.DebugString()
                                  << ",  not match syn pkt_no: " << client_hello_.DebugString();
    SendReset(writer, self, &packet, kInvalidHandshake);
    return true;
  }
  const bool syn = HasFlag(packet, HandshakePacket::kFlagSyn);
  if (!syn && server_hello_.flags() == 0) {
    SendReset(writer, self, &packet, kInvalidHandshake);
    return true;
  }
  if (verifier_ != nullptr) {
    uint32_t piece_id = 0;
    std::string_view piece;
    if (!packet.GetUint32(kHandshakeTagPeid, &piece_id) ||
        !packet.GetTag(kHandshakeTagCert, &piece)) {
      ZORVAT_LOG(kTransportLogInfo)
          << PeerPrefix(peer_)
          << "cert chain not found for proof verification in: " << packet.DebugString();
      SendReset(writer, self, &packet, kInvalidProofDemand);
      return true;
    }
    if (pieces_ == nullptr) pieces_ = std::make_unique<CertPieceCollector>();
    const int added = pieces_->Add(piece_id, packet.packet_number().value(), piece);
    if (added == CertPieceCollector::kRefused) {
      ZORVAT_LOG(kTransportLogInfo)
          << PeerPrefix(peer_) << "invalid piece for cert chain: " << packet.DebugString();
      SendReset(writer, self, &packet, kInvalidProofDemand);
      return true;
    }
    const uint32_t index = (piece_id >> 8) & 0xFF;
    if (added != CertPieceCollector::kAdded || !pieces_->complete()) {
      if (syn) server_hello_ = packet;
      ZORVAT_LOG(kTransportLogInfo)
          << PeerPrefix(peer_) << "receive server hello piece id: " << index << ", "
          << pieces_->held() << "/" << pieces_->count() << ", not complete";
      return true;
    }
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "receive server hello piece id: " << index
                                  << ", " << pieces_->held() << "/" << pieces_->count()
                                  << ", complete";
  }
  if (syn) server_hello_ = packet;
  uint32_t peer_perspective = 0;
  if (server_hello_.GetUint32(kHandshakeTagP2pp, &peer_perspective) &&
      (peer_perspective == 0) != (perspective_ == kPerspectiveServer)) {
    perspective_ = peer_perspective == 0 ? kPerspectiveServer : kPerspectiveClient;
  }
  if (crypto_ != nullptr && crypters_.encrypter == nullptr &&
      !NegotiateServerHello(*crypto_, server_hello_, perspective_, &crypters_)) {
    SendReset(writer, self, &packet, kInvalidCryptoHandshake);
    return true;
  }
  // Checked before the response: it carries the initial data.
  if (verifier_ != nullptr && !VerifyServerProof()) {
    SendReset(writer, self, &packet, kInvalidProofDemand);
    return true;
  }
  if (syn && !SendResponse(writer, self, packet, false)) {
    // A response not written is lost like any packet; the server asks again.
  }
  Complete(writer, self);
  return true;
}

bool DanglingClientConnection::SendResponse(DatagramWriter* writer,
                                            const commons::SocketAddress& self,
                                            const HandshakePacket& received,
                                            bool with_perspective) {
  response_ = HandshakePacket(client_hello_.packet_number(), 0, received.packet_number());
  if (with_perspective) {
    response_.AddUint32Tag(kHandshakeTagP2pp, static_cast<uint32_t>(perspective_));
  }
  if (connection_id_.has_value()) response_.set_connection_id(*connection_id_);
  const bool syn = !HasFlag(received, HandshakePacket::kFlagAck);
  response_.set_flags(
      static_cast<uint16_t>(HandshakePacket::kFlagAck | (syn ? HandshakePacket::kFlagSyn : 0)));
  if (!initial_data_.empty()) {
    if (crypters_.encrypter != nullptr) {
      response_.SetBlockB(
          EncryptEarlyData(&crypters_, client_hello_.packet_number().value(), initial_data_));
    } else {
      response_.SetBlockB(std::vector<uint8_t>(initial_data_));
    }
  }
  if (crypto_ != nullptr && syn) AddCryptoTag(&crypto_->message(), &response_);
  has_response_ = true;
  bool ok = true;
  for (uint32_t i = 0; i < copies_; ++i) {
    ok = WriteHandshakePacket(writer, self, peer_, &response_) && ok;
  }
  return ok;
}

bool DanglingClientConnection::VerifyServerProof() {
  std::string_view proof;
  if (pieces_ == nullptr || !pieces_->complete()) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                  << "not enough cert chain for proof verification in: "
                                  << server_hello_.DebugString();
    return false;
  }
  if (!server_hello_.GetTag(kHandshakeTagProf, &proof)) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_)
                                  << "not enough info for proof verification in: "
                                  << server_hello_.DebugString();
    return false;
  }
  const std::string compressed = pieces_->Rebuild();
  std::vector<std::string> chain;
  if (compressed.empty() || !CertCompressor::DecompressChain(compressed, {}, nullptr, &chain) ||
      chain.empty() || chain.size() > kMaxChainCertificates) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << PeerPrefix(peer_)
        << "Fail to decompress cert chain for buffer: " << HexPrefix(compressed, 32) << " ("
        << compressed.size() << " bytes)";
    return false;
  }
  std::string_view server_config;
  server_hello_.GetTag(kHandshakeTagCpto, &server_config);
  RefBufferSlice hello;
  if (!client_hello_.Serialize(hello)) return false;
  const std::string_view hello_bytes(reinterpret_cast<const char*>(hello.data()), hello.length());
  if (!verifier_->VerifyProof(server_name_, peer_.port(), server_config, hello_bytes, chain, proof,
                              nullptr)) {
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer_) << "Fail to verify remote identity in "
                                  << server_hello_.DebugString();
    return false;
  }
  return true;
}

void DanglingClientConnection::Complete(DatagramWriter* writer,
                                        const commons::SocketAddress& self) {
  attempt_ = 0;
  retransmission_alarm_->Cancel();
  CompletedHandshake done;
  done.result.peer_initial_packet_number = server_hello_.packet_number().value() + 1;
  done.result.self_initial_packet_number = client_hello_.packet_number().value() + 1;
  done.result.initial_rtt = services_->NowMs() - first_send_time_;
  done.result.connection_id = connection_id_;
  done.result.perspective = perspective_;
  TransportParams::Parse(&done.peer_parameters, server_hello_.block_a());
  if (!server_hello_.block_b().empty() && crypters_.decrypter != nullptr) {
    done.peer_data = DecryptEarlyData(
        &crypters_, has_response_ ? response_.packet_number().value() : 0, server_hello_.block_b());
  } else {
    done.peer_data = server_hello_.block_b();
  }
  done.own_last_packet = response_;
  done.received_packet = server_hello_;
  done.crypters = std::move(crypters_);
  owner_->OnHandshakeComplete(this, writer, self, peer_, std::move(done));
}

bool DanglingClientConnection::ProcessDataPacket(DatagramWriter* /*writer*/,
                                                 const commons::SocketAddress& /*self*/,
                                                 const commons::SocketAddress& /*peer*/,
                                                 const RefBufferSlice& /*datagram*/) {
  // Before the server's answer no data can be ours; a reset here would let
  // anybody who sees the hello restart the handshake at will.
  ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
      << PeerPrefix(peer_) << "received data packet, state: " << state_ << ", dropped";
  return false;
}

}  // namespace zorvat
}  // namespace qovix
