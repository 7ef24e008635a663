#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection/cert_pieces.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_client_connection.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_server_connection.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_names.h"

namespace qovix {
namespace zorvat {

namespace {

constexpr size_t kMinDatagram = 8;
constexpr size_t kMinWithConnectionId = 13;
constexpr uint16_t kMaxHandshakeFlags = 63;
constexpr uint16_t kEntryCloseCode = TransportConnection::kCloseByOwner;

std::string PeerPrefix(const commons::SocketAddress& peer) {
  return "[remote:" + commons::formatSocketAddress(peer) + "] ";
}

bool HasFlag(const HandshakePacket& packet, uint16_t flag) { return (packet.flags() & flag) != 0; }

// The piece index of a packet: bits 8-15 of its "PEID".
uint32_t PieceIndex(const HandshakePacket& packet) {
  uint32_t peid = 0;
  return packet.GetUint32(kHandshakeTagPeid, &peid) ? (peid >> 8) & 0xFF : 0;
}

bool SameSeries(const HandshakePacket& a, const HandshakePacket& b) {
  return ((a.packet_number().value() - PieceIndex(a)) & PacketNumber::kMask) ==
         ((b.packet_number().value() - PieceIndex(b)) & PacketNumber::kMask);
}

template <typename T>
T Clamp(T value, T low, T high) {
  return std::min(std::max(value, low), high);
}

}  // namespace

const char* HandshakeErrorKindName(uint16_t kind) {
  static const char* const kNames[] = {"kFailToParseNetworkPacket",
                                       "kFailToParseInitialPacket",
                                       "kFailToParseDataPacket",
                                       "kUnsupportedInitialPacket",
                                       "kInvalidHandshake",
                                       "kInvalidCryptoHandshake",
                                       "kInvalidCryptoComputeSharedKey",
                                       "kInvalidProofDemand",
                                       "kInvalidDataPacket",
                                       "kHandshakeTimedOut",
                                       "kResetByPeer"};
  return kind < kErrorEventTypeCount ? kNames[kind] : "INVALID_ERROR_TYPE";
}

ZorvatConnectionOptions ClampPeerOptions(const ZorvatConnectionOptions& peer,
                                         const std::vector<int32_t>& enabled_cc_types) {
  ZorvatConnectionOptions out;
  if (peer.cc_type.has_value() && std::find(enabled_cc_types.begin(), enabled_cc_types.end(),
                                            *peer.cc_type) != enabled_cc_types.end()) {
    out.cc_type = peer.cc_type;
  }
  if (peer.cc_private_flag.has_value())
    out.cc_private_flag = *peer.cc_private_flag & kDefinedPrivateFlags;
  if (peer.default_ack_delay.has_value()) {
    out.default_ack_delay = Clamp<int64_t>(*peer.default_ack_delay, 0, 100);
  }
  if (peer.ping_interval.has_value()) {
    out.ping_interval = Clamp<int64_t>(*peer.ping_interval, 500, 30000);
  }
  if (peer.remote_timeout.has_value()) {
    out.remote_timeout = Clamp<int64_t>(*peer.remote_timeout, 1000, 60000);
  }
  if (peer.handshake_copies.has_value()) {
    out.handshake_copies = Clamp<uint32_t>(*peer.handshake_copies, 1, 3);
  }
  return out;
}

// ---------------------------------------------------------------------------
// EstablishedEntry.

EstablishedEntry::EstablishedEntry(TransportDispatcher* dispatcher, const HandshakePacket& own_last,
                                   const HandshakePacket& remote_last,
                                   TransportConnection* connection)
    : dispatcher_(dispatcher),
      own_last_(own_last),
      remote_last_(remote_last),
      connection_(connection) {
  connection_->SetOwner(this);
}

EstablishedEntry::~EstablishedEntry() {
  TransportConnection* connection = connection_;
  connection_ = nullptr;
  if (connection != nullptr) connection->CloseByOwner(kEntryCloseCode, std::string());
}

void EstablishedEntry::RemoveConnection(TransportConnection* /*connection*/) {
  dispatcher_->RemoveEstablished(this);
}

void EstablishedEntry::OnInitialPacket(DatagramWriter* writer, const commons::SocketAddress& self,
                                       const commons::SocketAddress& peer,
                                       const HandshakePacket& packet, size_t datagram_length) {
  const HandshakePacket& remote = remote_last_;
  const bool syn = HasFlag(packet, HandshakePacket::kFlagSyn);
  const bool ack = HasFlag(packet, HandshakePacket::kFlagAck);
  if (SameSeries(packet, remote) && ack == HasFlag(remote, HandshakePacket::kFlagAck) &&
      packet.ack_number() == remote.ack_number()) {
    if (!syn || HasFlag(remote, HandshakePacket::kFlagSyn)) {
      if (packet.GetTag(kHandshakeTagRexf, nullptr)) {
        ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer) << "peer request rexfer last response";
        WriteHandshakePacket(writer, self, peer, &own_last_);
      } else {
        ZORVAT_LOG(kTransportLogDebug) << PeerPrefix(peer) << "duplicate last response, ignore";
      }
      return;
    }
  }
  if (syn && !ack) {
    if (packet.packet_number() == remote.packet_number() ||
        (!HasFlag(remote, HandshakePacket::kFlagSyn) &&
         packet.packet_number() == own_last_.ack_number())) {
      ZORVAT_LOG(kTransportLogDebug)
          << PeerPrefix(peer) << "dupliacate syn " << packet.DebugString()
          << " from established connection, ignore";
      return;
    }
    // A new hello: the connection stays until the new handshake completes,
    // so a forged hello cannot take it down.
    ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer) << "new syn " << packet.DebugString()
                                  << " from established connection, start reconnection";
    const ConnectionKey key = packet.has_connection_id()
                                  ? ConnectionKey::FromConnectionId(packet.connection_id())
                                  : ConnectionKey::FromSocketAddress(peer);
    dispatcher_->StartServerHandshake(writer, self, peer, key, packet, datagram_length);
    return;
  }
  // Anything else is dropped: answering it with an RST that closes the
  // connection would let anybody close it.
  ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
      << PeerPrefix(peer)
      << "initial pkt from established connection ignored: " << packet.DebugString();
}

// ---------------------------------------------------------------------------
// TransportDispatcher.

TransportDispatcher::TransportDispatcher(TransportServices* services, DatagramWriter* writer,
                                         const commons::SocketAddress& self,
                                         TransportDispatcherListener* listener,
                                         const ZorvatConnectionOptions& options,
                                         const HandshakeSecurity& security,
                                         const DispatcherLimits& limits)
    : services_(services),
      writer_(writer),
      self_(self),
      listener_(listener),
      options_(options),
      security_(security),
      limits_(limits) {
  established_.max_load_factor(1.0f);
  dangling_.max_load_factor(1.0f);
  report_timer_ = services_->StartPeriodicTimer(kErrorReportIntervalMs, [this] { ReportErrors(); });
}

TransportDispatcher::~TransportDispatcher() {
  report_timer_.reset();
  crypto_refresh_timer_.reset();
  listener_ = nullptr;
  dangling_.clear();
  established_.clear();
}

void TransportDispatcher::ReportErrors() {
  std::ostringstream text;
  bool any = false;
  for (uint16_t kind = 0; kind < kErrorEventTypeCount; ++kind) {
    const uint32_t count = counters_.errors[kind];
    if (count == 0) continue;
    // A handshake time-out counts without any datagram in the window.
    const float share = static_cast<float>(count) /
                        static_cast<float>(std::max<uint64_t>(counters_.datagrams, 1)) * 100.0f;
    text << (any ? ", " : "") << ConnectionErrorToString(kind) << ": " << count << "(" << share
         << "%)";
    any = true;
  }
  if (any) {
    ZORVAT_LOG(kTransportLogInfo) << static_cast<const void*>(this)
                                  << " error stats: " << text.str();
    std::fill(std::begin(counters_.errors), std::end(counters_.errors), 0u);
  }
  counters_.datagrams = 0;
}

void TransportDispatcher::KeepUntilDestroyed(std::unique_ptr<DatagramWriter> writer,
                                             std::unique_ptr<TransportServices> services) {
  kept_writer_ = std::move(writer);
  kept_services_ = std::move(services);
}

TransportDispatcherListener* TransportDispatcher::SetListener(
    TransportDispatcherListener* listener) {
  TransportDispatcherListener* previous = listener_;
  listener_ = listener;
  return previous;
}

TransportConnection* TransportDispatcher::FindConnection(const ConnectionKey& key) const {
  auto it = established_.find(key);
  return it != established_.end() ? it->second->connection() : nullptr;
}

DanglingConnection* TransportDispatcher::FindDangling(const ConnectionKey& key) const {
  auto it = dangling_.find(key);
  return it != dangling_.end() ? it->second.get() : nullptr;
}

ConnectionKey TransportDispatcher::KeyOf(const DanglingConnection* connection,
                                         const commons::SocketAddress& peer) const {
  return connection != nullptr && connection->HasConnectionId()
             ? ConnectionKey::FromConnectionId(connection->ConnectionId())
             : ConnectionKey::FromSocketAddress(peer);
}

bool TransportDispatcher::TakeResetToken() {
  const int64_t now = services_->NowMs();
  if (reset_window_start_ == 0 || now - reset_window_start_ >= 1000) {
    reset_window_start_ = now;
    resets_in_window_ = 0;
  }
  if (resets_in_window_ >= limits_.resets_per_second) return false;
  ++resets_in_window_;
  return true;
}

void TransportDispatcher::SendReset(const commons::SocketAddress& self,
                                    const commons::SocketAddress& peer,
                                    const HandshakePacket* answered) {
  if (!TakeResetToken()) return;
  HandshakePacket reset(PacketNumber(0), answered != nullptr ? answered->initiator_value() : 0,
                        answered != nullptr ? answered->packet_number() : PacketNumber(0));
  uint16_t flags = HandshakePacket::kFlagRst;
  if (answered != nullptr) {
    flags |= HandshakePacket::kFlagAck;
    if (answered->has_connection_id()) reset.set_connection_id(answered->connection_id());
  }
  reset.set_flags(flags);
  ++counters_.resets_sent;
  WriteHandshakePacket(writer_, self, peer, &reset);
}

void TransportDispatcher::RemoveDangling(const ConnectionKey& key) {
  auto it = dangling_.find(key);
  if (it == dangling_.end()) return;
  DanglingPtr doomed = std::move(it->second);
  dangling_.erase(it);
}

void TransportDispatcher::RemoveEstablishedKey(const ConnectionKey& key) {
  auto it = established_.find(key);
  if (it == established_.end()) return;
  std::unique_ptr<EstablishedEntry> doomed = std::move(it->second);
  established_.erase(it);
}

size_t TransportDispatcher::ServerHandshakesFrom(const commons::SocketAddress& peer) const {
  const std::string host = commons::sockaddrToIpText(peer);
  size_t count = 0;
  for (const auto& item : dangling_) {
    const DanglingConnection* connection = item.second.get();
    if (connection == nullptr || !connection->is_server()) continue;
    if (item.first.kind() == ConnectionKey::kSocketAddress &&
        commons::sockaddrToIpText(item.first.address()) == host) {
      ++count;
    }
  }
  return count;
}

void TransportDispatcher::ProcessDatagram(const commons::SocketAddress& self,
                                          const commons::SocketAddress& peer,
                                          const RefBufferSlice& datagram) {
  CallbackScope scope(this);
  ++counters_.datagrams;
  const size_t length = datagram.length();
  if (length < kMinDatagram) {
    ++counters_.errors[kFailToParseNetworkPacket];
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << PeerPrefix(peer) << "buffer size not enough: " << length;
    return;
  }
  const uint8_t* bytes = datagram.data();
  ConnectionKey key = ConnectionKey::FromSocketAddress(peer);
  if (length >= kMinWithConnectionId && (bytes[0] & HandshakePacket::kHeaderConnectionId) != 0) {
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(bytes[4 + i]) << (8 * i);
    if (id == 0) {
      ++counters_.errors[kFailToParseNetworkPacket];
      return;
    }
    key = ConnectionKey::FromConnectionId(id);
  }
  if ((bytes[0] & TransportPacket::kHeaderDataPacket) != 0) {
    auto established = established_.find(key);
    if (established != established_.end()) {
      established->second->connection()->ProcessDataPacket(self, peer, datagram);
      return;
    }
    auto dangling = dangling_.find(key);
    if (dangling != dangling_.end()) {
      DanglingConnection* connection = dangling->second.get();
      CallbackScope scope(connection);
      connection->ProcessDataPacket(writer_, self, peer, datagram);
      return;
    }
    SendReset(self, peer, nullptr);
    return;
  }
  HandshakePacket packet;
  if (!packet.Parse(datagram)) {
    ++counters_.errors[kFailToParseInitialPacket];
    return;
  }
  if (packet.initiator_value() != 0 || packet.flags() > kMaxHandshakeFlags) {
    ++counters_.errors[kUnsupportedInitialPacket];
    return;
  }
  auto dangling = dangling_.find(key);
  if (dangling != dangling_.end()) {
    DanglingConnection* connection = dangling->second.get();
    CallbackScope scope(connection);
    connection->ProcessHandshakePacket(writer_, self, peer, packet, length);
    return;
  }
  auto established = established_.find(key);
  if (HasFlag(packet, HandshakePacket::kFlagRst)) {
    // Handshake packets carry no authentication: an RST must not end an
    // established connection.
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << PeerPrefix(peer) << "Recieve RST"
        << (established != established_.end() ? ", ignored" : "");
    return;
  }
  if (established != established_.end()) {
    established->second->OnInitialPacket(writer_, self, peer, packet, length);
    return;
  }
  if (HasFlag(packet, HandshakePacket::kFlagSyn) && !HasFlag(packet, HandshakePacket::kFlagAck)) {
    StartServerHandshake(writer_, self, peer, key, packet, length);
    return;
  }
  ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
      << PeerPrefix(peer) << "invalid client hello: " << packet.DebugString() << ", response rst";
  SendReset(self, peer, &packet);
}

void TransportDispatcher::StartServerHandshake(
    DatagramWriter* writer, const commons::SocketAddress& self, const commons::SocketAddress& peer,
    const ConnectionKey& key, const HandshakePacket& packet, size_t datagram_length) {
  if (dangling_.find(key) == dangling_.end() &&
      (dangling_.size() >= limits_.max_dangling ||
       ServerHandshakesFrom(peer) >= limits_.max_dangling_per_source)) {
    ++counters_.refused_hellos;
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << PeerPrefix(peer) << "too many handshakes in progress, hello dropped";
    return;
  }
  ZORVAT_LOG(kTransportLogDebug) << PeerPrefix(peer)
                                 << "new client hello: " << packet.DebugString();
  RemoveDangling(key);
  EnsureCryptoPool();
  auto* server = new DanglingServerConnection(services_, this, peer, security_, crypto_pool_.get(),
                                              server_configs_.get());
  DanglingPtr holder(server);
  {
    CallbackScope scope(server);
    dangling_[key] = std::move(holder);
    server->ProcessHandshakePacket(writer, self, peer, packet, datagram_length);
  }
}

void TransportDispatcher::EnsureCryptoPool() {
  if (crypto_pool_ != nullptr) return;
  // Without a crypto group the defaults serve: a server without options
  // still answers encrypted hellos.
  const ZorvatOptionGroup group = options_.crypto.value_or(ZorvatOptionGroup());
  const auto threads = static_cast<uint32_t>(std::max(0, group.crypto_worker_threads.value_or(0)));
  const int64_t max_job_age = group.crypto_queue_limit.value_or(kDefaultMaxJobAgeMs);
  crypto_pool_ = std::make_unique<CryptoWorkerPool>(
      services_, threads, max_job_age > 0 ? max_job_age : kDefaultMaxJobAgeMs, security_.policy);
  const int64_t period = group.crypto_refresh_period.value_or(kCryptoRefreshPeriodMs);
  CryptoWorkerPool* pool = crypto_pool_.get();
  crypto_refresh_timer_ = services_->StartPeriodicTimer(
      period > 0 ? period : kCryptoRefreshPeriodMs, [pool] { pool->RegenerateKeys(); });
  server_configs_ = std::make_unique<ServerConfigCache>(crypto_pool_.get());
}

bool TransportDispatcher::Connect(const commons::SocketAddress& peer,
                                  ZorvatConnectParams&& params) {
  const ConnectionKey address_key = ConnectionKey::FromSocketAddress(peer);
  if (!params.force_new && !options_.use_connection_id.value_or(false) &&
      dangling_.find(address_key) != dangling_.end()) {
    return false;
  }
  auto* client = new DanglingClientConnection(services_, writer_, self_, this, options_, security_);
  DanglingPtr holder(client);
  if (!client->Connect(peer, std::move(params))) return false;
  const ConnectionKey key = KeyOf(client, peer);
  RemoveDangling(key);
  RemoveEstablishedKey(key);
  dangling_[key] = std::move(holder);
  return true;
}

void TransportDispatcher::OnHandshakeError(DanglingConnection* connection,
                                           const commons::SocketAddress& peer, uint16_t kind) {
  CallbackScope scope(this);
  const ConnectionKey key = KeyOf(connection, peer);
  const commons::SocketAddress address = peer;
  if (kind < kErrorEventTypeCount) ++counters_.errors[kind];
  ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(address)
                                << "error occur when handshake: " << HandshakeErrorKindName(kind)
                                << ", removed, key: " << key.ToString();
  auto it = dangling_.find(key);
  if (it == dangling_.end() || it->second.get() != connection) return;
  RemoveDangling(key);
  if (listener_ != nullptr) listener_->OnHandshakeFailed(address, kind);
}

void TransportDispatcher::OnHandshakeComplete(DanglingConnection* connection,
                                              DatagramWriter* writer,
                                              const commons::SocketAddress& self,
                                              const commons::SocketAddress& peer,
                                              CompletedHandshake&& done) {
  CallbackScope scope(this);
  const ConnectionKey key = KeyOf(connection, peer);
  auto adapter = std::make_unique<WriterAdapter>(writer, self, peer);
  auto* created =
      new TransportConnection(services_, done.result, std::move(adapter), std::move(done.crypters));
  created->ApplyConfig(options_);
  created->ApplyConfig(ClampPeerOptions(done.peer_parameters, limits_.enabled_cc_types));
  // A completed handshake under a key replaces what was established there.
  RemoveEstablishedKey(key);
  established_[key] =
      std::make_unique<EstablishedEntry>(this, done.own_last_packet, done.received_packet, created);
  if (listener_ != nullptr) {
    created->AddReference();
    TransportConnectionHolder holder(created);
    listener_->OnNewConnection(&holder, done.peer_data);
    // The owner destroyed the dispatcher meanwhile: it goes when this call
    // returns, with everything it keeps.
    if (delete_pending()) return;
  }
  for (const RefBufferSlice& slice : done.buffered_data) {
    TransportConnection* filed = FindConnection(key);
    if (filed == nullptr) break;
    if (!filed->ProcessDataPacket(self, peer, slice)) {
      ++counters_.errors[kFailToParseDataPacket];
      ZORVAT_LOG(kTransportLogInfo) << PeerPrefix(peer) << "parse data packet fail";
      break;
    }
  }
  auto it = dangling_.find(key);
  if (it != dangling_.end() && it->second.get() == connection) RemoveDangling(key);
}

bool TransportDispatcher::GetCompressedCertChain(const CertificateChain& chain,
                                                 std::vector<std::string>* pieces,
                                                 uint32_t* length) {
  if (chain == nullptr || chain->empty()) return false;
  if (cert_cache_ == nullptr) cert_cache_ = std::make_unique<CertCache>(100);
  const CertCache::Entry* entry = cert_cache_->Lookup(chain, "", "");
  if (entry == nullptr) {
    std::string compressed = CertCompressor::CompressChain(*chain, "", "", nullptr);
    std::vector<std::string> made = MakeCertPieces(compressed);
    if (made.empty()) return false;
    size_t before = 0;
    for (const std::string& certificate : *chain) before += certificate.size();
    ZORVAT_LOG(kTransportLogInfo) << "size before compress: " << before << ", compress ratio: "
                                  << static_cast<double>(compressed.size()) /
                                         static_cast<double>(before);
    cert_cache_->Insert(chain, std::move(compressed), std::move(made), "", "");
    entry = cert_cache_->Lookup(chain, "", "");
    if (entry == nullptr) return false;
  }
  *pieces = entry->pieces;
  *length = static_cast<uint32_t>(entry->compressed.size());
  return true;
}

void TransportDispatcher::RestartAsNewClientHello(DanglingConnection* connection,
                                                  DatagramWriter* writer,
                                                  const commons::SocketAddress& self,
                                                  const commons::SocketAddress& peer,
                                                  const HandshakePacket& packet) {
  const ConnectionKey key = KeyOf(connection, peer);
  // The packet lives on the caller's stack, not in the discarded connection.
  RemoveDangling(key);
  StartServerHandshake(writer, self, peer, key, packet, packet.SerializedSize());
}

void TransportDispatcher::RemoveEstablished(EstablishedEntry* entry) {
  for (auto it = established_.begin(); it != established_.end(); ++it) {
    if (it->second.get() == entry) {
      std::unique_ptr<EstablishedEntry> doomed = std::move(it->second);
      established_.erase(it);
      return;
    }
  }
}

void TransportDispatcher::OnEstablishedError(EstablishedEntry* entry, uint16_t kind) {
  if (kind < kErrorEventTypeCount) ++counters_.errors[kind];
  RemoveEstablished(entry);
}

void TransportDispatcher::OnPacketWritten(const commons::SocketAddress& peer,
                                          const RefBufferSlice& datagram) {
  ConnectionKey key = ConnectionKey::FromSocketAddress(peer);
  if (datagram.length() >= kMinWithConnectionId &&
      (datagram.data()[0] & HandshakePacket::kHeaderConnectionId) != 0) {
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(datagram.data()[4 + i]) << (8 * i);
    key = ConnectionKey::FromConnectionId(id);
  }
  TransportConnection* connection = FindConnection(key);
  if (connection != nullptr) connection->OnPacketWritten(datagram);
}

}  // namespace zorvat
}  // namespace qovix
