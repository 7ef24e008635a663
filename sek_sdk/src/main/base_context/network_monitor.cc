#include "sek_sdk/src/main/base_context/network_monitor.h"

#include <arpa/inet.h>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {

const char* networkTypeName(int32_t type) {
  switch (type) {
    case kNetworkDisconnected:
      return "DISCONNECTED";
    case kNetworkLan:
      return "LAN";
    case kNetworkWifi:
      return "WIFI";
    case kNetwork2G:
      return "2G";
    case kNetwork3G:
      return "3G";
    case kNetwork4G:
      return "4G";
    default:
      return "NETWORK_UNKOWN";
  }
}

const char* ipTypeName(int32_t type) {
  switch (type) {
    case kIpTypeIpv4:
      return "Ipv4";
    case kIpTypeIpv6Nat64:
      return "Ipv6-Nat64";
    case kIpTypeIpv6Pure:
      return "Ipv6-Pure";
    default:
      return "IpType Unknown";
  }
}

bool isIpv6OnlyNetwork(const NetworkInfo& info) {
  if (commons::isPublicIpv4Address(info.localIp4, info.gatewayIp4)) return false;
  in6_addr v6{};
  if (info.localIp6.empty() ||
      inet_pton(AF_INET6, commons::stripZoneSuffix(info.localIp6).c_str(), &v6) != 1) {
    return false;
  }
  if ((v6.s6_addr[0] & 0xE0) != 0x20) return false;
  if (info.networkType != kNetworkLan && info.networkType != kNetworkWifi) return false;
  return info.localIp4.empty() || !info.gatewayIp6.empty();
}

std::string maskRadioNameForLog(const std::string& text) {
  if (text.size() < 3) return "****";
  return text.substr(0, 1) + "****" + text.substr(text.size() - 1);
}

std::shared_ptr<NetworkMonitor> NetworkMonitor::create(Sources sources) {
  return std::shared_ptr<NetworkMonitor>(new NetworkMonitor(std::move(sources)));
}

NetworkMonitor::NetworkMonitor(Sources sources) : sources_(std::move(sources)) {}

void NetworkMonitor::start() {
  NetworkInfo info;
  bool provided = sources_.networkInfo && sources_.networkInfo(&info);
  if (info.localIp4.empty() && sources_.localAddresses) {
    std::vector<std::string> addresses = sources_.localAddresses();
    if (!addresses.empty() && commons::isDottedQuad(addresses.front()) &&
        addresses.front() != "0.0.0.0") {
      info.localIp4 = addresses.front();
    }
  }
  if (provided) apply(info);
}

void NetworkMonitor::onNetworkChanged(const NetworkInfo& info) {
  std::weak_ptr<NetworkMonitor> weak = weak_from_this();
  std::shared_ptr<commons::BaseWorker> worker =
      sources_.majorWorker ? sources_.majorWorker() : nullptr;
  if (!worker) return;
  worker->asyncCall(QOVIX_FROM_HERE, [weak, info] {
    if (std::shared_ptr<NetworkMonitor> monitor = weak.lock()) monitor->apply(info);
  });
}

void NetworkMonitor::apply(const NetworkInfo& info) {
  ipv6_prefix_.clear();
  const int32_t old_type = info_.networkType;
  const bool old_v6 = isIpv6OnlyNetwork(info_);
  info_ = info;
  const bool new_v6 = isIpv6OnlyNetwork(info_);
  const bool changed = old_v6 != new_v6;
  if (info_.networkType == old_type && !changed) return;
  // The address family is decided again from the next server answer once
  // the network turns IPv6-only; leaving it goes back to IPv4.
  if (changed) ip_type_ = new_v6 ? kIpTypeUndecided : kIpTypeIpv4;
  commons::log(commons::kLogInfo,
               "network: '%s' -> '%s' ipv4/v6 '%s'/'%s' gw '%s'/'%s' subtype %d level %d ssid "
               "'%s' bssid '%s' rssi %d asu %d",
               networkTypeName(old_type), networkTypeName(info_.networkType),
               commons::maskForLog(info_.localIp4, '.').c_str(),
               commons::maskIpv6ForLog(info_.localIp6).c_str(),
               commons::maskForLog(info_.gatewayIp4, '.').c_str(),
               commons::maskIpv6ForLog(info_.gatewayIp6).c_str(), info_.networkSubtype,
               info_.signalLevel, maskRadioNameForLog(info_.ssid).c_str(),
               maskRadioNameForLog(info_.bssid).c_str(), info_.rssi, info_.asu);
  typeChanged.emit(changed, old_type, info_.networkType);
  // A subscriber may have applied another report meanwhile: read it again.
  const NetworkInfo now = info_;
  dnsListChanged.emit(now.dnsList, isIpv6OnlyNetwork(now));
}

void NetworkMonitor::decideIpType(const std::string& address) {
  if (ip_type_ != kIpTypeUndecided) {
    commons::log(commons::kLogInfo, "network: no need to decideIpType: currently is %s",
                 ipTypeName(ip_type_));
    return;
  }
  commons::SocketAddress socket = commons::makeSocketAddress(address, 0);
  ip_type_ = socket.isIpv4() || (socket.isIpv6() && commons::hasEmbeddedIpv4(socket))
                 ? kIpTypeIpv6Nat64
                 : kIpTypeIpv6Pure;
  commons::log(commons::kLogInfo, "network: decideIpType %s", ipTypeName(ip_type_));
}

bool NetworkMonitor::learnIpv6Prefix(const std::string& address) {
  if (!ipv6_prefix_.empty()) return false;
  if (address.empty() || address.find(':') == std::string::npos) return false;
  commons::log(commons::kLogInfo, "ipv6 from dns %s", commons::maskAddressForLog(address).c_str());
  in6_addr v6{};
  if (inet_pton(AF_INET6, commons::stripZoneSuffix(address).c_str(), &v6) != 1) return false;
  ipv6_prefix_.assign(reinterpret_cast<const char*>(v6.s6_addr), 12);
  return true;
}

}  // namespace base
}  // namespace qovix
