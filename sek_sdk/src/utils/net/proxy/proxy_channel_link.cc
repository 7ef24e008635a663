#include "sek_sdk/src/utils/net/proxy/proxy_channel_link.h"

#include "sek_sdk/src/utils/net/socket/packed_message.h"

namespace qovix {
namespace commons {

ProxyChannelLink::ProxyChannelLink(ILinkListener* listener, IProxyChannelProvider* provider,
                                   uint32_t kind)
    : listener_(listener), provider_(provider), kind_(kind) {}

ProxyChannelLink::~ProxyChannelLink() {
  if (provider_ != nullptr) provider_->CloseChannel(kind_, this);
}

bool ProxyChannelLink::connect(const SocketAddress& remote) {
  if (provider_ == nullptr) return false;
  ready_ = false;
  remote_ = remote;
  // Leave any earlier channel first.
  provider_->CloseChannel(kind_, this);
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
  if (kind_ == kProxyChannelTcp) return provider_->SendTcp(link_id_, data, length);
  return provider_->SendUdp(link_id_, remote_, data, length);
}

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
  ready_ = true;
  if (listener_ != nullptr) listener_->onLinkConnected(this, true);
}

void ProxyChannelLink::lose(int reason) {
  CallbackScope scope(this);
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
  if (provider_ != nullptr) provider_->CloseChannel(kind_, this);
  if (!ready_) return;
  ready_ = false;
  if (listener_ != nullptr) listener_->onLinkError(this, kLinkErrorProxyReset);
}

void ProxyChannelLink::OnData(const uint8_t* data, uint32_t length) {
  CallbackScope scope(this);
  if (listener_ != nullptr) listener_->onLinkData(this, data, length);
}

void ProxyChannelLink::OnProxyDestroyed() {
  provider_ = nullptr;
  lose(kLinkErrorProxyDestroyed);
}

}  // namespace commons
}  // namespace qovix
