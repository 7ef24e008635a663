#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CHANNEL_LINK_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CHANNEL_LINK_H_

// A link whose datagrams or bytes travel through one channel of a TCP cloud
// proxy client: "udp-tcpproxy" (kind 0) or "tcp-tcpproxy" (kind 1).
//
//   ILink* link = new ProxyChannelLink(&owner, client.get(), kProxyChannelUdp);
//   link->connect(server);  // -> owner.onLinkConnected(link, true) when the channel is up
//
// Thread: the proxy client's worker (the link factory's); no locks.

#include <cstdint>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/proxy/tcp_proxy_client.h"
#include "sek_sdk/src/utils/sync/deferred_delete.h"

namespace qovix {
namespace commons {

class ProxyChannelLink : public ILink, public IProxyChannelListener, public DeferredDeletable {
 public:
  ProxyChannelLink(ILinkListener* listener, IProxyChannelProvider* provider, uint32_t kind);
  ProxyChannelLink(const ProxyChannelLink&) = delete;
  ProxyChannelLink& operator=(const ProxyChannelLink&) = delete;

  // ILink
  bool connect(const SocketAddress& remote) override;
  bool connectWithData(const SocketAddress&, const std::vector<uint8_t>&) override { return false; }
  // -3 (kProxyNotJoined) without a provider or before the channel is ready.
  int sendMessage(const PackableMessage& message) override;
  int sendData(const uint8_t* data, uint32_t length) override;
  void setTimeout(int) override {}
  bool isConnected() const override { return provider_ != nullptr && ready_; }
  SocketAddress remoteAddress() const override { return remote_; }
  LinkType linkType() const override;
  int socketHandle() const override;
  void release() override;
  void setListener(ILinkListener* listener) override { listener_ = listener; }

  // IProxyChannelListener
  void OnChannelReady(uint16_t link_id) override;
  void OnChannelClosed() override;
  void OnProxyJoined() override {}
  void OnProxyReset() override;
  void OnData(const uint8_t* data, uint32_t length) override;
  void OnProxyDestroyed() override;

 private:
  ~ProxyChannelLink() override;
  // Clears ready and tells the listener: an error when the channel was up,
  // else that it did not connect.
  void lose(int reason);

  ILinkListener* listener_;
  IProxyChannelProvider* provider_;
  const uint32_t kind_;
  SocketAddress remote_;
  bool ready_ = false;
  uint16_t link_id_ = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CHANNEL_LINK_H_
