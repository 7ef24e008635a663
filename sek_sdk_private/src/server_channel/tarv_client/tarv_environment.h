#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_ENVIRONMENT_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_ENVIRONMENT_H_

// What the channel-gateway client and the media-relay link manager read of
// the process's base context and network monitor. The base context gives the
// production form (BaseContextTarvEnvironment,
// main/base_context/base_context_tarv_environment.h); tests give their own.
//
// Thread: the major worker only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/net/network_info.h"
#include "sek_sdk/src/utils/net/server_list/pending_request_list.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class DnsQueryHandle;
class LinkFactory;
}  // namespace commons

namespace rtc {

// IServerListOwner gives the gateway lists by kind (0 IPv4, 1 IPv6) and the
// area count; its secure flag is the transport mode.
class ITarvEnvironment : public IServerListOwner {
 public:
  using DnsCallback = std::function<void(int error, const std::vector<std::string>& addresses)>;

  virtual std::string appId() = 0;
  // Gateway domains by kind (0, 1 IPv6, 2 transport mode's stream domain).
  virtual std::string getDomain(int32_t kind) = 0;
  virtual std::string getAreaName() = 0;
  // The request links come from its factory; its proxy-changed observer
  // is the network-engine reset.
  virtual commons::LinkFactory* linkFactory() = 0;
  // Null when DNS is switched off or the query did not start; the callback
  // runs on the major worker. Dropping the handle cancels it.
  virtual std::unique_ptr<commons::DnsQueryHandle> queryDns(const std::string& domain,
                                                            DnsCallback callback) = 0;
  // The network monitor's IP type (IpType), network record and IPv6
  // learning; the IP-layer-change signal (null when there is no monitor).
  virtual int32_t ipType() = 0;
  virtual base::NetworkInfo networkInfo() = 0;
  virtual void learnIpv6(const std::string& address) = 0;
  virtual Signal<>* ipLayerChangedSignal() = 0;
  // The device text (manufacturer and model) and SDK version for the
  // media-relay login.
  virtual std::string device() = 0;
  virtual std::string sdkVersion() = 0;
};

// Whether a link may try IPv6 servers: the monitor's IPv4 address is not
// usable, its IPv6 address is global unicast, the network is LAN or Wi-Fi,
// and (for the link manager) IPv4 is empty or an IPv6 gateway is known.
bool hasGlobalIpv6(const base::NetworkInfo& info);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_ENVIRONMENT_H_
