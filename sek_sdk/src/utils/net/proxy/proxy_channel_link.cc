#include "sek_sdk/src/utils/net/proxy/proxy_channel_link.h"

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/socket/packed_message.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"

namespace qovix {
namespace commons {

ProxyChannelLink::ProxyChannelLink(ILinkListener* listener, IProxyChannelProvider* provider,
                                   uint32_t kind)
    : listener_(listener), provider_(provider), kind_(kind) {
  if (kind_ == kProxyChannelTcp) makeFramer();
}

ProxyChannelLink::ProxyChannelLink(ILinkListener* listener, IProxyChannelProvider* provider,
                                   TlsContext* tls, const std::string& server_name)
    : listener_(listener),
      provider_(provider),
      kind_(kProxyChannelTcp),
      tls_(true),
      server_name_(server_name) {
  if (tls != nullptr && tls->isValid()) transport_ = tls->createTransport(this);
  makeFramer();
}

ProxyChannelLink::~ProxyChannelLink() {
  closeChannel();
  transport_.reset();
  framer_.reset();
}

void ProxyChannelLink::makeFramer() {
  framer_ = std::make_unique<StreamBuffer>([this](const uint8_t* data, uint32_t length) {
    return listener_ != nullptr ? listener_->onLinkData(this, data, length)
                                : static_cast<int>(length);
  });
}

void ProxyChannelLink::closeChannel() {
  if (provider_ != nullptr) provider_->CloseChannel(kind_, this);
}

bool ProxyChannelLink::connect(const SocketAddress& remote) {
  if (provider_ == nullptr) return false;
  if (tls_ && !transport_) {
    commons::log(kLogError, "[tls] no usable TLS context for %s through the TCP proxy",
                 maskedAddressText(remote).c_str());
    return false;
  }
  ready_ = false;
  channel_ready_ = false;
  remote_ = remote;
  if (framer_) framer_->clear();
  // Leave any earlier channel first.
  closeChannel();
  return provider_->OpenChannel(this, kind_, remote);
}

int ProxyChannelLink::sendMessage(const PackableMessage& message) {
  std::vector<uint8_t> bytes;
  packMessage(message, &bytes);
  return sendData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

int ProxyChannelLink::sendData(const uint8_t* data, uint32_t length) {
  if (provider_ == nullptr || !ready_) return kProxyNotJoined;
  CallbackScope scope(this);
  if (tls_) {
    return transport_ && transport_->send(data, length) == static_cast<int>(length) ? kNetOk
                                                                                    : kNetFailed;
  }
  if (kind_ == kProxyChannelTcp) return provider_->SendTcp(link_id_, data, length);
  return provider_->SendUdp(link_id_, remote_, data, length);
}

bool ProxyChannelLink::isConnected() const { return provider_ != nullptr && ready_; }

LinkType ProxyChannelLink::linkType() const {
  return kind_ == kProxyChannelTcp ? kLinkTcpTcpProxy : kLinkUdpTcpProxy;
}

int ProxyChannelLink::socketHandle() const {
  return provider_ != nullptr ? provider_->SocketDescriptor() : kNoSocketHandle;
}

void ProxyChannelLink::release() {
  // Released inside a callback: nothing more is reported, and the link goes
  // when the callback returns.
  if (inCallback()) listener_ = nullptr;
  deleteOrDefer();
}

void ProxyChannelLink::OnChannelReady(uint16_t link_id) {
  CallbackScope scope(this);
  link_id_ = link_id;
  channel_ready_ = true;
  if (!tls_) {
    ready_ = true;
    if (listener_ != nullptr) listener_->onLinkConnected(this, true);
    return;
  }
  // The channel is up; the link is once the destination proved who it is.
  if (!transport_->init(server_name_) || !transport_->startHandshake()) {
    commons::log(kLogWarning, "[tls] cannot start TLS with %s through the TCP proxy",
                 maskedAddressText(remote_).c_str());
    closeChannel();
    channel_ready_ = false;
    if (listener_ != nullptr) listener_->onLinkConnected(this, false);
  }
}

void ProxyChannelLink::lose(int reason) {
  CallbackScope scope(this);
  channel_ready_ = false;
  if (ready_) {
    ready_ = false;
    if (listener_ != nullptr) listener_->onLinkError(this, reason);
  } else if (listener_ != nullptr) {
    listener_->onLinkConnected(this, false);
  }
}

void ProxyChannelLink::OnChannelClosed() { lose(kLinkErrorChannelClosed); }

void ProxyChannelLink::OnProxyReset() {
  CallbackScope scope(this);
  closeChannel();
  channel_ready_ = false;
  if (!ready_) return;
  ready_ = false;
  if (listener_ != nullptr) listener_->onLinkError(this, kLinkErrorProxyReset);
}

void ProxyChannelLink::OnData(const uint8_t* data, uint32_t length) {
  CallbackScope scope(this);
  if (tls_) {
    if (!transport_ || !channel_ready_) return;
    const bool was_established = transport_->isEstablished();
    transport_->onReceived(data, length);
    // A record that fails to decrypt ends the stream.
    if (was_established && transport_->isFailed()) damaged();
    return;
  }
  if (kind_ == kProxyChannelTcp) {
    feedFramer(data, length);
    return;
  }
  if (listener_ != nullptr) listener_->onLinkData(this, data, length);
}

void ProxyChannelLink::OnProxyDestroyed() {
  provider_ = nullptr;
  lose(kLinkErrorProxyDestroyed);
}

void ProxyChannelLink::feedFramer(const uint8_t* data, uint32_t length) {
  if (!framer_ || length == 0) return;
  if (!framer_->feed(data, length)) damaged();
}

void ProxyChannelLink::damaged() {
  commons::log(kLogWarning, "[link] stream from %s through the TCP proxy is damaged, closing it",
               maskedAddressText(remote_).c_str());
  if (framer_) framer_->clear();
  closeChannel();
  lose(kLinkErrorSocket);
}

void ProxyChannelLink::onTlsHandshakeDone(bool ok) {
  CallbackScope scope(this);
  if (!ok) {
    // A destination that could not be verified is sent nothing.
    commons::log(kLogWarning, "[tls] TLS with %s through the TCP proxy failed, channel closed",
                 maskedAddressText(remote_).c_str());
    closeChannel();
    lose(kLinkErrorSocket);
    return;
  }
  ready_ = true;
  if (listener_ != nullptr) listener_->onLinkConnected(this, true);
}

void ProxyChannelLink::onTlsData(const uint8_t* data, size_t length) {
  CallbackScope scope(this);
  feedFramer(data, static_cast<uint32_t>(length));
}

int ProxyChannelLink::sendTlsRecord(const uint8_t* data, size_t length) {
  if (provider_ == nullptr || !channel_ready_) return kNetFailed;
  return provider_->SendTcp(link_id_, data, static_cast<uint32_t>(length)) == kNetOk
             ? static_cast<int>(length)
             : kNetFailed;
}

}  // namespace commons
}  // namespace qovix
