#ifndef SEK_SDK_SRC_UTILS_NET_LINK_LINK_FACTORY_H_
#define SEK_SDK_SRC_UTILS_NET_LINK_LINK_FACTORY_H_

// The process's maker of links and keeper of the cloud-proxy state. Link
// owners make their LinkManager through it; the links it makes follow the
// current proxy situation, and owners are told when that changes so that
// they can open new links.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"

namespace qovix {
namespace commons {

class BaseWorker;
class ILink;
class ILinkListener;
class IUdpLinkAcceptor;
class LinkManager;
class TcpProxyClient;
class TlsContext;
class UdpAllocator;
class DnsQuery;
class DnsQueryHandle;

// Where the proxy lookup of one proxy kind asks (handed to the locator).
struct ProxyLookupConfig {
  std::vector<std::string> addressList1;
  std::vector<std::string> addressList2;
  std::vector<std::string> addressList3;
  std::vector<std::string> addressList4;
  std::vector<uint16_t> portList1;
  std::vector<uint16_t> portList2;
  std::vector<uint16_t> portList3;
};

// The application's cloud-proxy configuration.
struct CloudProxyConfig {
  int type = 0;
  std::vector<std::string> servers;
  uint16_t port = 0;
  ProxyLookupConfig udp;
  ProxyLookupConfig tcp;
  ProxyLookupConfig tls;
};

struct ProxyStartInfo {
  std::string channelName;
  std::string appId;
  uint32_t uid = 0;
  std::string sid;
};

// A proxy transport finds a proxy server, logs into it and reports back to
// the factory (onTcpProxyReady / onUdpProxyReady).
class IProxyTransport {
 public:
  virtual ~IProxyTransport() = default;
  // 1 UDP proxy, 2 fixed-address UDP proxy, 3 TCP proxy, 4 TCP proxy over TLS.
  virtual int proxyState() const = 0;
  virtual void start(const ProxyStartInfo& info) = 0;
  virtual void stop() = 0;
  virtual bool isReady() const = 0;
  // The server in use, or null.
  virtual const SocketAddress* proxyAddress() const = 0;
};

enum LinkKindSpec : int { kLinkSpecDatagram = 0, kLinkSpecStream = 1, kLinkSpecTransport = 2 };

class ILinkFactory;
class LinkFactory;

// What the link maker receives.
struct LinkSpec {
  TlsContext* tlsContext = nullptr;
  std::string serverName;
  UdpAllocator* udpAllocator = nullptr;
  int kind = kLinkSpecDatagram;
  BaseWorker* worker = nullptr;
  TcpProxyClient* tcpProxy = nullptr;
  uint8_t direct = 0;
  // Set only when a stream link must run over TLS.
  bool tls = false;
  std::shared_ptr<ProxyRecord> udpProxyRecord;
  ILinkFactory* linkFactory = nullptr;
};

class ILinkMaker {
 public:
  virtual ~ILinkMaker() = default;
  virtual ILink* makeLink(ILinkListener* listener, const LinkSpec& params) = 0;
  virtual ILink* makeUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor,
                             const LinkSpec& params) = 0;
};

using DomainResolveCallback =
    std::function<void(int result, const std::vector<std::string>& addresses)>;
// Starts a DNS query for a domain on the factory's worker (the base
// context's query); null when DNS is off or the query did not start.
// Dropping the handle cancels the query.
using DomainResolver = std::function<std::unique_ptr<DnsQueryHandle>(
    BaseWorker* worker, const std::string& domain, DomainResolveCallback callback)>;

// Thread: the factory's worker (the major worker).
class ILinkFactory {
 public:
  virtual ~ILinkFactory() = default;
  virtual BaseWorker* worker() const = 0;
  virtual void setUdpProxyRecord(std::shared_ptr<ProxyRecord> record) = 0;
  virtual bool setProxyConfig(const CloudProxyConfig& config) = 0;
  virtual void startProxy(const ProxyStartInfo& info) = 0;
  virtual void clearProxy() = 0;
  virtual ILink* createDatagramLink(ILinkListener* listener, uint8_t direct,
                                    std::shared_ptr<ProxyRecord> record) = 0;
  // `server_name` null: the default TLS server name.
  virtual ILink* createStreamLink(ILinkListener* listener, uint8_t direct, bool tls,
                                  const char* server_name) = 0;
  virtual ILink* createTransportLink(ILinkListener* listener) = 0;
  virtual ILink* createUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor) = 0;
  virtual std::unique_ptr<LinkManager> createLinkManager(ILinkListener* listener) = 0;
  virtual ILinkMaker* linkMaker() = 0;
  virtual TlsContext* tlsContext() = 0;
  virtual bool hasProxyConfig() const = 0;
  virtual bool isProxyActive() const = 0;
  virtual std::shared_ptr<ProxyRecord> udpProxyRecordHandle() const = 0;
  virtual std::unique_ptr<DnsQueryHandle> resolveDomain(const std::string& domain,
                                                        DomainResolveCallback callback) = 0;
};

// The host name TLS links verify when their owner names none. Any thread.
void setDefaultTlsServerName(const std::string& name);
std::string defaultTlsServerName();

// Makes the proxy transport for a configuration; null when it cannot.
using ProxyTransportMaker = std::function<std::unique_ptr<IProxyTransport>(
    ILinkFactory* factory, const CloudProxyConfig& config, LinkFactory* owner)>;

// Makes the links that run through `params.tcpProxy`'s channels (kind 0
// datagrams, 1 a stream; a stream with `params.tls` runs TLS inside its
// channel). The proxy clients sit above the link layer, so their link maker
// is registered here. Null when the link cannot be made.
using ProxyLinkMaker =
    std::function<ILink*(ILinkListener* listener, const LinkSpec& params, uint32_t kind)>;

// Makes the links of kind kLinkSpecTransport. The universal transport sits
// above the link layer, so it registers its link maker here instead of being
// known to the factory. Null when the link cannot be made.
using TransportLinkMaker = std::function<ILink*(ILinkListener* listener, const LinkSpec& params)>;

// Thread: its worker (the major worker) owns it: every call happens there.
class LinkFactory : public ILinkFactory, public ILinkMaker {
 public:
  using ProxyChangedObserver = std::function<void()>;
  using ProxyStateObserver =
      std::function<void(int old_state, int new_state, const std::string& server)>;

  LinkFactory(BaseWorker* worker, DomainResolver resolver = nullptr);
  ~LinkFactory() override;
  LinkFactory(const LinkFactory&) = delete;
  LinkFactory& operator=(const LinkFactory&) = delete;

  // Called back by the proxy transport.
  void onTcpProxyReady(IProxyTransport* transport, std::shared_ptr<TcpProxyClient> client);
  void onUdpProxyReady(IProxyTransport* transport, std::shared_ptr<ProxyRecord> record);

  // Observers of the proxy path new links take, and of the proxy state.
  int addProxyChangedObserver(ProxyChangedObserver observer);
  int addProxyStateObserver(ProxyStateObserver observer);
  void removeObserver(int id);

  // Proxy transports come from this maker; without one no proxy transport is
  // made and links go direct.
  void setProxyTransportMaker(ProxyTransportMaker maker) {
    proxy_transport_maker_ = std::move(maker);
  }

  // Links through the TCP proxy come from this maker; without one none is
  // made while the TCP proxy is in use.
  void setProxyLinkMaker(ProxyLinkMaker maker) { proxy_link_maker_ = std::move(maker); }

  // Transport links come from this maker; without one none is made.
  void setTransportLinkMaker(TransportLinkMaker maker) { transport_link_maker_ = std::move(maker); }

  // ILinkFactory
  BaseWorker* worker() const override { return worker_; }
  void setUdpProxyRecord(std::shared_ptr<ProxyRecord> record) override;
  bool setProxyConfig(const CloudProxyConfig& config) override;
  void startProxy(const ProxyStartInfo& info) override;
  void clearProxy() override;
  ILink* createDatagramLink(ILinkListener* listener, uint8_t direct,
                            std::shared_ptr<ProxyRecord> record) override;
  ILink* createStreamLink(ILinkListener* listener, uint8_t direct, bool tls,
                          const char* server_name) override;
  ILink* createTransportLink(ILinkListener* listener) override;
  ILink* createUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor) override;
  std::unique_ptr<LinkManager> createLinkManager(ILinkListener* listener) override;
  ILinkMaker* linkMaker() override { return this; }
  TlsContext* tlsContext() override { return tls_context_.get(); }
  bool hasProxyConfig() const override { return proxy_config_ != nullptr; }
  bool isProxyActive() const override { return hasProxyConfig() && proxy_state_ != 0; }
  std::shared_ptr<ProxyRecord> udpProxyRecordHandle() const override;
  std::unique_ptr<DnsQueryHandle> resolveDomain(const std::string& domain,
                                                DomainResolveCallback callback) override;

  // ILinkMaker
  ILink* makeLink(ILinkListener* listener, const LinkSpec& params) override;
  ILink* makeUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor,
                     const LinkSpec& params) override;

  int proxyState() const { return proxy_state_; }
  const SocketAddress* proxyServer() const { return proxy_server_.get(); }
  UdpAllocator* udpAllocator() { return udp_allocator_.get(); }

 private:
  void reportState(int state, const SocketAddress* server);
  void dropReadyProxy();
  void emitProxyChanged();

  BaseWorker* worker_;
  DomainResolver resolver_;
  std::unique_ptr<TlsContext> tls_context_;
  std::unique_ptr<UdpAllocator> udp_allocator_;
  std::unique_ptr<IProxyTransport> proxy_transport_;
  std::shared_ptr<TcpProxyClient> tcp_proxy_;
  std::shared_ptr<ProxyRecord> udp_proxy_record_;
  int proxy_state_ = 0;
  std::unique_ptr<SocketAddress> proxy_server_;
  std::unique_ptr<CloudProxyConfig> proxy_config_;
  ProxyTransportMaker proxy_transport_maker_;
  TransportLinkMaker transport_link_maker_;
  ProxyLinkMaker proxy_link_maker_;
  int next_observer_id_ = 1;
  std::map<int, ProxyChangedObserver> changed_observers_;
  std::map<int, ProxyStateObserver> state_observers_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_LINK_LINK_FACTORY_H_
