#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CHANNEL_LINK_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CHANNEL_LINK_H_

// A link whose datagrams or bytes travel through one channel of a TCP cloud
// proxy client: "udp-tcpproxy" (kind 0) or "tcp-tcpproxy" (kind 1). A stream
// channel can carry TLS to its destination: the proxy then relays only
// records, and the link is up once the destination's certificate checked
// out for the server name.
//
//   ILink* link = new ProxyChannelLink(&owner, client.get(), kProxyChannelUdp);
//   link->connect(server);  // -> owner.onLinkConnected(link, true) when the channel is up
//
// Thread: the proxy client's worker (the link factory's); no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/proxy/tcp_proxy_client.h"
#include "sek_sdk/src/utils/net/socket/stream_buffer.h"
#include "sek_sdk/src/utils/net/tls/tls_transport.h"
#include "sek_sdk/src/utils/sync/deferred_delete.h"

namespace qovix {
namespace commons {

class TlsContext;

class ProxyChannelLink : public ILink,
                         public IProxyChannelListener,
                         public ITlsTransportOwner,
                         public DeferredDeletable {
 public:
  ProxyChannelLink(ILinkListener* listener, IProxyChannelProvider* provider, uint32_t kind);
  // A stream channel carrying TLS to its destination, whose certificate must
  // be valid for `server_name`; without a usable context the link never comes
  // up (it does not fall back to the clear).
  ProxyChannelLink(ILinkListener* listener, IProxyChannelProvider* provider, TlsContext* tls,
                   const std::string& server_name);
  ProxyChannelLink(const ProxyChannelLink&) = delete;
  ProxyChannelLink& operator=(const ProxyChannelLink&) = delete;

  // ILink
  bool connect(const SocketAddress& remote) override;
  bool connectWithData(const SocketAddress&, const std::vector<uint8_t>&) override { return false; }
  // -3 (kProxyNotJoined) without a provider or before the channel is ready.
  int sendMessage(const PackableMessage& message) override;
  int sendData(const uint8_t* data, uint32_t length) override;
  void setTimeout(int) override {}
  bool isConnected() const override;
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

  // ITlsTransportOwner
  void onTlsHandshakeDone(bool ok) override;
  void onTlsData(const uint8_t* data, size_t length) override;
  int sendTlsRecord(const uint8_t* data, size_t length) override;

 private:
  ~ProxyChannelLink() override;
  // Clears ready and tells the listener: an error when the channel was up,
  // else that it did not connect.
  void lose(int reason);
  // Hands stream bytes to the listener as whole records; a stream that
  // cannot be cut any more is closed.
  void feedFramer(const uint8_t* data, uint32_t length);
  void damaged();
  void makeFramer();
  void closeChannel();

  ILinkListener* listener_;
  IProxyChannelProvider* provider_;
  const uint32_t kind_;
  SocketAddress remote_;
  // Up for the listener (for TLS, once the handshake is done).
  bool ready_ = false;
  // The proxy made the channel and link_id_ is valid.
  bool channel_ready_ = false;
  uint16_t link_id_ = 0;
  // Set when the stream must run TLS; then it never talks in the clear.
  const bool tls_ = false;
  std::string server_name_;
  std::unique_ptr<TlsTransport> transport_;
  // Stream channels only: a record may come in several pieces, and one piece
  // may hold several records.
  std::unique_ptr<StreamBuffer> framer_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CHANNEL_LINK_H_
