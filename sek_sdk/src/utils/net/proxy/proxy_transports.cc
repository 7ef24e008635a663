#include "sek_sdk/src/utils/net/proxy/proxy_transports.h"

#include <utility>
#include <vector>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/proxy/proxy_channel_link.h"
#include "sek_sdk/src/utils/net/proxy/tcp_proxy_client.h"
#include "sek_sdk/src/utils/net/proxy/udp_proxy_client.h"
#include "sek_sdk/src/utils/net/tls/tls_context.h"

namespace qovix {
namespace commons {
namespace {

bool usableAddress(const SocketAddress& address) { return address.isIpv4() || address.isIpv6(); }

bool hasTlsContext(ILinkFactory* factory) {
  TlsContext* context = factory != nullptr ? factory->tlsContext() : nullptr;
  return context != nullptr && context->isValid();
}

const ProxyLookupConfig& lookupOf(const CloudProxyConfig& config) {
  if (config.type >= 10 && config.type <= 12) return config.tcp;
  if (config.type >= 13 && config.type <= 15) return config.tls;
  return config.udp;
}

bool lookupSetUp(const CloudProxyConfig& config, ProxyServerLocator* locator,
                 const ProxyLookupConfig& lookup) {
  if (locator == nullptr) return false;
  if (!config.servers.empty()) {
    locator->setAddressList1(config.servers);
    locator->setAddressList2(config.servers);
  } else {
    if (lookup.addressList1.empty() && lookup.addressList2.empty() && lookup.addressList3.empty() &&
        lookup.addressList4.empty())
      return false;
    locator->setAddressList1(lookup.addressList1);
    locator->setAddressList2(lookup.addressList2);
  }
  locator->setAddressList3(lookup.addressList3);
  locator->setAddressList4(lookup.addressList4);
  if (config.port == 0) {
    if (lookup.portList1.empty() && lookup.portList2.empty() && lookup.portList3.empty())
      return false;
    locator->setPortList1(lookup.portList1);
    locator->setPortList2(lookup.portList2);
    locator->setPortList3(lookup.portList3);
  } else {
    const std::vector<uint16_t> only{config.port};
    locator->setPortList1(only);
    locator->setPortList2(only);
    locator->setPortList3(only);
  }
  return true;
}

std::unique_ptr<IProxyTransport> located(int type, LinkFactory* owner, ILinkFactory* factory,
                                         std::unique_ptr<ProxyServerLocator> locator) {
  if (type <= 3) return std::make_unique<UdpProxyTransport>(owner, std::move(locator), factory);
  const bool tls = type >= 13;
  return std::make_unique<TcpProxyTransport>(owner, tls, std::move(locator), factory);
}

}  // namespace

std::unique_ptr<IProxyTransport> createProxyTransport(ILinkFactory* factory,
                                                      const CloudProxyConfig& config,
                                                      LinkFactory* owner,
                                                      const ProxyLookupServiceMaker& lookup) {
  if (owner == nullptr) return nullptr;
  const int type = config.type;
  std::unique_ptr<ProxyServerLocator> locator;
  if (((type >= 1 && type <= 3) || (type >= 10 && type <= 15)) && factory != nullptr)
    locator = std::make_unique<ProxyServerLocator>(lookup, type);
  const ProxyLookupConfig& set = lookupOf(config);
  // TLS proxies run over TLS or not at all.
  const bool tls_type = type >= 13 && type <= 15;
  if (tls_type && !hasTlsContext(factory)) {
    commons::log(kLogError, "[proxy] cloud proxy type %d needs TLS, but no TLS context is usable",
                 type);
    return nullptr;
  }
  switch (type) {
    case 0: {
      if (config.servers.empty() || config.port == 0) return nullptr;
      const SocketAddress address = makeSocketAddress(config.servers.front(), config.port);
      if (!usableAddress(address)) return nullptr;
      return std::make_unique<FixedUdpProxyTransport>(owner, address);
    }
    case 1:
    case 10:
    case 13:
      if (!lookupSetUp(config, locator.get(), set)) return nullptr;
      return located(type, owner, factory, std::move(locator));
    case 2:
    case 11:
    case 14:
      if (!locator || config.servers.empty() ||
          (set.portList1.empty() && set.portList2.empty() && set.portList3.empty() &&
           config.port == 0))
        return nullptr;
      locator->setPortList1(set.portList1);
      locator->setPortList2(set.portList2);
      locator->setPortList3(set.portList3);
      locator->setServerAddresses(config.servers, config.port);
      return located(type, owner, factory, std::move(locator));
    case 3:
    case 12:
    case 15: {
      if (!locator || config.servers.empty() || config.port == 0) return nullptr;
      std::vector<SocketAddress> servers;
      for (const std::string& text : config.servers) {
        SocketAddress address = makeSocketAddress(text, config.port);
        if (usableAddress(address)) servers.push_back(address);
      }
      if (servers.empty()) return nullptr;
      locator->setServers(servers);
      return located(type, owner, factory, std::move(locator));
    }
    default:
      return nullptr;
  }
}

ProxyTransportMaker makeProxyTransportMaker(const ProxyLookupServiceMaker& lookup) {
  return [lookup](ILinkFactory* factory, const CloudProxyConfig& config, LinkFactory* owner) {
    return createProxyTransport(factory, config, owner, lookup);
  };
}

ILink* makeProxyChannelLink(ILinkListener* listener, const LinkSpec& params, uint32_t kind) {
  if (listener == nullptr || params.tcpProxy == nullptr) return nullptr;
  if (kind == kProxyChannelTcp && params.tls) {
    return new ProxyChannelLink(listener, params.tcpProxy, params.tlsContext, params.serverName);
  }
  return new ProxyChannelLink(listener, params.tcpProxy, kind);
}

UdpProxyTransport::UdpProxyTransport(LinkFactory* owner,
                                     std::unique_ptr<ProxyServerLocator> locator,
                                     ILinkFactory* factory)
    : owner_(owner), locator_(std::move(locator)), factory_(factory) {
  locator_->setListener(this);
}

UdpProxyTransport::~UdpProxyTransport() {
  client_.reset();
  start_info_.reset();
  record_.reset();
  locator_.reset();
}

void UdpProxyTransport::start(const ProxyStartInfo& info) {
  start_info_ = std::make_unique<ProxyStartInfo>(info);
  locator_->request(info.channelName, info.appId, info.uid, info.sid);
}

void UdpProxyTransport::stop() {
  locator_->reset();
  start_info_.reset();
  if (client_) client_->Stop();
  client_.reset();
  record_.reset();
}

bool UdpProxyTransport::isReady() const { return client_ && client_->IsLoggedIn(); }

const SocketAddress* UdpProxyTransport::proxyAddress() const {
  return record_ ? &record_->proxyAddress : nullptr;
}

void UdpProxyTransport::onProxyServer(const SocketAddress* address, const std::string& ticket) {
  if (address == nullptr || !start_info_) return;
  record_ = std::make_shared<ProxyRecord>();
  record_->proxyAddress = *address;
  record_->connectionId = 1;
  client_.reset();
  client_ = std::make_unique<UdpProxyClient>(factory_, this, record_);
  client_->Start(start_info_->sid, start_info_->appId, ticket);
}

void UdpProxyTransport::OnProxyReady() {
  if (owner_ != nullptr) owner_->onUdpProxyReady(this, record_);
}

void UdpProxyTransport::OnProxyFailed() {
  // The client is on the stack: it goes once its report returns.
  std::unique_ptr<UdpProxyClient> failed = std::move(client_);
  record_.reset();
  if (start_info_)
    locator_->request(start_info_->channelName, start_info_->appId, start_info_->uid,
                      start_info_->sid);
  if (failure_listener_ != nullptr) failure_listener_->onProxyTransportFailed(this);
  (void)failed;
}

TcpProxyTransport::TcpProxyTransport(LinkFactory* owner, bool tls,
                                     std::unique_ptr<ProxyServerLocator> locator,
                                     ILinkFactory* factory)
    : owner_(owner), tls_(tls), locator_(std::move(locator)), factory_(factory) {
  locator_->setListener(this);
}

TcpProxyTransport::~TcpProxyTransport() {
  proxy_address_.reset();
  start_info_.reset();
  client_.reset();
  locator_.reset();
}

void TcpProxyTransport::start(const ProxyStartInfo& info) {
  start_info_ = std::make_unique<ProxyStartInfo>(info);
  locator_->request(info.channelName, info.appId, info.uid, info.sid);
}

void TcpProxyTransport::stop() {
  locator_->reset();
  proxy_address_.reset();
  start_info_.reset();
  client_.reset();
}

bool TcpProxyTransport::isReady() const {
  return client_ && client_->isLinkUp() && client_->isJoined();
}

void TcpProxyTransport::onProxyServer(const SocketAddress* address, const std::string& ticket) {
  if (address == nullptr || !start_info_) return;
  proxy_address_ = std::make_unique<SocketAddress>(*address);
  client_ = std::make_shared<TcpProxyClient>(factory_->worker(), this, factory_->linkMaker(),
                                             tls_ ? factory_->tlsContext() : nullptr);
  client_->Start(*address, tls_, start_info_->sid, start_info_->appId, ticket);
}

void TcpProxyTransport::OnProxyReady() {
  if (owner_ != nullptr) owner_->onTcpProxyReady(this, client_);
}

void TcpProxyTransport::OnProxyFailed() {
  proxy_address_.reset();
  // The failing client reports from its own stack: keep it alive until the
  // report returns.
  std::shared_ptr<TcpProxyClient> failed = std::move(client_);
  if (start_info_)
    locator_->request(start_info_->channelName, start_info_->appId, start_info_->uid,
                      start_info_->sid);
  if (failure_listener_ != nullptr) failure_listener_->onProxyTransportFailed(this);
  (void)failed;
}

FixedUdpProxyTransport::FixedUdpProxyTransport(LinkFactory* owner, const SocketAddress& address)
    : owner_(owner), record_(std::make_shared<ProxyRecord>()) {
  record_->proxyAddress = address;
  record_->connectionId = 1;
}

void FixedUdpProxyTransport::start(const ProxyStartInfo&) {
  started_ = true;
  if (owner_ != nullptr) owner_->onUdpProxyReady(this, record_);
}

const SocketAddress* FixedUdpProxyTransport::proxyAddress() const {
  return started_ ? &record_->proxyAddress : nullptr;
}

}  // namespace commons
}  // namespace qovix
