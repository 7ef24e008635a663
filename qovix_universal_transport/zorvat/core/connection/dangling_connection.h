#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_CONNECTION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_CONNECTION_H_

// A handshake in progress, on either side, as the dispatcher sees it: it
// takes the handshake and data packets of its peer and ends by handing its
// owner a completed handshake or an error kind.
//
//   owner->OnHandshakeComplete(this, writer, self, peer, std::move(done));
//
// The owner destroys both sides with DestroyOrDefer, so a call out to the
// owner may end their life.
// Thread: the transport's thread owns both sides.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_connection.h"
#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "qovix_universal_transport/zorvat/core/handshake_packet.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_policy.h"
#include "qovix_universal_transport/zorvat/core/security/proof.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"

namespace qovix {
namespace zorvat {

// Why a handshake or connection was discarded.
enum HandshakeErrorKind : uint16_t {
  kFailToParseNetworkPacket = 0,
  kFailToParseInitialPacket = 1,
  kFailToParseDataPacket = 2,
  kUnsupportedInitialPacket = 3,
  kInvalidHandshake = 4,
  kInvalidCryptoHandshake = 5,
  kInvalidCryptoComputeSharedKey = 6,
  kInvalidProofDemand = 7,
  kInvalidDataPacket = 8,
  kHandshakeTimedOut = 9,
  kResetByPeer = 10,
  kErrorEventTypeCount = 11,
};

// "kFailToParseNetworkPacket" ... "kResetByPeer", else "INVALID_ERROR_TYPE".
const char* HandshakeErrorKindName(uint16_t kind);

// Security settings of both handshake sides; set by the application.
struct HandshakeSecurity {
  // Admits the legacy crypters and key exchange.
  CryptoPolicy policy;
  // Handshakes without "CPTO" (the login in the clear); tests only.
  bool allow_plain_handshake = false;
  // Client: the roots a server's chain must lead to when the connect names
  // the server.
  CertVerifierOptions proof_trust;
  // Server: the certificates it proves its names with; none refuses every
  // client that asks for a proof. Shared by the handshakes it serves.
  std::shared_ptr<ProofSource> proof_source;
};

// What a finished handshake hands to its owner.
struct CompletedHandshake {
  HandshakeResult result;
  std::vector<RefBufferSlice> buffered_data;
  ZorvatConnectionOptions peer_parameters;
  std::vector<uint8_t> peer_data;
  HandshakePacket own_last_packet;
  HandshakePacket received_packet;
  CrypterPair crypters;
};

class DanglingConnection;

class DanglingConnectionOwner {
 public:
  virtual ~DanglingConnectionOwner() = default;
  // The owner discards the connection.
  virtual void OnHandshakeError(DanglingConnection* connection, const commons::SocketAddress& peer,
                                uint16_t kind) = 0;
  virtual void OnHandshakeComplete(DanglingConnection* connection, DatagramWriter* writer,
                                   const commons::SocketAddress& self,
                                   const commons::SocketAddress& peer,
                                   CompletedHandshake&& done) = 0;
  // A client hello with a new packet number for a running server handshake:
  // the owner discards the connection and starts over with the packet.
  virtual void RestartAsNewClientHello(DanglingConnection* connection, DatagramWriter* writer,
                                       const commons::SocketAddress& self,
                                       const commons::SocketAddress& peer,
                                       const HandshakePacket& packet) = 0;
  // The pieces of `chain` compressed, and the compressed length; false when
  // it cannot be compressed. This default compresses on every call.
  virtual bool GetCompressedCertChain(const CertificateChain& chain,
                                      std::vector<std::string>* pieces, uint32_t* length);
};

class DanglingConnection : public GuardedObject {
 public:
  ~DanglingConnection() override = default;
  // False for an RST or a refused packet.
  virtual bool ProcessHandshakePacket(DatagramWriter* writer, const commons::SocketAddress& self,
                                      const commons::SocketAddress& peer,
                                      const HandshakePacket& packet, size_t datagram_length) = 0;
  // True only when the packet completed the handshake.
  virtual bool ProcessDataPacket(DatagramWriter* writer, const commons::SocketAddress& self,
                                 const commons::SocketAddress& peer,
                                 const RefBufferSlice& datagram) = 0;
  virtual bool HasConnectionId() const = 0;
  virtual uint64_t ConnectionId() const = 0;
  virtual bool is_server() const = 0;
};

// Serialises `packet` once and writes it; false when it could not be sent.
bool WriteHandshakePacket(DatagramWriter* writer, const commons::SocketAddress& self,
                          const commons::SocketAddress& peer, HandshakePacket* packet);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_DANGLING_CONNECTION_H_
