#include "sek_sdk/src/utils/net/link/link_factory.h"

#include <mutex>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/net/link/tcp_link.h"
#include "sek_sdk/src/utils/net/link/udp_link.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
namespace {

Mutex g_name_mutex;
std::string& defaultName() REQUIRES(g_name_mutex) {
  static std::string* name = new std::string("ap.qovix.io");
  return *name;
}

bool sameServer(const SocketAddress* a, const SocketAddress* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return sameEndpoint(*a, *b);
}

}  // namespace

void setDefaultTlsServerName(const std::string& name) {
  MutexLock lock(&g_name_mutex);
  defaultName() = name;
}

std::string defaultTlsServerName() {
  MutexLock lock(&g_name_mutex);
  return defaultName();
}

LinkFactory::LinkFactory(BaseWorker* worker, DomainResolver resolver)
    : worker_(worker),
      resolver_(std::move(resolver)),
      tls_context_(std::make_unique<TlsContext>()),
      udp_allocator_(std::make_unique<UdpAllocator>(worker)) {
  if (!tls_context_->init())
    commons::log(kLogError, "[link] TLS context could not be set up; TLS links will fail");
}

LinkFactory::~LinkFactory() {
  proxy_transport_.reset();
  tcp_proxy_.reset();
  udp_allocator_.reset();
}

int LinkFactory::addProxyChangedObserver(ProxyChangedObserver observer) {
  int id = next_observer_id_++;
  changed_observers_[id] = std::move(observer);
  return id;
}

int LinkFactory::addProxyStateObserver(ProxyStateObserver observer) {
  int id = next_observer_id_++;
  state_observers_[id] = std::move(observer);
  return id;
}

void LinkFactory::removeObserver(int id) {
  changed_observers_.erase(id);
  state_observers_.erase(id);
}

void LinkFactory::emitProxyChanged() {
  // A copy: observers may remove themselves.
  auto observers = changed_observers_;
  for (auto& item : observers) {
    if (item.second) item.second();
  }
}

void LinkFactory::setUdpProxyRecord(std::shared_ptr<ProxyRecord> record) {
  udp_allocator_->setProxyRecord(std::move(record));
  if (!tcp_proxy_) emitProxyChanged();
}

std::shared_ptr<ProxyRecord> LinkFactory::udpProxyRecordHandle() const {
  return udp_allocator_->proxyRecord();
}

void LinkFactory::dropReadyProxy() {
  if (!tcp_proxy_ && !udp_proxy_record_) return;
  tcp_proxy_.reset();
  udp_proxy_record_.reset();
  udp_allocator_->setProxyRecord(nullptr);
  reportState(0, nullptr);
  emitProxyChanged();
}

bool LinkFactory::setProxyConfig(const CloudProxyConfig& config) {
  if (proxy_config_ && proxy_config_->type == config.type && proxy_config_->port == config.port &&
      proxy_config_->servers == config.servers) {
    return false;
  }
  std::unique_ptr<IProxyTransport> transport;
  if (proxy_transport_maker_) {
    transport = proxy_transport_maker_(this, config, this);
  } else {
    commons::log(kLogWarning,
                 "[link] cloud proxy type %d configured, but no proxy transport is available; "
                 "links go direct",
                 config.type);
  }
  proxy_transport_ = std::move(transport);
  if (!proxy_transport_) dropReadyProxy();
  proxy_config_ = std::make_unique<CloudProxyConfig>(config);
  return true;
}

void LinkFactory::startProxy(const ProxyStartInfo& info) {
  if (proxy_transport_) proxy_transport_->start(info);
}

void LinkFactory::clearProxy() {
  proxy_config_.reset();
  if (proxy_transport_) proxy_transport_->stop();
  dropReadyProxy();
}

void LinkFactory::onTcpProxyReady(IProxyTransport* transport,
                                  std::shared_ptr<TcpProxyClient> client) {
  if (transport == nullptr || transport != proxy_transport_.get() || client == tcp_proxy_) return;
  tcp_proxy_ = std::move(client);
  udp_proxy_record_.reset();
  udp_allocator_->setProxyRecord(nullptr);
  reportState(transport->proxyState(), transport->proxyAddress());
  emitProxyChanged();
}

void LinkFactory::onUdpProxyReady(IProxyTransport* transport, std::shared_ptr<ProxyRecord> record) {
  if (transport == nullptr || transport != proxy_transport_.get() || record == udp_proxy_record_)
    return;
  udp_proxy_record_ = std::move(record);
  tcp_proxy_.reset();
  udp_allocator_->setProxyRecord(udp_proxy_record_);
  reportState(transport->proxyState(), transport->proxyAddress());
  emitProxyChanged();
}

void LinkFactory::reportState(int state, const SocketAddress* server) {
  if (state == proxy_state_ && sameServer(server, proxy_server_.get())) return;
  // A state without a server, or a server without a state, is no state.
  if ((state == 0) != (server == nullptr)) return;
  int old_state = proxy_state_;
  proxy_state_ = state;
  proxy_server_ = server != nullptr ? std::make_unique<SocketAddress>(*server) : nullptr;
  std::string text = server != nullptr ? formatSocketAddress(*server) : std::string();
  auto observers = state_observers_;
  for (auto& item : observers) {
    if (item.second) item.second(old_state, state, text);
  }
}

ILink* LinkFactory::createDatagramLink(ILinkListener* listener, uint8_t direct,
                                       std::shared_ptr<ProxyRecord> record) {
  LinkSpec params;
  params.kind = kLinkSpecDatagram;
  params.udpAllocator = udp_allocator_.get();
  params.worker = worker_;
  params.tcpProxy = tcp_proxy_.get();
  params.direct = direct;
  params.udpProxyRecord = std::move(record);
  return makeLink(listener, params);
}

ILink* LinkFactory::createStreamLink(ILinkListener* listener, uint8_t direct, bool tls,
                                     const char* server_name) {
  LinkSpec params;
  params.kind = kLinkSpecStream;
  params.worker = worker_;
  params.tcpProxy = tcp_proxy_.get();
  params.direct = direct;
  params.tls = tls;
  if (tls) {
    params.tlsContext = tls_context_.get();
    params.serverName = server_name != nullptr ? server_name : defaultTlsServerName();
  }
  return makeLink(listener, params);
}

ILink* LinkFactory::createTransportLink(ILinkListener* listener) {
  LinkSpec params;
  params.kind = kLinkSpecTransport;
  params.worker = worker_;
  params.linkFactory = this;
  return makeLink(listener, params);
}

ILink* LinkFactory::createUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor) {
  LinkSpec params;
  params.kind = kLinkSpecDatagram;
  params.udpAllocator = udp_allocator_.get();
  params.worker = worker_;
  params.tcpProxy = tcp_proxy_.get();
  return makeUdpLink(listener, acceptor, params);
}

std::unique_ptr<LinkManager> LinkFactory::createLinkManager(ILinkListener* listener) {
  return std::make_unique<LinkManager>(this, worker_, listener);
}

std::unique_ptr<DnsQueryHandle> LinkFactory::resolveDomain(const std::string& domain,
                                                           DomainResolveCallback callback) {
  if (!resolver_) return nullptr;
  return resolver_(worker_, domain, std::move(callback));
}

ILink* LinkFactory::makeLink(ILinkListener* listener, const LinkSpec& params) {
  if (listener == nullptr || params.worker == nullptr) return nullptr;
  switch (params.kind) {
    case kLinkSpecTransport:
      if (params.linkFactory == nullptr) return nullptr;
      if (!transport_link_maker_) {
        commons::log(kLogWarning, "[link] no universal-transport link is available");
        return nullptr;
      }
      return transport_link_maker_(listener, params);
    case kLinkSpecStream:
      if (params.direct == 0 && params.tcpProxy != nullptr) {
        if (params.tls && (params.tlsContext == nullptr || !params.tlsContext->isValid())) {
          // The channel would carry the stream in clear: not made at all.
          commons::log(kLogError,
                       "[link] TLS stream link through the TCP proxy asked for without a usable "
                       "TLS context");
          return nullptr;
        }
        if (proxy_link_maker_) return proxy_link_maker_(listener, params, 1);
        commons::log(
            kLogWarning,
            "[link] no proxy channel link is available for a stream through the TCP proxy");
        return nullptr;
      }
      if (params.tls && (params.tlsContext == nullptr || !params.tlsContext->isValid())) {
        // TLS was asked for: never fall back to a plain connection.
        commons::log(kLogError, "[link] TLS stream link asked for without a usable TLS context");
        return nullptr;
      }
      return new TcpLink(listener, params.tls ? params.tlsContext : nullptr, params.worker,
                         params.serverName);
    case kLinkSpecDatagram:
      return makeUdpLink(listener, nullptr, params);
    default:
      return nullptr;
  }
}

ILink* LinkFactory::makeUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor,
                                const LinkSpec& params) {
  if (listener == nullptr || params.worker == nullptr || params.kind != kLinkSpecDatagram)
    return nullptr;
  if (params.udpAllocator == nullptr) return nullptr;
  if (params.direct != 0) {
    return new UdpLink(listener, acceptor, params.udpAllocator, params.worker, true,
                       params.udpProxyRecord);
  }
  if (params.tcpProxy != nullptr) {
    if (proxy_link_maker_) return proxy_link_maker_(listener, params, 0);
    commons::log(kLogWarning,
                 "[link] no proxy channel link is available for datagrams through the TCP proxy");
    return nullptr;
  }
  return new UdpLink(listener, acceptor, params.udpAllocator, params.worker, false, nullptr);
}

}  // namespace commons
}  // namespace qovix
