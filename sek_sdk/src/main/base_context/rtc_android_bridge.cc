#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace base {

namespace {

std::string readText(const std::string& path) {
  std::ifstream input(path);
  if (!input) return std::string();
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

// Constant-initialised, so usable from any static initialiser.
commons::Mutex g_maker_mutex;

PlatformBridgeMaker& installedMaker() REQUIRES(g_maker_mutex) {
  static PlatformBridgeMaker maker;
  return maker;
}

bool isGlobalIpv6(const in6_addr& address) { return (address.s6_addr[0] & 0xE0) == 0x20; }

struct InterfaceAddress {
  std::string interfaceName;
  bool ipv6 = false;
  std::string text;
};

// Every usable address of the host in interface order: IPv4 ones and global
// IPv6 ones, loopback left out. One getifaddrs() walk serves every reader.
std::vector<InterfaceAddress> interfaceAddresses() {
  std::vector<InterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char buffer[INET6_ADDRSTRLEN] = {};
    const sa_family_t family = entry->ifa_addr->sa_family;
    if (family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      if (inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof(buffer)) == nullptr) continue;
    } else if (family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (!isGlobalIpv6(v6->sin6_addr) ||
          inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof(buffer)) == nullptr) {
        continue;
      }
    } else {
      continue;
    }
    addresses.push_back({entry->ifa_name, family == AF_INET6, buffer});
  }
  freeifaddrs(list);
  return addresses;
}

// The address texts with those of the default route's interface first.
std::vector<std::string> routeFirst(const std::vector<InterfaceAddress>& addresses,
                                    const DefaultRoute* route) {
  std::vector<std::string> preferred;
  std::vector<std::string> others;
  for (const InterfaceAddress& entry : addresses) {
    const bool on_route = route != nullptr && route->interfaceName == entry.interfaceName;
    (on_route ? preferred : others).push_back(entry.text);
  }
  preferred.insert(preferred.end(), others.begin(), others.end());
  return preferred;
}

}  // namespace

bool parseDefaultRoute(const std::string& text, DefaultRoute* route) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags;
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    char* end = nullptr;
    const unsigned long flag_bits = std::strtoul(flags.c_str(), &end, 16);
    if (destination != "00000000" ||
        (flag_bits & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY)) {
      continue;
    }
    const unsigned long raw = std::strtoul(gateway.c_str(), &end, 16);
    if (end == gateway.c_str() || *end != '\0') continue;
    // The kernel prints the address as the 32-bit word it holds in memory.
    in_addr address{};
    address.s_addr = static_cast<in_addr_t>(raw);
    char buffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, buffer, sizeof(buffer)) == nullptr) continue;
    route->interfaceName = name;
    route->gateway = buffer;
    return true;
  }
  return false;
}

std::string parseIpv6DefaultGateway(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, source_prefix, next_hop;
    if (!(fields >> destination >> prefix >> source >> source_prefix >> next_hop)) continue;
    if (destination != std::string(32, '0') || prefix != "00" || next_hop.size() != 32 ||
        next_hop == std::string(32, '0')) {
      continue;
    }
    in6_addr address{};
    bool valid = true;
    for (int i = 0; i < 16 && valid; ++i) {
      char* end = nullptr;
      const std::string pair = next_hop.substr(static_cast<size_t>(i) * 2, 2);
      address.s6_addr[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
      valid = end != pair.c_str() && *end == '\0';
    }
    char buffer[INET6_ADDRSTRLEN] = {};
    if (valid && inet_ntop(AF_INET6, &address, buffer, sizeof(buffer)) != nullptr) return buffer;
  }
  return std::string();
}

std::vector<std::string> parseNameServers(const std::string& text) {
  std::vector<std::string> servers;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string keyword, address;
    if (fields >> keyword >> address && keyword == "nameserver") servers.push_back(address);
  }
  return servers;
}

std::unique_ptr<AudioSessionStore> RtcAndroidBridge::makeAudioSessionStore() {
  return std::make_unique<AudioSessionStore>();
}

LinuxPlatformBridge::LinuxPlatformBridge(LinuxNetworkPaths paths) : paths_(std::move(paths)) {}

bool LinuxPlatformBridge::getNetworkInfo(NetworkInfo* info) {
  DefaultRoute route;
  const bool has_route = parseDefaultRoute(readText(paths_.route), &route);
  const std::vector<InterfaceAddress> addresses = interfaceAddresses();
  for (const InterfaceAddress& entry : addresses) {
    if (has_route && route.interfaceName != entry.interfaceName) continue;
    std::string& slot = entry.ipv6 ? info->localIp6 : info->localIp4;
    if (slot.empty()) slot = entry.text;
  }
  info->gatewayIp4 = route.gateway;
  info->gatewayIp6 = parseIpv6DefaultGateway(readText(paths_.ipv6Route));
  info->dnsList = parseNameServers(readText(paths_.resolvConf));
  info->localIpList = routeFirst(addresses, has_route ? &route : nullptr);
  const bool connected = has_route || !info->localIp4.empty() || !info->localIp6.empty();
  info->networkType = connected ? kNetworkLan : kNetworkDisconnected;
  // The same route through the same gateway is taken as the same network.
  info->uuid = connected ? route.interfaceName + "/" + route.gateway : std::string();
  return true;
}

std::vector<std::string> LinuxPlatformBridge::getLocalHostList() {
  DefaultRoute route;
  const bool has_route = parseDefaultRoute(readText(paths_.route), &route);
  return routeFirst(interfaceAddresses(), has_route ? &route : nullptr);
}

void LinuxPlatformBridge::start(int32_t magic_id, bool low_cpu_device) {
  magic_id_ = magic_id;
  low_cpu_device_ = low_cpu_device;
  started_ = true;
}

void setPlatformBridgeMaker(PlatformBridgeMaker maker) {
  commons::MutexLock lock(&g_maker_mutex);
  installedMaker() = std::move(maker);
}

std::unique_ptr<RtcAndroidBridge> makePlatformBridge(BaseContext* context) {
  PlatformBridgeMaker maker;
  {
    commons::MutexLock lock(&g_maker_mutex);
    maker = installedMaker();
  }
  if (maker) {
    if (std::unique_ptr<RtcAndroidBridge> bridge = maker(context)) return bridge;
  }
  return std::make_unique<LinuxPlatformBridge>();
}

}  // namespace base
}  // namespace qovix
