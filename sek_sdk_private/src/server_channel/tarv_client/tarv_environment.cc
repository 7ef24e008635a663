#include "sek_sdk_private/src/server_channel/tarv_client/tarv_environment.h"

#include <arpa/inet.h>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace rtc {

bool hasGlobalIpv6(const base::NetworkInfo& info) {
  if (commons::isPublicIpv4Address(info.localIp4, info.gatewayIp4)) return false;
  in6_addr address{};
  if (inet_pton(AF_INET6, info.localIp6.c_str(), &address) != 1) return false;
  if (address.s6_addr[0] < 0x20 || address.s6_addr[0] > 0x3F) return false;
  return info.networkType == base::kNetworkLan || info.networkType == base::kNetworkWifi;
}

}  // namespace rtc
}  // namespace qovix
