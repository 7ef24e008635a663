#ifndef SEK_SDK_SRC_UTILS_NET_NETWORK_INFO_H_
#define SEK_SDK_SRC_UTILS_NET_NETWORK_INFO_H_

// One report of the device's network as the platform gives it, with the
// network types and the address-family decision (IP type). The network
// monitor keeps the current one; the protocol clients read it to choose
// between IPv4 and IPv6 servers.

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace base {

enum NetworkType : int32_t {
  kNetworkUnknown = -1,
  kNetworkDisconnected = 0,
  kNetworkLan = 1,
  kNetworkWifi = 2,
  kNetwork2G = 3,
  kNetwork3G = 4,
  kNetwork4G = 5,
};

enum IpType : int32_t {
  kIpTypeIpv4 = 0,
  kIpTypeUndecided = 1,
  kIpTypeIpv6Nat64 = 2,
  kIpTypeIpv6Pure = 3,
};

// One network report, in the order the platform fills it.
struct NetworkInfo {
  std::string localIp4;
  std::string gatewayIp4;
  std::string localIp6;
  std::vector<std::string> localIpList;  // carried, not read by the monitor
  std::vector<std::string> dnsList;
  std::string gatewayIp6;
  int32_t networkType = kNetworkUnknown;
  int32_t networkSubtype = 0;
  int32_t signalLevel = 0;
  int32_t rssi = 0;
  int32_t asu = 0;
  std::string ssid;
  std::string bssid;
  // Names the network for caches that last only while it stays the same.
  std::string uuid;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_NETWORK_INFO_H_
