#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_CLIENT_CONNECTION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_CLIENT_CONNECTION_H_

// The client side of one handshake: sends the hello (repeated on a timer
// with a capped, jittered back-off), judges the server's answer, negotiates
// the packet keys and answers with its response, which carries the initial
// data sealed under the new keys.
//
//   auto* client = new DanglingClientConnection(services, writer, self, owner, options, security);
//   if (!client->Connect(peer, std::move(params))) DestroyOrDefer(client);
//
// Refuses to connect without crypto (unless the security settings allow a
// plain handshake) and with any pair but AES-GCM and a P-256 exchange (unless
// the policy admits legacy crypto). A connect that names the server demands
// its proof: the server's certificate chain, sent in pieces, must lead to
// the security settings' roots and cover the name, and the server must have
// signed our hello and its crypto message with the leaf's key; until all of
// that holds nothing of the initial data leaves. An RST counts only when it
// acknowledges our hello; data packets before the server's answer are dropped.
//
// Thread: the transport's thread owns it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/connection/cert_pieces.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

class DanglingClientConnection final : public DanglingConnection {
 public:
  enum State : int { kUnconnected = 0, kSynSent = 1, kSynReceived = 2 };
  static constexpr int64_t kBaseRetransmitMs = 150;
  // The back-off never waits longer than this (minus up to kJitterMs).
  static constexpr int64_t kMaxRetransmitMs = 8000;
  static constexpr int64_t kJitterMs = 500;
  // A hello that demands a proof is filled up to this size, so that the
  // server's budget of three times the bytes it received covers the pieces
  // of its certificate chain.
  static constexpr size_t kProofHelloSize = 1200;
  // Most certificates a server's chain may hold.
  static constexpr size_t kMaxChainCertificates = 8;

  DanglingClientConnection(TransportServices* services, DatagramWriter* writer,
                           const commons::SocketAddress& self, DanglingConnectionOwner* owner,
                           const ZorvatConnectionOptions& options,
                           const HandshakeSecurity& security);
  ~DanglingClientConnection() override;

  // False, nothing sent, when the settings are refused.
  bool Connect(const commons::SocketAddress& peer, ZorvatConnectParams&& params);

  bool ProcessHandshakePacket(DatagramWriter* writer, const commons::SocketAddress& self,
                              const commons::SocketAddress& peer, const HandshakePacket& packet,
                              size_t datagram_length) override;
  bool ProcessDataPacket(DatagramWriter* writer, const commons::SocketAddress& self,
                         const commons::SocketAddress& peer,
                         const RefBufferSlice& datagram) override;
  bool HasConnectionId() const override { return connection_id_.has_value(); }
  uint64_t ConnectionId() const override { return connection_id_.value_or(0); }
  bool is_server() const override { return false; }

  int state() const { return state_; }
  uint32_t attempt() const { return attempt_; }
  uint32_t copies() const { return copies_; }
  const HandshakePacket& client_hello() const { return client_hello_; }
  const Alarm& retransmission_alarm() const { return *retransmission_alarm_; }
  // The delay armed for `attempt` with the random draw `r`.
  static int64_t RetransmitDelay(uint32_t attempt, uint32_t r);

 private:
  uint32_t Random32();
  bool SendClientHello(bool rebuild);
  void OnRetransmissionAlarm();
  void OnConnectTimeout();
  void SendReset(DatagramWriter* writer, const commons::SocketAddress& self,
                 const HandshakePacket* answered, std::optional<uint16_t> kind);
  bool HandleServerHello(DatagramWriter* writer, const commons::SocketAddress& self,
                         const HandshakePacket& packet);
  bool HandleSimultaneousSyn(DatagramWriter* writer, const commons::SocketAddress& self,
                             const HandshakePacket& packet);
  bool SendResponse(DatagramWriter* writer, const commons::SocketAddress& self,
                    const HandshakePacket& received, bool with_perspective);
  void Complete(DatagramWriter* writer, const commons::SocketAddress& self);
  // With a server name: the stored server hello's proof, checked.
  bool VerifyServerProof();

  TransportServices* services_;
  DatagramWriter* writer_;
  commons::SocketAddress self_;
  commons::SocketAddress peer_;
  DanglingConnectionOwner* owner_;
  ZorvatConnectionOptions options_;
  HandshakeSecurity security_;
  std::vector<uint8_t> initial_data_;
  std::vector<uint8_t> transport_params_;
  int state_ = kUnconnected;
  std::unique_ptr<Alarm> retransmission_alarm_;
  std::unique_ptr<Alarm> connect_timeout_alarm_;
  uint32_t attempt_ = 0;
  uint32_t copies_ = 3;
  int64_t first_send_time_ = 0;
  std::unique_ptr<HandshakeCryptoContext> crypto_;
  std::string server_name_;
  std::unique_ptr<ProofVerifier> verifier_;
  std::unique_ptr<CertPieceCollector> pieces_;
  CrypterPair crypters_;
  std::optional<uint64_t> connection_id_;
  HandshakePacket client_hello_;
  bool has_client_hello_ = false;
  HandshakePacket server_hello_;
  HandshakePacket response_;
  bool has_response_ = false;
  int32_t perspective_ = kPerspectiveClient;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_CLIENT_CONNECTION_H_
