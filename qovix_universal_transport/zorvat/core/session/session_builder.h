#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_SESSION_BUILDER_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_SESSION_BUILDER_H_

// The entry of the universal transport for one user of a UDP socket: owns
// the transport dispatcher of that socket, starts client connects, and
// turns every connection whose handshake completes into a TransportSession
// that it hands to its owner.
//
//   auto builder = std::make_unique<SessionBuilder>(services, writer, self, &factory,
//                                                   this, &options, security);
//   builder->Connect(server, std::move(params));
//   builder->ProcessDatagram(self, peer, datagram);  // every datagram of the socket
//   void Owner::OnSessionCreated(SessionHolder* holder, const std::vector<uint8_t>&) {
//     session_ = holder->Take();                   // else it is released at once
//   }
//   DestroyOrDefer(builder.release());             // also from inside a callback
//
// Datagram delivery runs inside the builder's CallbackScope, so an owner may
// destroy it from any callback that delivery causes.
// Thread: the transport's thread owns it.

#include <cstdint>
#include <memory>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection/transport_dispatcher.h"
#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "qovix_universal_transport/zorvat/core/session/transport_session.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"

namespace qovix {
namespace zorvat {

// Holds a new session during OnSessionCreated; a session not taken is
// released when the call returns.
class SessionHolder {
 public:
  explicit SessionHolder(TransportSession* session) : session_(session) {}
  ~SessionHolder() {
    if (session_ != nullptr) session_->Release();
  }
  SessionHolder(const SessionHolder&) = delete;
  SessionHolder& operator=(const SessionHolder&) = delete;
  // The caller gives the session up with Release().
  TransportSession* Take() {
    TransportSession* session = session_;
    session_ = nullptr;
    return session;
  }
  TransportSession* get() const { return session_; }

 private:
  TransportSession* session_;
};

class SessionBuilderVisitor {
 public:
  virtual ~SessionBuilderVisitor() = default;
  // `peer_data` is what the peer sent with its last handshake packet.
  virtual void OnSessionCreated(SessionHolder* holder, const std::vector<uint8_t>& peer_data) = 0;
  virtual void OnConnectFailed(const commons::SocketAddress& peer, uint16_t error_kind) = 0;
};

class SessionBuilder final : public GuardedObject, public TransportDispatcherListener {
 public:
  // `services`, `writer` and `factory` must outlive the builder and every
  // session it made; null `options` means every option absent.
  SessionBuilder(TransportServices* services, DatagramWriter* writer,
                 const commons::SocketAddress& self, const StreamFactory* factory,
                 SessionBuilderVisitor* visitor, const ZorvatConnectionOptions* options,
                 const HandshakeSecurity& security,
                 const DispatcherLimits& limits = DispatcherLimits(),
                 const SessionLimits& session_limits = SessionLimits());
  SessionBuilder(const SessionBuilder&) = delete;
  SessionBuilder& operator=(const SessionBuilder&) = delete;

  // The builder owns them from now on (the platform and socket of its user).
  void AdoptServices(std::unique_ptr<TransportServices> services);
  void AdoptWriter(std::unique_ptr<DatagramWriter> writer);

  SessionBuilderVisitor* SetVisitor(SessionBuilderVisitor* visitor);
  // True when a handshake to `peer` started; the session arrives through
  // OnSessionCreated, a failure through OnConnectFailed.
  bool Connect(const commons::SocketAddress& peer, ZorvatConnectParams&& params);
  // Every datagram the socket receives.
  void ProcessDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                       const RefBufferSlice& datagram);
  void OnPacketWritten(const commons::SocketAddress& peer, const RefBufferSlice& datagram);

  // TransportDispatcherListener.
  void OnNewConnection(TransportConnectionHolder* holder,
                       const std::vector<uint8_t>& peer_data) override;
  void OnHandshakeFailed(const commons::SocketAddress& peer, uint16_t kind) override;

  const ZorvatConnectionOptions& options() const { return options_; }
  TransportDispatcher* dispatcher() const { return dispatcher_.get(); }

 private:
  ~SessionBuilder() override;

  std::unique_ptr<TransportServices> owned_services_;
  std::unique_ptr<DatagramWriter> owned_writer_;
  TransportServices* services_;
  const StreamFactory* factory_;
  SessionBuilderVisitor* visitor_;
  ZorvatConnectionOptions options_;
  SessionLimits session_limits_;
  std::unique_ptr<TransportDispatcher> dispatcher_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_SESSION_BUILDER_H_
