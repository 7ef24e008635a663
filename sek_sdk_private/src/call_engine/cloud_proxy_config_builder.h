#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CLOUD_PROXY_CONFIG_BUILDER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CLOUD_PROXY_CONFIG_BUILDER_H_

// Turns the application's "rtc.proxy_server" value (type, address text,
// port) into the cloud-proxy configuration the link factory takes, with the
// access-point domains, addresses and ports its proxy lookups need.
//
//   commons::CloudProxyConfig config;
//   buildCloudProxyConfig(3, "[\"10.0.0.1\",\"::1\"]", 443, parameters, source, config);
//
// Thread: the major worker (the base context's getters run there).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qovix {
namespace commons {
struct CloudProxyConfig;
}  // namespace commons

namespace rtc {

class CallParameters;

// Where the access-point servers of the lookups come from: the base
// context's domains (kinds 3 and 4) and IP lists (kinds 2 and 3) of any
// area. Empty callables give empty lists.
struct ProxyServerSource {
  std::function<std::vector<std::string>(int kind)> domains;
  std::function<std::vector<std::string>(int kind)> ipList;
};

// At most this many proxy addresses are taken from a JSON address list.
constexpr size_t kMaxProxyAddresses = 16;

// The proxy addresses of an address text for `type`: the JSON-list types
// (2, 3, 11, 12, 14, 15) keep the IP literals of the list ("0.0.0.0" and
// host names are skipped; at most kMaxProxyAddresses); types 0, 1, 10 and
// 13 take the whole text; other types and an empty text give none.
std::vector<std::string> proxyAddressesOf(int32_t type, const std::string& text);

// Fills `config` in place: type, addresses, port (0 when `port` is not a
// port number) and the three lookup sets (UDP, TCP, TLS), each with freshly
// fetched domains and IP lists and the proxy port parameters.
void buildCloudProxyConfig(int32_t type, const std::string& addresses, int32_t port,
                           const CallParameters& parameters, const ProxyServerSource& source,
                           commons::CloudProxyConfig& config);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CLOUD_PROXY_CONFIG_BUILDER_H_
