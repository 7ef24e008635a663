#include "qovix_universal_transport/zorvat/core/session/session_builder.h"

#include <cstdio>
#include <utility>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

SessionBuilder::SessionBuilder(TransportServices* services, DatagramWriter* writer,
                               const commons::SocketAddress& self, const StreamFactory* factory,
                               SessionBuilderVisitor* visitor,
                               const ZorvatConnectionOptions* options,
                               const HandshakeSecurity& security, const DispatcherLimits& limits,
                               const SessionLimits& session_limits)
    : services_(services), factory_(factory), visitor_(visitor), session_limits_(session_limits) {
  ZORVAT_LOG(kTransportLogInfo) << "create session builder " << static_cast<const void*>(this);
  if (options != nullptr) options_ = *options;
  dispatcher_ = std::make_unique<TransportDispatcher>(services_, writer, self, this, options_,
                                                      security, limits);
}

SessionBuilder::~SessionBuilder() {
  if (dispatcher_ != nullptr && dispatcher_->in_callback()) {
    // Destroyed from inside a call of the dispatcher that did not come
    // through the builder (a handshake finished from one of the dispatcher's
    // own timers or a datagram handed to it directly): the dispatcher is
    // still on the stack. It goes when that call returns, taking the writer
    // and services its connections use.
    dispatcher_->SetListener(nullptr);
    dispatcher_->KeepUntilDestroyed(std::move(owned_writer_), std::move(owned_services_));
    DestroyOrDefer(dispatcher_.release());
    return;
  }
  // The dispatcher goes first: its connections' adapters point at the writer.
  dispatcher_.reset();
  owned_writer_.reset();
  owned_services_.reset();
}

void SessionBuilder::AdoptServices(std::unique_ptr<TransportServices> services) {
  owned_services_ = std::move(services);
}

void SessionBuilder::AdoptWriter(std::unique_ptr<DatagramWriter> writer) {
  owned_writer_ = std::move(writer);
}

SessionBuilderVisitor* SessionBuilder::SetVisitor(SessionBuilderVisitor* visitor) {
  SessionBuilderVisitor* previous = visitor_;
  visitor_ = visitor;
  return previous;
}

bool SessionBuilder::Connect(const commons::SocketAddress& peer, ZorvatConnectParams&& params) {
  CallbackScope scope(this);
  ZorvatConnectParams local = std::move(params);
  return dispatcher_->Connect(peer, std::move(local));
}

void SessionBuilder::ProcessDatagram(const commons::SocketAddress& self,
                                     const commons::SocketAddress& peer,
                                     const RefBufferSlice& datagram) {
  CallbackScope scope(this);
  dispatcher_->ProcessDatagram(self, peer, datagram);
}

void SessionBuilder::OnPacketWritten(const commons::SocketAddress& peer,
                                     const RefBufferSlice& datagram) {
  dispatcher_->OnPacketWritten(peer, datagram);
}

void SessionBuilder::OnNewConnection(TransportConnectionHolder* holder,
                                     const std::vector<uint8_t>& peer_data) {
  if (holder == nullptr || holder->get() == nullptr) return;
  CallbackScope scope(this);
  TransportConnection* connection = holder->Take();
  auto* session =
      new TransportSession(connection, factory_, nullptr, services_, options_, session_limits_);
  // Without a visitor the holder releases the session at once.
  SessionHolder session_holder(session);
  if (visitor_ != nullptr) visitor_->OnSessionCreated(&session_holder, peer_data);
}

void SessionBuilder::OnHandshakeFailed(const commons::SocketAddress& peer, uint16_t kind) {
  CallbackScope scope(this);
  if (visitor_ != nullptr) visitor_->OnConnectFailed(peer, kind);
}

}  // namespace zorvat
}  // namespace qovix
