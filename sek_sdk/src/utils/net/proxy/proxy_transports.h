#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_TRANSPORTS_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_TRANSPORTS_H_

// The cloud proxies: the UDP proxy client (udp_proxy_client.h), the TCP/TLS
// proxy client (tcp_proxy_client.h) with links through its channels
// (proxy_channel_link.h), the lookup of the proxy servers
// (proxy_server_locator.h) and their wire messages (proxy_messages.h). The link
// factory runs them through this header, on its worker.
//
// The proxy transports the link factory runs for a cloud-proxy
// configuration: a UDP proxy found through the access points or named by
// the configuration, a TCP proxy (plain or TLS), or a fixed UDP proxy used
// without lookup or login.
//
//   factory.setProxyTransportMaker(makeProxyTransportMaker(lookup_maker));
//   factory.setProxyLinkMaker(makeProxyChannelLink);
//
// Thread: the link factory's worker (the major worker); no locks.

#include <memory>
#include <string>

#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/proxy/proxy_client_observer.h"
#include "sek_sdk/src/utils/net/proxy/proxy_server_locator.h"
#include "sek_sdk/src/utils/net/socket/udp_proxy_header.h"

namespace qovix {
namespace commons {

class TcpProxyClient;
class UdpProxyClient;

// Told, with the transport, each time its proxy client failed.
class IProxyFailureListener {
 public:
  virtual ~IProxyFailureListener() = default;
  virtual void onProxyTransportFailed(IProxyTransport* transport) = 0;
};

// The transport of `config`, or null when the configuration cannot work
// (missing servers, port or lists, an unknown type, or a TLS type (13 to 15)
// without a usable TLS context: TLS proxies never run plain).
std::unique_ptr<IProxyTransport> createProxyTransport(ILinkFactory* factory,
                                                      const CloudProxyConfig& config,
                                                      LinkFactory* owner,
                                                      const ProxyLookupServiceMaker& lookup);

// The link factory's maker seam, bound to the access-point lookups.
ProxyTransportMaker makeProxyTransportMaker(const ProxyLookupServiceMaker& lookup);

// A proxy channel link (kind 0 UDP, 1 TCP) over `params.tcpProxy`; a TCP
// one with `params.tls` runs TLS to its destination inside the channel.
ILink* makeProxyChannelLink(ILinkListener* listener, const LinkSpec& params, uint32_t kind);

class UdpProxyTransport : public IProxyTransport,
                          public IProxyClientObserver,
                          public IProxyServerListener {
 public:
  UdpProxyTransport(LinkFactory* owner, std::unique_ptr<ProxyServerLocator> locator,
                    ILinkFactory* factory);
  ~UdpProxyTransport() override;

  int proxyState() const override { return 1; }
  void setFailureListener(IProxyFailureListener* listener) { failure_listener_ = listener; }
  void start(const ProxyStartInfo& info) override;
  void stop() override;
  bool isReady() const override;
  const SocketAddress* proxyAddress() const override;
  void OnProxyReady() override;
  void OnProxyFailed() override;
  void onProxyServer(const SocketAddress* address, const std::string& ticket) override;

 private:
  LinkFactory* owner_;
  std::unique_ptr<ProxyServerLocator> locator_;
  ILinkFactory* factory_;
  IProxyFailureListener* failure_listener_ = nullptr;
  std::shared_ptr<ProxyRecord> record_;
  std::unique_ptr<ProxyStartInfo> start_info_;
  std::unique_ptr<UdpProxyClient> client_;
};

class TcpProxyTransport : public IProxyTransport,
                          public IProxyClientObserver,
                          public IProxyServerListener {
 public:
  TcpProxyTransport(LinkFactory* owner, bool tls, std::unique_ptr<ProxyServerLocator> locator,
                    ILinkFactory* factory);
  ~TcpProxyTransport() override;

  int proxyState() const override { return tls_ ? 4 : 3; }
  void setFailureListener(IProxyFailureListener* listener) { failure_listener_ = listener; }
  void start(const ProxyStartInfo& info) override;
  void stop() override;
  bool isReady() const override;
  const SocketAddress* proxyAddress() const override { return proxy_address_.get(); }
  void OnProxyReady() override;
  void OnProxyFailed() override;
  void onProxyServer(const SocketAddress* address, const std::string& ticket) override;

 private:
  LinkFactory* owner_;
  const bool tls_;
  std::unique_ptr<ProxyServerLocator> locator_;
  ILinkFactory* factory_;
  std::shared_ptr<TcpProxyClient> client_;
  IProxyFailureListener* failure_listener_ = nullptr;
  std::unique_ptr<ProxyStartInfo> start_info_;
  std::unique_ptr<SocketAddress> proxy_address_;
};

class FixedUdpProxyTransport : public IProxyTransport {
 public:
  FixedUdpProxyTransport(LinkFactory* owner, const SocketAddress& address);

  int proxyState() const override { return 2; }
  void start(const ProxyStartInfo& info) override;
  void stop() override { started_ = false; }
  bool isReady() const override { return started_; }
  const SocketAddress* proxyAddress() const override;

 private:
  LinkFactory* owner_;
  std::shared_ptr<ProxyRecord> record_;
  bool started_ = false;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_TRANSPORTS_H_
