#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_UDP_PROXY_CLIENT_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_UDP_PROXY_CLIENT_H_

// Client of the UDP cloud proxy. It logs into the proxy server and keeps the
// session alive; the connection id the server assigns goes into the shared
// ProxyRecord, with which every proxied socket wraps its datagrams. Its own
// messages go the same wrapped way, addressed to 127.0.0.1 at the proxy's
// port, so the proxy knows them for control messages.

#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/net/proxy/proxy_client_observer.h"
#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"
#include "sek_sdk/src/utils/net/socket/udp_server.h"

namespace qovix {
namespace commons {

class BaseWorker;
class ILinkFactory;

// The client's intervals and limits in ms; tests shorten them.
struct UdpProxyTimings {
  uint64_t loginIntervalMs = 200;  // login retries while no answer
  uint64_t loginGiveUpMs = 2000;   // after the last login request
  uint64_t keepAliveMs = 1000;     // ping period while logged in
  uint64_t silenceLimitMs = 4500;  // without a pong, the proxy is lost
  uint16_t rttLimitMs = 2000;      // a slower pong also loses it
};

// Thread: the link factory's worker owns it: every call, link callback and
// timer runs there.
class UdpProxyClient : public ILinkListener {
 public:
  UdpProxyClient(ILinkFactory* linkFactory, IProxyClientObserver* observer,
                 std::shared_ptr<ProxyRecord> record, UdpProxyTimings timings = UdpProxyTimings());
  ~UdpProxyClient() override;
  UdpProxyClient(const UdpProxyClient&) = delete;
  UdpProxyClient& operator=(const UdpProxyClient&) = delete;

  // Opens a new link to the proxy and logs in once it is up.
  void Start(const std::string& sid, const std::string& appId, const std::string& ticket);
  // Leaves the session (a quit message when the link is up).
  void Stop();
  bool IsLoggedIn() const { return loggedIn_; }
  uint16_t rttMs() const { return rttMs_; }

  // ILinkListener
  void onLinkConnected(ILink* link, bool connected) override;
  void onLinkError(ILink* link, int reason) override;
  void onLinkPacket(ILink* link, Unpacker& unpacker, uint16_t serverType, uint16_t uri) override;

 private:
  void login();
  void OnLoginTimer();
  void OnKeepAliveTimer();
  void SendPing();
  void OnLoginResponse(const UdpProxyLoginResponse& response);
  void OnReset(const UdpProxyReset& reset);
  void OnPong(const UdpProxyPong& pong);
  void Fail();
  bool linkUp() const { return link_ != nullptr && link_->isConnected(); }
  std::string proxyText() const;

  ILinkFactory* linkFactory_;
  BaseWorker* worker_;
  IProxyClientObserver* observer_;
  std::shared_ptr<ProxyRecord> record_;
  UdpProxyTimings timings_;
  SocketAddress loopbackAddress_;
  std::unique_ptr<IoTimer> keepAliveTimer_;
  std::unique_ptr<IoTimer> loginTimer_;
  LinkPtr link_;
  UriHandlerMap handlers_;
  bool loggedIn_ = false;
  uint64_t lastActivityMs_ = 0;
  uint16_t rttMs_ = 0;
  std::string sid_;
  std::string appId_;
  std::string ticket_;
  int32_t loginAttempts_ = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_UDP_PROXY_CLIENT_H_
