#include "sek_sdk_private/src/call_engine/cloud_proxy_config_builder.h"

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"

namespace qovix {
namespace rtc {
namespace {

// Proxy types whose address text is a JSON list, and those whose text is a
// single address (bit n stands for type n).
constexpr uint32_t kJsonListTypes = 0xd80c;
constexpr uint32_t kSingleAddressTypes = 0x2403;
constexpr int32_t kMaxProxyType = 15;

std::vector<std::string> fetch(const std::function<std::vector<std::string>(int)>& getter,
                               int kind) {
  return getter ? getter(kind) : std::vector<std::string>();
}

void fillLookup(const ProxyServerSource& source, const std::vector<uint16_t>& ports1,
                const std::vector<uint16_t>& ports2, const std::vector<uint16_t>& ports3,
                commons::ProxyLookupConfig& lookup) {
  lookup.addressList1 = fetch(source.domains, 3);
  lookup.addressList2 = fetch(source.domains, 4);
  lookup.addressList3 = fetch(source.ipList, 2);
  lookup.addressList4 = fetch(source.ipList, 3);
  lookup.portList1 = ports1;
  lookup.portList2 = ports2;
  lookup.portList3 = ports3;
}

}  // namespace

std::vector<std::string> proxyAddressesOf(int32_t type, const std::string& text) {
  std::vector<std::string> addresses;
  if (text.empty() || type < 0 || type > kMaxProxyType) return addresses;
  const uint32_t bit = 1u << static_cast<uint32_t>(type);
  if ((kSingleAddressTypes & bit) != 0) {
    addresses.push_back(text);
  } else if ((kJsonListTypes & bit) != 0) {
    commons::JsonDocument list(text);
    for (commons::JsonDocument child = list.firstChild(); child.isValid(); child = child.next()) {
      const char* value = child.isString() ? child.asString("") : "";
      const std::string entry = value != nullptr ? value : "";
      if (!commons::isIpLiteral(entry)) continue;
      addresses.push_back(entry);
      if (addresses.size() == kMaxProxyAddresses) break;
    }
  }
  return addresses;
}

void buildCloudProxyConfig(int32_t type, const std::string& addresses, int32_t port,
                           const CallParameters& parameters, const ProxyServerSource& source,
                           commons::CloudProxyConfig& config) {
  config.type = type;
  if (!addresses.empty() && type >= 0 && type <= kMaxProxyType)
    config.servers = proxyAddressesOf(type, addresses);
  config.port = port >= 0 && port <= 0xffff ? static_cast<uint16_t>(port) : 0;
  const CallParameters::Network& network = parameters.network;
  fillLookup(source, network.proxyApPorts.value(), network.proxyApZorvatPorts.value(),
             network.proxyApTlsPorts.value(), config.udp);
  fillLookup(source, network.proxyApPorts.value(), network.proxyApZorvatPorts.value(),
             network.proxyApTlsPorts.value(), config.tcp);
  fillLookup(source, network.proxyApPorts.value(), network.proxyApZorvatPorts.value(),
             network.proxyTls443Ports.value(), config.tls);
}

}  // namespace rtc
}  // namespace qovix
