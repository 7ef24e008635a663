#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_SERVER_LOCATOR_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_SERVER_LOCATOR_H_

// Finds the proxy servers of one cloud-proxy configuration: the configured
// servers in turn, else servers the access points hand out for the proxy
// service of the type, one per request.
//
//   ProxyServerLocator locator(lookup_maker, /*type=*/10);
//   locator.setListener(&transport);
//   locator.request(channel, app_id, uid, sid);  // -> onProxyServer(...)
//
// The access points are asked through an IProxyLookupService made by the
// layer that owns the access-point manager (the locator sits below it).
//
// Thread: the link factory's worker (the major worker); no locks.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace commons {

// Service bits of the proxy lookups.
constexpr uint32_t kProxyServiceUdp = 0x10000;
constexpr uint32_t kProxyServiceTcp = 0x20000;
constexpr uint32_t kProxyServiceTls = 0x40000;

// The service bit of a proxy type (0: the type is not looked up) and
// whether its lookup runs over TLS.
uint32_t proxyServiceFlagOf(int type);
bool proxyLookupUsesTls(int type);

// Where the access points are: the parts of the access-point configuration
// a lookup uses (domains, IPv4 texts, ports by kind, static addresses).
struct ProxyLookupParts {
  std::vector<std::string> addressList1;
  std::vector<std::string> addressList2;
  std::vector<std::string> addressList3;
  std::vector<std::string> addressList4;
  std::vector<uint16_t> portList1;
  std::vector<uint16_t> portList2;
  std::vector<uint16_t> portList3;
  std::vector<std::string> addressList5;
  uint16_t port5 = 0;
};

struct ProxyLookupRequest {
  uint32_t serviceFlag = 0;
  std::string channelName;
  // Empty: the process's own app id.
  std::string appId;
  uint32_t uid = 0;
  std::string sid;
};

struct ProxyServerAnswer {
  SocketAddress address;
  std::string ticket;
};

// One access-point client: sends the lookup request and reports each answer
// (code 0 with the servers, or a failure code) through its callback.
class IProxyLookupClient {
 public:
  virtual ~IProxyLookupClient() = default;
  virtual void request(const ProxyLookupRequest& request) = 0;
};

using ProxyLookupAnswer = std::function<void(int code, const std::vector<ProxyServerAnswer>&)>;

// The access-point manager of one locator; it outlives the clients it makes
// and survives a reset.
class IProxyLookupService {
 public:
  virtual ~IProxyLookupService() = default;
  // A client whose links go direct, over TLS when `tls`, and only over
  // stream links when `stream_only`.
  virtual std::unique_ptr<IProxyLookupClient> makeClient(bool tls, bool stream_only,
                                                         ProxyLookupAnswer answer) = 0;
};

using ProxyLookupServiceMaker =
    std::function<std::unique_ptr<IProxyLookupService>(const ProxyLookupParts& parts, bool tls)>;

class IProxyServerListener {
 public:
  virtual ~IProxyServerListener() = default;
  virtual void onProxyServer(const SocketAddress* address, const std::string& ticket) = 0;
};

class ProxyServerLocator {
 public:
  // `maker` may be empty: then only configured servers are handed out.
  ProxyServerLocator(ProxyLookupServiceMaker maker, int proxy_type);
  virtual ~ProxyServerLocator();
  ProxyServerLocator(const ProxyServerLocator&) = delete;
  ProxyServerLocator& operator=(const ProxyServerLocator&) = delete;

  virtual void setListener(IProxyServerListener* listener) { listener_ = listener; }
  // Empty lists leave the stored ones unchanged.
  virtual void setAddressList1(const std::vector<std::string>& list);
  virtual void setAddressList2(const std::vector<std::string>& list);
  virtual void setAddressList3(const std::vector<std::string>& list);
  virtual void setAddressList4(const std::vector<std::string>& list);
  virtual void setPortList1(const std::vector<uint16_t>& list);
  virtual void setPortList2(const std::vector<uint16_t>& list);
  virtual void setPortList3(const std::vector<uint16_t>& list);
  // Always stored.
  virtual void setServerAddresses(const std::vector<std::string>& list, uint16_t port);
  // The configured servers; the cursor goes to the first.
  virtual void setServers(const std::vector<SocketAddress>& servers);
  virtual void request(const std::string& channel_name, const std::string& app_id, uint32_t uid,
                       const std::string& sid);
  // Forgets the access-point client, the fetched servers and the pending
  // request; the configured servers and the access-point manager stay.
  virtual void reset();

  uint32_t serviceFlag() const { return service_flag_; }
  bool tls() const { return tls_; }
  bool pending() const { return pending_; }
  size_t fetchedCount() const { return fetched_.size(); }

 private:
  void ensureClient();
  void onAnswer(int code, const std::vector<ProxyServerAnswer>& servers);
  void handOutFetched();

  ProxyLookupServiceMaker maker_;
  const uint32_t service_flag_;
  const bool tls_;
  IProxyServerListener* listener_ = nullptr;
  std::unique_ptr<IProxyLookupService> service_;
  std::unique_ptr<IProxyLookupClient> client_;
  ProxyLookupParts parts_;
  std::vector<SocketAddress> servers_;
  size_t cursor_ = 0;
  std::deque<ProxyServerAnswer> fetched_;
  bool pending_ = false;
  // Answers of a client that a reset replaced are not this client's.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_SERVER_LOCATOR_H_
