#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_SERVER_CONNECTION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_SERVER_CONNECTION_H_

// The server side of one handshake: checks the client hello, computes the
// shared key, answers with its hello (repeated `copies` times) and hands the
// owner the connection once the client's response proves the exchange.
//
//   auto* server = new DanglingServerConnection(services, owner, peer, security);
//   if (!server->ProcessHandshakePacket(writer, self, peer, hello, size)) DestroyOrDefer(server);
//
// Until the client's response proves its address, at most three times the
// bytes received from it are sent back, so a forged source cannot turn the
// server into an amplifier. Only "CPTO" hellos with AES-GCM and a P-256
// exchange are served (legacy and plain handshakes only as the security
// settings allow). A client that demands a proof gets it from the security
// settings' proof source: the server hello then goes out as pieces of the
// compressed certificate chain, each with the signature. The whole
// handshake has 2000 ms.
//
// Thread: the transport's thread owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_worker_pool.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

class DanglingServerConnection final : public DanglingConnection {
 public:
  static constexpr int64_t kHandshakeTimeLimitMs = 2000;
  static constexpr size_t kMaxBufferedBytes = 16384;
  static constexpr uint32_t kAmplificationFactor = 3;

  // `pool` and `configs` (not owned, both or neither) give the server's
  // key exchange; without them the handshake makes a key pair of its own.
  DanglingServerConnection(TransportServices* services, DanglingConnectionOwner* owner,
                           const commons::SocketAddress& peer, const HandshakeSecurity& security,
                           CryptoWorkerPool* pool = nullptr,
                           const ServerConfigCache* configs = nullptr);
  ~DanglingServerConnection() override;

  bool ProcessHandshakePacket(DatagramWriter* writer, const commons::SocketAddress& self,
                              const commons::SocketAddress& peer, const HandshakePacket& packet,
                              size_t datagram_length) override;
  bool ProcessDataPacket(DatagramWriter* writer, const commons::SocketAddress& self,
                         const commons::SocketAddress& peer,
                         const RefBufferSlice& datagram) override;
  bool HasConnectionId() const override { return client_hello_.has_connection_id(); }
  uint64_t ConnectionId() const override { return client_hello_.connection_id(); }
  bool is_server() const override { return true; }

  bool replied() const { return replied_; }
  uint64_t received_bytes() const { return received_bytes_; }
  uint64_t sent_bytes() const { return sent_bytes_; }
  const HandshakePacket& server_hello() const { return server_hello_; }

 private:
  class SharedKeyJob;

  bool HandleClientHello(DatagramWriter* writer, const commons::SocketAddress& self,
                         const HandshakePacket& packet);
  bool HandleResponse(DatagramWriter* writer, const commons::SocketAddress& self,
                      const HandshakePacket& packet);
  // Writes the server hello unless the amplification budget is used up.
  bool WriteCapped(DatagramWriter* writer, const commons::SocketAddress& self,
                   HandshakePacket* packet);
  // The hellos of a proof, one per piece sent, into server_hello_pieces_;
  // false (the RST sent) when no proof can be made.
  // Writes the pieces not sent yet, as far as the budget goes.
  void SendPieces(DatagramWriter* writer, const commons::SocketAddress& self);
  bool BuildProofHellos(DatagramWriter* writer, const commons::SocketAddress& self,
                        const HandshakePacket& hello, const HandshakePacket& client_hello);
  void SendReset(DatagramWriter* writer, const commons::SocketAddress& self,
                 const HandshakePacket* answered, uint16_t kind);
  void OnTimeLimit();
  // The crypters from the shared key; false (the RST sent) when they cannot
  // be made.
  bool DeriveCrypters(DatagramWriter* writer, const commons::SocketAddress& self,
                      std::string_view shared_key);
  // The pool's answer for the stored client hello.
  void OnSharedKey(bool ok, const std::string& shared_key);
  // The server hello (with the proof when one was asked for) for the
  // stored client hello.
  void Reply(DatagramWriter* writer, const commons::SocketAddress& self);

  TransportServices* services_;
  DanglingConnectionOwner* owner_;
  commons::SocketAddress peer_;
  HandshakeSecurity security_;
  std::unique_ptr<Alarm> time_limit_;
  HandshakePacket client_hello_;
  bool has_client_hello_ = false;
  HandshakePacket server_hello_;
  // With a proof: every piece's hello sent, the last one also in
  // server_hello_.
  std::vector<HandshakePacket> server_hello_pieces_;
  // How many of them went out; the budget may hold some back.
  size_t pieces_sent_ = 0;
  uint32_t duplicate_hellos_ = 0;
  // Packet numbers the server hello went out under (one per piece sent).
  uint32_t piece_count_ = 1;
  bool replied_ = false;
  int64_t reply_time_ = 0;
  uint32_t copies_ = 3;
  CryptoWorkerPool* crypto_pool_;
  const ServerConfigCache* server_configs_;
  // While the pool computes the shared key: the reply waits, and goes out
  // through these.
  bool shared_key_pending_ = false;
  DatagramWriter* reply_writer_ = nullptr;
  commons::SocketAddress reply_self_;
  // Jobs hold it weakly: a result for a connection gone is dropped.
  std::shared_ptr<DanglingServerConnection*> anchor_;
  std::unique_ptr<HandshakeCryptoContext> crypto_;
  CrypterPair crypters_;
  ZorvatConnectionOptions peer_parameters_;
  std::vector<RefBufferSlice> buffered_;
  size_t buffered_bytes_ = 0;
  uint64_t received_bytes_ = 0;
  uint64_t sent_bytes_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_SERVER_CONNECTION_H_
