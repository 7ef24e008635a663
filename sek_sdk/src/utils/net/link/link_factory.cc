#include "sek_sdk/src/utils/net/link/link_factory.h"

#include <mutex>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/net/link/tcp_link.h"
#include "sek_sdk/src/utils/net/link/udp_link.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"

namespace qovix {
namespace commons {
namespace {

std::mutex g_name_mutex;
std::string& defaultName() {
  static std::string* name = new std::string("ap.qovix.io");
  return *name;
}

bool sameServer(const SocketAddress* a, const SocketAddress* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return sameEndpoint(*a, *b);
}

}  // namespace

void setDefaultTlsServerName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  defaultName() = name;
}

std::string defaultTlsServerName() {
  std::lock_guard<std::mutex> lock(g_name_mutex);
  return defaultName();
}

LinkFactory::LinkFactory(BaseWorker* worker, DomainResolver resolver)
    : worker_(worker),
      resolver_(std::move(resolver)),
      tls_context_(std::make_unique<TlsContext>()),
      udp_allocator_(std::make_unique<UdpAllocator>(worker)) {
  if (!tls_context_->init()) commons::log(kLogError, "[link] TLS context could not be set up; TLS links will fail");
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

std::shared_ptr<ProxyRecord> LinkFactory::udpProxyRecordHandle() const { return udp_allocator_->proxyRecord(); }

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
    commons::log(kLogWarning, "[link] cloud proxy type %d configured, but no proxy transport is available; links go direct",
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

void LinkFactory::onTcpProxyReady(IProxyTransport* transport, std::shared_ptr<TcpProxyClient> client) {
  if (transport == nullptr || transport != proxy_transport_.get() || client == tcp_proxy_) return;
  tcp_proxy_ = std::move(client);
  udp_proxy_record_.reset();
  udp_allocator_->setProxyRecord(nullptr);
  reportState(transport->proxyState(), transport->proxyAddress());
  emitProxyChanged();
}

void LinkFactory::onUdpProxyReady(IProxyTransport* transport, std::shared_ptr<ProxyRecord> record) {
  if (transport == nullptr || transport != proxy_transport_.get() || record == udp_proxy_record_) return;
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

ILink* LinkFactory::createDatagramLink(ILinkListener* listener, uint8_t direct, std::shared_ptr<ProxyRecord> record) {
  LinkSpec spec;
  spec.kind = kLinkSpecDatagram;
  spec.udpAllocator = udp_allocator_.get();
  spec.worker = worker_;
  spec.tcpProxy = tcp_proxy_.get();
  spec.direct = direct;
  spec.udpProxyRecord = std::move(record);
  return makeLink(listener, spec);
}

ILink* LinkFactory::createStreamLink(ILinkListener* listener, uint8_t direct, bool tls, const char* server_name) {
  LinkSpec spec;
  spec.kind = kLinkSpecStream;
  spec.worker = worker_;
  spec.tcpProxy = tcp_proxy_.get();
  spec.direct = direct;
  spec.tls = tls;
  if (tls) {
    spec.tlsContext = tls_context_.get();
    spec.serverName = server_name != nullptr ? server_name : defaultTlsServerName();
  }
  return makeLink(listener, spec);
}

ILink* LinkFactory::createTransportLink(ILinkListener* listener) {
  LinkSpec spec;
  spec.kind = kLinkSpecTransport;
  spec.worker = worker_;
  spec.linkFactory = this;
  return makeLink(listener, spec);
}

ILink* LinkFactory::createUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor) {
  LinkSpec spec;
  spec.kind = kLinkSpecDatagram;
  spec.udpAllocator = udp_allocator_.get();
  spec.worker = worker_;
  spec.tcpProxy = tcp_proxy_.get();
  return makeUdpLink(listener, acceptor, spec);
}

std::unique_ptr<LinkManager> LinkFactory::createLinkManager(ILinkListener* listener) {
  return std::make_unique<LinkManager>(this, worker_, listener);
}

DnsQuery* LinkFactory::resolveDomain(const std::string& domain, DomainResolveCallback callback) {
  if (!resolver_) return nullptr;
  return resolver_(worker_, domain, std::move(callback));
}

ILink* LinkFactory::makeLink(ILinkListener* listener, const LinkSpec& spec) {
  if (listener == nullptr || spec.worker == nullptr) return nullptr;
  switch (spec.kind) {
    case kLinkSpecTransport:
      if (spec.linkFactory == nullptr) return nullptr;
      commons::log(kLogWarning, "[link] no universal-transport link is available");
      return nullptr;
    case kLinkSpecStream:
      if (spec.direct == 0 && spec.tcpProxy != nullptr) {
        commons::log(kLogWarning, "[link] no proxy channel link is available for a stream through the TCP proxy");
        return nullptr;
      }
      if (spec.tls && (spec.tlsContext == nullptr || !spec.tlsContext->isValid())) {
        // TLS was asked for: never fall back to a plain connection.
        commons::log(kLogError, "[link] TLS stream link asked for without a usable TLS context");
        return nullptr;
      }
      return new TcpLink(listener, spec.tls ? spec.tlsContext : nullptr, spec.worker, spec.serverName);
    case kLinkSpecDatagram:
      return makeUdpLink(listener, nullptr, spec);
    default:
      return nullptr;
  }
}

ILink* LinkFactory::makeUdpLink(ILinkListener* listener, IUdpLinkAcceptor* acceptor, const LinkSpec& spec) {
  if (listener == nullptr || spec.worker == nullptr || spec.kind != kLinkSpecDatagram) return nullptr;
  if (spec.udpAllocator == nullptr) return nullptr;
  if (spec.direct != 0) {
    return new UdpLink(listener, acceptor, spec.udpAllocator, spec.worker, true, spec.udpProxyRecord);
  }
  if (spec.tcpProxy != nullptr) {
    commons::log(kLogWarning, "[link] no proxy channel link is available for datagrams through the TCP proxy");
    return nullptr;
  }
  return new UdpLink(listener, acceptor, spec.udpAllocator, spec.worker, false, nullptr);
}

}  // namespace commons
}  // namespace qovix
