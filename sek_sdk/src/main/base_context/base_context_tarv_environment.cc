#include "sek_sdk/src/main/base_context/base_context_tarv_environment.h"

#include <utility>

#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"

namespace qovix {
namespace rtc {

BaseContextTarvEnvironment::BaseContextTarvEnvironment(base::BaseContext* context,
                                                       bool transport_mode, std::string sdk_version)
    : context_(context), transport_mode_(transport_mode), sdk_version_(std::move(sdk_version)) {}

std::vector<std::string> BaseContextTarvEnvironment::getIpList(int32_t kind) {
  return context_->getIpList(kind);
}

int32_t BaseContextTarvEnvironment::getAreaCount() {
  return static_cast<int32_t>(context_->getAreaCount());
}

std::string BaseContextTarvEnvironment::appId() { return context_->appId(); }

std::string BaseContextTarvEnvironment::getDomain(int32_t kind) {
  return context_->getDomain(kind);
}

std::string BaseContextTarvEnvironment::getAreaName() { return context_->getAreaName(); }

commons::LinkFactory* BaseContextTarvEnvironment::linkFactory() { return context_->linkFactory(); }

std::unique_ptr<commons::DnsQueryHandle> BaseContextTarvEnvironment::queryDns(
    const std::string& domain, DnsCallback callback) {
  return context_->queryDns(nullptr, domain, std::move(callback), false);
}

int32_t BaseContextTarvEnvironment::ipType() {
  const auto& monitor = context_->networkMonitor();
  return monitor ? monitor->ipType() : kIpv4;
}

base::NetworkInfo BaseContextTarvEnvironment::networkInfo() {
  const auto& monitor = context_->networkMonitor();
  return monitor ? monitor->networkInfo() : base::NetworkInfo();
}

void BaseContextTarvEnvironment::learnIpv6(const std::string& address) {
  const auto& monitor = context_->networkMonitor();
  if (monitor) monitor->learnIpv6Prefix(address);
}

Signal<>* BaseContextTarvEnvironment::ipLayerChangedSignal() {
  const auto& monitor = context_->networkMonitor();
  return monitor ? &monitor->ipLayerChanged : nullptr;
}

std::string BaseContextTarvEnvironment::device() { return context_->device(); }

}  // namespace rtc
}  // namespace qovix
