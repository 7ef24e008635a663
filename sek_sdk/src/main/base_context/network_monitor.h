#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_NETWORK_MONITOR_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_NETWORK_MONITOR_H_

// The SDK's view of the device's current network: type, addresses,
// gateways, DNS servers and radio facts, reported by the platform at every
// change. The monitor moves each report to the major worker, logs real
// changes, tells its subscribers and keeps the address family decision (IP
// type) the server clients use.
//
//   auto monitor = NetworkMonitor::create(sources);   // on the major worker
//   monitor->typeChanged.connect(this, [](bool v6_changed, int from, int to) {...});
//   monitor->start();
//   monitor->onNetworkChanged(info);                  // any thread

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/network_info.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace base {

// "DISCONNECTED", "LAN", "WIFI", "2G", "3G", "4G" or "NETWORK_UNKOWN".
const char* networkTypeName(int32_t type);
// "Ipv4", "Ipv6-Nat64", "Ipv6-Pure" or "IpType Unknown".
const char* ipTypeName(int32_t type);
// No usable IPv4 address, a global unicast IPv6 address (2000::/3), a LAN
// or Wi-Fi network, and either no IPv4 address text or an IPv6 gateway.
bool isIpv6OnlyNetwork(const NetworkInfo& info);
// How SSIDs and BSSIDs reach the log: "****" below 3 characters, else the
// first character, "****" and the last character.
std::string maskRadioNameForLog(const std::string& text);

// Owned through a shared reference.
// Thread: the major worker (its signals' owner thread), except
// onNetworkChanged(), which any thread calls.
class NetworkMonitor : public std::enable_shared_from_this<NetworkMonitor> {
 public:
  // Where the monitor reads what it does not keep itself.
  struct Sources {
    // Fills a report with the platform's current facts; true when it did.
    std::function<bool(NetworkInfo*)> networkInfo;
    // The device's local addresses, first the preferred one.
    std::function<std::vector<std::string>()> localAddresses;
    // The worker reports are moved to; null drops them.
    std::function<std::shared_ptr<commons::BaseWorker>()> majorWorker;
  };

  static std::shared_ptr<NetworkMonitor> create(Sources sources);
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Reads the current network once.
  void start();
  // Any thread: queues `info` for apply() on the major worker.
  void onNetworkChanged(const NetworkInfo& info);
  // Takes a report; logs and signals only a change of type or of the
  // IPv6-only state.
  void apply(const NetworkInfo& info);
  // Decides the IP type from an address a server saw for this client; only
  // while it is undecided.
  void decideIpType(const std::string& address);
  // Keeps the first 12 bytes of an IPv6 address from DNS, once per report.
  bool learnIpv6Prefix(const std::string& address);

  const NetworkInfo& networkInfo() const { return info_; }
  int32_t ipType() const { return ip_type_; }
  // 12 bytes, or empty when none is learnt.
  const std::string& ipv6Prefix() const { return ipv6_prefix_; }

  // (ipv6OnlyChanged, oldType, newType)
  rtc::Signal<bool, int32_t, int32_t> typeChanged;
  // (dnsList, ipv6Only)
  rtc::Signal<const std::vector<std::string>&, bool> dnsListChanged;
  // A change of the IP layer for the report balancer and the media-relay
  // links; nothing here emits it yet.
  rtc::Signal<> ipLayerChanged;

 private:
  explicit NetworkMonitor(Sources sources);

  Sources sources_;
  NetworkInfo info_;
  std::string ipv6_prefix_;
  int32_t ip_type_ = kIpTypeIpv4;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_NETWORK_MONITOR_H_
