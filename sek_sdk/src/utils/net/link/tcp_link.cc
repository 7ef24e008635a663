#include "sek_sdk/src/utils/net/link/tcp_link.h"

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/packed_message.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/socket/tcp_client.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace commons {

TcpLink::TcpLink(ILinkListener* listener, TlsContext* tls, BaseWorker* worker,
                 const std::string& server_name)
    : listener_(listener), tls_(tls != nullptr), worker_(worker), server_name_(server_name) {
  // The transport is made now, holding its own reference to the context's
  // configuration: the link may outlive the factory that owns the context.
  if (tls != nullptr) transport_ = tls->createTransport(this);
}

TcpLink::~TcpLink() {
  failure_timer_.reset();
  framer_.reset();
  transport_.reset();
  // The client goes once its own callback, if one is running, has returned.
  client_.reset();
}

void TcpLink::release() {
  // Released inside one of its callbacks or calls: nothing more is reported
  // before the outermost ends and the link goes.
  if (inCallback()) listener_ = nullptr;
  deleteOrDefer();
}

bool TcpLink::connect(const SocketAddress& remote) {
  if (client_ != nullptr) return false;
  CallbackScope guard(this);
  remote_ = remote;
  NetworkEngine* engine = worker_ != nullptr ? worker_->ioEngine() : nullptr;
  if (engine == nullptr) return false;
  client_.reset(new TcpClient(
      engine, remote, [this](TcpClient*, bool ok) { onTcpConnected(ok); },
      [this](TcpClient*, const uint8_t* data, uint32_t length) { return onTcpData(data, length); },
      [this](TcpClient*) { onTcpClosed(); }, nullptr, true));
  if (!client_->connect()) reportFailureLater();
  return true;
}

void TcpLink::reportFailureLater() {
  // Always from the loop, never from inside the call that failed.
  failure_timer_ = worker_->createTimer(
      [this] {
        CallbackScope guard(this);
        failure_timer_.reset();
        if (listener_ != nullptr) listener_->onLinkConnected(this, false);
      },
      0, false);
  if (failure_timer_) failure_timer_->start(0);
}

void TcpLink::onTcpConnected(bool ok) {
  CallbackScope guard(this);
  if (!ok) {
    // The transport stays: a connection made again starts it afresh.
    reportFailureLater();
    return;
  }
  damaged_ = false;
  if (!tls_) {
    ready(true);
    return;
  }
  if (!transport_ || !transport_->init(server_name_) || !transport_->startHandshake()) {
    commons::log(kLogWarning, "[tls] cannot start TLS with %s, link closed",
                 maskedAddressText(remote_).c_str());
    transport_.reset();
    if (client_ != nullptr) client_->stop(false);
    reportFailureLater();
  }
}

int TcpLink::onTcpData(const uint8_t* data, uint32_t length) {
  CallbackScope guard(this);
  if (transport_) {
    bool was_established = transport_->isEstablished();
    transport_->onReceived(data, length);
    // A record that fails to decrypt ends the connection.
    if (was_established && transport_ && transport_->isFailed() && !damaged_) streamDamaged();
  } else if (!tls_) {
    feedFramer(data, length);
  }
  return static_cast<int>(length);
}

void TcpLink::onTcpClosed() {
  CallbackScope guard(this);
  // A TLS stream the server closes before the handshake is done (it refused
  // ours, or saw our alert about its certificate first) never came up: a
  // failed connection, as when our side refuses the certificate.
  if (tls_ && !framer_) {
    failure_timer_.reset();
    if (listener_ != nullptr) listener_->onLinkConnected(this, false);
    return;
  }
  if (listener_ != nullptr) listener_->onLinkError(this, kLinkErrorSocket);
}

void TcpLink::ready(bool ok) {
  if (ok && !framer_) {
    framer_ = std::make_unique<StreamBuffer>(
        [this](const uint8_t* data, uint32_t length) {
          return listener_ != nullptr ? listener_->onLinkData(this, data, length)
                                      : static_cast<int>(length);
        },
        kFramerLimit);
  }
  failure_timer_.reset();
  if (listener_ != nullptr) listener_->onLinkConnected(this, ok);
}

void TcpLink::feedFramer(const uint8_t* data, uint32_t length) {
  if (!framer_ || damaged_ || length == 0) return;
  if (!framer_->feed(data, length)) streamDamaged();
}

void TcpLink::streamDamaged() {
  // A stream whose records cannot be cut any more is of no further use.
  damaged_ = true;
  commons::log(kLogWarning, "[link] stream from %s is damaged, closing it",
               maskedAddressText(remote_).c_str());
  if (framer_) framer_->clear();
  if (client_ != nullptr) client_->stop(false);
  if (listener_ != nullptr) listener_->onLinkError(this, kLinkErrorSocket);
}

void TcpLink::onTlsHandshakeDone(bool ok) {
  CallbackScope guard(this);
  // A connection whose server could not be verified carries nothing.
  if (!ok && client_ != nullptr) client_->stop(false);
  ready(ok);
}

void TcpLink::onTlsData(const uint8_t* data, size_t length) {
  CallbackScope guard(this);
  feedFramer(data, static_cast<uint32_t>(length));
}

int TcpLink::sendTlsRecord(const uint8_t* data, size_t length) {
  if (client_ == nullptr) return kNetFailed;
  return client_->sendData(data, static_cast<uint32_t>(length)) == kNetOk ? static_cast<int>(length)
                                                                          : kNetFailed;
}

bool TcpLink::isConnected() const {
  if (client_ == nullptr || !client_->isConnected()) return false;
  if (tls_) return transport_ && transport_->isEstablished();
  return true;
}

int TcpLink::sendData(const uint8_t* data, uint32_t length) {
  if (!isConnected()) return kNetFailed;
  if (transport_)
    return transport_->send(data, length) == static_cast<int>(length) ? kNetOk : kNetFailed;
  return client_->sendData(data, length);
}

int TcpLink::sendMessage(const PackableMessage& message) {
  std::vector<uint8_t> bytes;
  packMessage(message, &bytes);
  return sendData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void TcpLink::setTimeout(int seconds) {
  if (client_ != nullptr && seconds > 0) client_->setTimeout(static_cast<uint32_t>(seconds));
}

}  // namespace commons
}  // namespace qovix
