#include "sek_sdk/src/utils/net/proxy/proxy_server_locator.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {
namespace {

// An empty channel name is sent as this text.
constexpr const char* kNoChannelName = "NULL";

template <typename T>
void keepUnlessEmpty(std::vector<T>& stored, const std::vector<T>& list) {
  if (!list.empty()) stored = list;
}

}  // namespace

uint32_t proxyServiceFlagOf(int type) {
  switch (type) {
    case 1:
    case 2:
      return kProxyServiceUdp;
    case 10:
    case 11:
      return kProxyServiceTcp;
    case 13:
    case 14:
      return kProxyServiceTls;
    default:
      return 0;
  }
}

bool proxyLookupUsesTls(int type) { return type == 13 || type == 14; }

ProxyServerLocator::ProxyServerLocator(ProxyLookupServiceMaker maker, int proxy_type)
    : maker_(std::move(maker)),
      service_flag_(proxyServiceFlagOf(proxy_type)),
      tls_(proxyLookupUsesTls(proxy_type)) {}

ProxyServerLocator::~ProxyServerLocator() {
  *alive_ = false;
  client_.reset();
  service_.reset();
}

void ProxyServerLocator::setAddressList1(const std::vector<std::string>& list) {
  keepUnlessEmpty(parts_.addressList1, list);
}
void ProxyServerLocator::setAddressList2(const std::vector<std::string>& list) {
  keepUnlessEmpty(parts_.addressList2, list);
}
void ProxyServerLocator::setAddressList3(const std::vector<std::string>& list) {
  keepUnlessEmpty(parts_.addressList3, list);
}
void ProxyServerLocator::setAddressList4(const std::vector<std::string>& list) {
  keepUnlessEmpty(parts_.addressList4, list);
}
void ProxyServerLocator::setPortList1(const std::vector<uint16_t>& list) {
  keepUnlessEmpty(parts_.portList1, list);
}
void ProxyServerLocator::setPortList2(const std::vector<uint16_t>& list) {
  keepUnlessEmpty(parts_.portList2, list);
}
void ProxyServerLocator::setPortList3(const std::vector<uint16_t>& list) {
  keepUnlessEmpty(parts_.portList3, list);
}

void ProxyServerLocator::setServerAddresses(const std::vector<std::string>& list, uint16_t port) {
  parts_.addressList5 = list;
  parts_.port5 = port;
}

void ProxyServerLocator::setServers(const std::vector<SocketAddress>& servers) {
  servers_ = servers;
  cursor_ = 0;
}

void ProxyServerLocator::request(const std::string& channel_name, const std::string& app_id,
                                 uint32_t uid, const std::string& sid) {
  if (cursor_ < servers_.size()) {
    const SocketAddress server = servers_[cursor_];
    cursor_ = (cursor_ + 1) % servers_.size();
    if (listener_ != nullptr) listener_->onProxyServer(&server, std::string());
    return;
  }
  if (!fetched_.empty()) {
    handOutFetched();
    return;
  }
  ensureClient();
  if (service_flag_ == 0 || !client_) return;
  pending_ = true;
  ProxyLookupRequest lookup;
  lookup.serviceFlag = service_flag_;
  lookup.channelName = channel_name.empty() ? kNoChannelName : channel_name;
  lookup.appId = app_id;
  lookup.uid = uid;
  lookup.sid = sid;
  client_->request(lookup);
}

void ProxyServerLocator::ensureClient() {
  if (client_) return;
  if (!service_) {
    if (!maker_) return;
    service_ = maker_(parts_, tls_);
    if (!service_) return;
  }
  std::weak_ptr<bool> alive = alive_;
  const bool stream_only = service_flag_ == kProxyServiceTcp || service_flag_ == kProxyServiceTls;
  client_ = service_->makeClient(
      tls_, stream_only, [this, alive](int code, const std::vector<ProxyServerAnswer>& servers) {
        std::shared_ptr<bool> live = alive.lock();
        if (live && *live) onAnswer(code, servers);
      });
}

void ProxyServerLocator::onAnswer(int code, const std::vector<ProxyServerAnswer>& servers) {
  if (code != 0 || servers.empty() || !pending_) return;
  for (const ProxyServerAnswer& server : servers) fetched_.push_back(server);
  handOutFetched();
}

void ProxyServerLocator::handOutFetched() {
  ProxyServerAnswer first = std::move(fetched_.front());
  fetched_.pop_front();
  pending_ = false;
  if (listener_ != nullptr) listener_->onProxyServer(&first.address, first.ticket);
}

void ProxyServerLocator::reset() {
  pending_ = false;
  // Answers still on their way from the old client are dropped.
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  client_.reset();
  fetched_.clear();
}

}  // namespace commons
}  // namespace qovix
