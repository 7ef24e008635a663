#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_TRANSPORT_DISPATCHER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_TRANSPORT_DISPATCHER_H_

// The one receiver of every datagram of a UDP socket and the keeper of the
// connections that share it. Each datagram is sorted by its first byte (data
// or handshake) and its connection key (connection id, else the peer
// address) to a handshake in progress or an established connection; a
// client hello for an unknown key starts a server handshake. It starts
// client handshakes (Connect), turns completed ones into connections and
// tells its listener.
//
//   TransportDispatcher dispatcher(services, &socket, self, &listener, options, security);
//   dispatcher.Connect(server, std::move(params));
//   dispatcher.ProcessDatagram(self, peer, datagram);   // for every datagram received
//
// Nobody can tear an established connection down without its keys: an RST
// handshake packet for it is ignored, and a new client hello for its key
// replaces it only once that new handshake completes. Server handshakes are
// capped in total and per source address; RSTs for unknown data are rate
// limited; the peer's requested options are clamped to what we accept.
// Server handshakes share the key exchanges of one crypto worker pool, made
// with the first client hello and renewed every crypto refresh period, and
// the server configs built on them.
//
// Every entry that may reach the listener runs inside a CallbackScope, so the
// owner may destroy the dispatcher with DestroyOrDefer from inside any of its
// callbacks.
// Thread: the transport's thread owns it.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "qovix_universal_transport/zorvat/core/connection/transport_connection.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"
#include "qovix_universal_transport/zorvat/core/security/connection_key.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_worker_pool.h"

namespace qovix {
namespace zorvat {

class TransportDispatcher;

// Private flags of the send algorithms a peer may ask for; none defined yet.
constexpr int32_t kDefinedPrivateFlags = 0;

// The peer's requested options limited to what we accept: a congestion
// type from `enabled_cc_types` only, known private flags only, and the ACK
// delay (0-100 ms), ping interval (500-30000 ms) and remote time-out
// (1000-60000 ms) clamped. Everything else a peer sends is dropped.
ZorvatConnectionOptions ClampPeerOptions(const ZorvatConnectionOptions& peer,
                                         const std::vector<int32_t>& enabled_cc_types);

// Holds one reference to a new connection during OnNewConnection; a
// reference not taken is dropped when the call returns.
class TransportConnectionHolder {
 public:
  explicit TransportConnectionHolder(TransportConnection* connection) : connection_(connection) {}
  ~TransportConnectionHolder() {
    if (connection_ != nullptr) connection_->DropReference();
  }
  TransportConnectionHolder(const TransportConnectionHolder&) = delete;
  TransportConnectionHolder& operator=(const TransportConnectionHolder&) = delete;
  // The caller owns the reference and gives it up with Release().
  TransportConnection* Take() {
    TransportConnection* connection = connection_;
    connection_ = nullptr;
    return connection;
  }
  TransportConnection* get() const { return connection_; }

 private:
  TransportConnection* connection_;
};

// The session builder's side: new connections and failed handshakes.
class TransportDispatcherListener {
 public:
  virtual ~TransportDispatcherListener() = default;
  virtual void OnNewConnection(TransportConnectionHolder* holder,
                               const std::vector<uint8_t>& peer_data) = 0;
  virtual void OnHandshakeFailed(const commons::SocketAddress& peer, uint16_t kind) = 0;
};

struct DispatcherLimits {
  // Server handshakes in progress at once, and from one source address.
  size_t max_dangling = 1024;
  size_t max_dangling_per_source = 8;
  // RSTs answered to data nobody owns, per second.
  int32_t resets_per_second = 20;
  // Congestion types a peer may ask for.
  std::vector<int32_t> enabled_cc_types = {0, 1};
};

// What the dispatcher files for an established connection: its reference to
// the connection and the last handshake packet of each side, to answer
// handshake packets that keep arriving.
class EstablishedEntry final : public TransportConnectionOwner {
 public:
  EstablishedEntry(TransportDispatcher* dispatcher, const HandshakePacket& own_last,
                   const HandshakePacket& remote_last, TransportConnection* connection);
  ~EstablishedEntry() override;
  EstablishedEntry(const EstablishedEntry&) = delete;
  EstablishedEntry& operator=(const EstablishedEntry&) = delete;

  void RemoveConnection(TransportConnection* connection) override;
  // A handshake packet under this entry's key (not an RST).
  void OnInitialPacket(DatagramWriter* writer, const commons::SocketAddress& self,
                       const commons::SocketAddress& peer, const HandshakePacket& packet,
                       size_t datagram_length);
  TransportConnection* connection() const { return connection_; }

 private:
  TransportDispatcher* dispatcher_;
  HandshakePacket own_last_;
  HandshakePacket remote_last_;
  TransportConnection* connection_;
};

class TransportDispatcher final : public GuardedObject, public DanglingConnectionOwner {
 public:
  static constexpr int64_t kErrorReportIntervalMs = 10000;
  // How often the server makes new key exchanges.
  static constexpr int64_t kCryptoRefreshPeriodMs = 600000;

  // Counted error kinds and datagrams. The error kinds and the datagram
  // count start again after every error report; the others keep counting.
  struct Counters {
    uint32_t errors[kErrorEventTypeCount] = {};
    uint64_t datagrams = 0;
    uint64_t resets_sent = 0;
    uint64_t refused_hellos = 0;
  };

  // Nothing is owned; all must outlive the dispatcher.
  TransportDispatcher(TransportServices* services, DatagramWriter* writer,
                      const commons::SocketAddress& self, TransportDispatcherListener* listener,
                      const ZorvatConnectionOptions& options, const HandshakeSecurity& security,
                      const DispatcherLimits& limits = DispatcherLimits());
  ~TransportDispatcher() override;
  TransportDispatcher(const TransportDispatcher&) = delete;
  TransportDispatcher& operator=(const TransportDispatcher&) = delete;

  void ProcessDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                       const RefBufferSlice& datagram);
  // Routes a written datagram to its connection's late-write check.
  void OnPacketWritten(const commons::SocketAddress& peer, const RefBufferSlice& datagram);
  // Starts a client handshake; false when refused.
  bool Connect(const commons::SocketAddress& peer, ZorvatConnectParams&& params);
  TransportDispatcherListener* SetListener(TransportDispatcherListener* listener);
  // Keeps the writer and services it runs on until it is destroyed: for an
  // owner that goes while the dispatcher is still inside a call.
  void KeepUntilDestroyed(std::unique_ptr<DatagramWriter> writer,
                          std::unique_ptr<TransportServices> services);

  // DanglingConnectionOwner.
  void OnHandshakeError(DanglingConnection* connection, const commons::SocketAddress& peer,
                        uint16_t kind) override;
  void OnHandshakeComplete(DanglingConnection* connection, DatagramWriter* writer,
                           const commons::SocketAddress& self, const commons::SocketAddress& peer,
                           CompletedHandshake&& done) override;
  void RestartAsNewClientHello(DanglingConnection* connection, DatagramWriter* writer,
                               const commons::SocketAddress& self,
                               const commons::SocketAddress& peer,
                               const HandshakePacket& packet) override;
  // Compressed and cut once per chain object; later hellos reuse it.
  bool GetCompressedCertChain(const CertificateChain& chain, std::vector<std::string>* pieces,
                              uint32_t* length) override;

  // From the entries.
  void RemoveEstablished(EstablishedEntry* entry);
  void OnEstablishedError(EstablishedEntry* entry, uint16_t kind);
  void StartServerHandshake(DatagramWriter* writer, const commons::SocketAddress& self,
                            const commons::SocketAddress& peer, const ConnectionKey& key,
                            const HandshakePacket& packet, size_t datagram_length);

  const Counters& counters() const { return counters_; }
  // Logs the error kinds counted since the last report with their share of
  // the datagrams (every 10 s; nothing when there were none) and starts
  // counting again.
  void ReportErrors();
  size_t established_count() const { return established_.size(); }
  size_t dangling_count() const { return dangling_.size(); }
  TransportConnection* FindConnection(const ConnectionKey& key) const;
  DanglingConnection* FindDangling(const ConnectionKey& key) const;

 private:
  struct DanglingDeleter {
    void operator()(DanglingConnection* connection) const { DestroyOrDefer(connection); }
  };
  using DanglingPtr = std::unique_ptr<DanglingConnection, DanglingDeleter>;

  ConnectionKey KeyOf(const DanglingConnection* connection,
                      const commons::SocketAddress& peer) const;
  void SendReset(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                 const HandshakePacket* answered);
  bool TakeResetToken();
  size_t ServerHandshakesFrom(const commons::SocketAddress& peer) const;
  void RemoveDangling(const ConnectionKey& key);
  void RemoveEstablishedKey(const ConnectionKey& key);
  void EnsureCryptoPool();

  // Destroyed last: what the members below still use while they go.
  std::unique_ptr<TransportServices> kept_services_;
  std::unique_ptr<DatagramWriter> kept_writer_;
  TransportServices* services_;
  DatagramWriter* writer_;
  commons::SocketAddress self_;
  TransportDispatcherListener* listener_;
  ZorvatConnectionOptions options_;
  HandshakeSecurity security_;
  DispatcherLimits limits_;
  // The server's key exchanges and the configs built on them, made with the
  // first client hello and renewed every refresh period; every server
  // handshake uses them (before the connections that point at them go).
  std::unique_ptr<CryptoWorkerPool> crypto_pool_;
  std::unique_ptr<ServerConfigCache> server_configs_;
  std::unique_ptr<PeriodicTimer> crypto_refresh_timer_;
  std::unordered_map<ConnectionKey, std::unique_ptr<EstablishedEntry>, ConnectionKeyHash>
      established_;
  std::unordered_map<ConnectionKey, DanglingPtr, ConnectionKeyHash> dangling_;
  std::unique_ptr<CertCache> cert_cache_;
  Counters counters_;
  std::unique_ptr<PeriodicTimer> report_timer_;
  int64_t reset_window_start_ = 0;
  int32_t resets_in_window_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_TRANSPORT_DISPATCHER_H_
