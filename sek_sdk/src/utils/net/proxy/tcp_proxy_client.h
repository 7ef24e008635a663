#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_TCP_PROXY_CLIENT_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_TCP_PROXY_CLIENT_H_

// Client of the TCP cloud proxy (plain TCP or TLS). It keeps one stream link
// to the proxy server, logs in with the call's session id, and multiplexes
// the SDK's proxied links over it as channels: one UDP channel serves many
// destinations, each TCP destination gets a channel of its own. The proxy
// names every channel by a 16-bit link id once it has made it.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/net/proxy/proxy_client_observer.h"
#include "sek_sdk/src/utils/net/proxy/proxy_messages.h"

namespace qovix {
namespace commons {

class BaseWorker;
class ILinkMaker;
class TlsContext;

// A proxied link, told about its channel.
// Thread: the client's worker calls it.
class IProxyChannelListener {
 public:
  virtual ~IProxyChannelListener() = default;
  virtual void OnChannelReady(uint16_t linkId) = 0;
  virtual void OnChannelClosed() = 0;
  virtual void OnProxyJoined() = 0;
  virtual void OnProxyReset() = 0;
  virtual void OnData(const uint8_t* data, uint32_t length) = 0;
  virtual void OnProxyDestroyed() = 0;
};

// Results of the channel sends (SendUdp, SendTcp) of their own, beside the
// link's network results (net_result.h) they pass on.
constexpr int kProxyBadPayload = -2;  // empty or too large, or not an IPv4 destination
constexpr int kProxyNotJoined = -3;   // no link, not connected or not logged in

// What proxied links ask of the client.
class IProxyChannelProvider {
 public:
  virtual ~IProxyChannelProvider() = default;
  // kind 0: a UDP channel (shared), 1: a TCP channel to `address`.
  virtual bool OpenChannel(IProxyChannelListener* listener, uint32_t kind,
                           const SocketAddress& address) = 0;
  virtual bool CloseChannel(uint32_t kind, IProxyChannelListener* listener) = 0;
  // 0 or the link's send result (net_result.h); kProxyNotJoined while the
  // proxy is not joined; kProxyBadPayload for an empty or too large payload
  // or (UDP) a destination that is not a non-zero IPv4 address.
  virtual int SendUdp(uint16_t linkId, const SocketAddress& address, const uint8_t* data,
                      uint32_t length) = 0;
  virtual int SendTcp(uint16_t linkId, const uint8_t* data, uint32_t length) = 0;
  virtual int SocketDescriptor() const = 0;
};

constexpr uint32_t kProxyChannelUdp = 0;
constexpr uint32_t kProxyChannelTcp = 1;

// Bounds on what a client keeps for its links; past them a request is
// logged and refused.
struct TcpProxyLimits {
  size_t maxChannels = 256;           // UDP and TCP channels together
  size_t maxRemotesPerChannel = 256;  // destinations of one UDP channel
  size_t maxPendingRequests = 256;    // create requests awaiting answers
  uint64_t connectTimeoutMs = 5000;
  uint64_t pingIntervalMs = 1000;
  uint64_t pingGapMs = 1500;  // at least this long between pings
};

// Thread: its worker owns it: every call, link callback and timer runs there.
class TcpProxyClient : public ILinkListener, public IProxyChannelProvider {
 public:
  TcpProxyClient(BaseWorker* worker, IProxyClientObserver* observer, ILinkMaker* linkMaker,
                 TlsContext* tlsContext, TcpProxyLimits limits = TcpProxyLimits());
  ~TcpProxyClient() override;
  TcpProxyClient(const TcpProxyClient&) = delete;
  TcpProxyClient& operator=(const TcpProxyClient&) = delete;

  void Start(const SocketAddress& proxyAddress, bool useTls, const std::string& sid,
             const std::string& appId, const std::string& ticket);
  bool isJoined() const { return joined_; }
  // The stream link to the proxy exists and is connected.
  bool isLinkUp() const { return linkUp(); }

  // ILinkListener
  void onLinkConnected(ILink* link, bool connected) override;
  void onLinkError(ILink* link, int reason) override;
  void onLinkPacket(ILink* link, Unpacker& unpacker, uint16_t serverType, uint16_t uri) override;

  // IProxyChannelProvider
  bool OpenChannel(IProxyChannelListener* listener, uint32_t kind,
                   const SocketAddress& address) override;
  bool CloseChannel(uint32_t kind, IProxyChannelListener* listener) override;
  int SendUdp(uint16_t linkId, const SocketAddress& address, const uint8_t* data,
              uint32_t length) override;
  int SendTcp(uint16_t linkId, const uint8_t* data, uint32_t length) override;
  int SocketDescriptor() const override;

 private:
  struct ProxyChannelHandle {
    IProxyChannelListener* listener = nullptr;
    uint16_t linkId = 0;
  };
  struct ProxyChannelRemote {
    SocketAddress address;
    std::shared_ptr<ProxyChannelHandle> handle;
  };
  struct ProxyChannel {
    uint32_t kind = 0;
    uint32_t requestId = 0;
    uint16_t linkId = 0;
    bool requested = false;
    bool ready = false;
    bool closed = false;
    std::list<ProxyChannelRemote> remotes;
  };
  using ChannelList = std::list<std::unique_ptr<ProxyChannel>>;
  using WeakHandles = std::vector<std::weak_ptr<ProxyChannelHandle>>;

  void connect();
  void SendLogin();
  void Reset();
  void OnConnectTimeout();
  void OnPingTimer();
  void OnReadyTimer();
  void OnJoinResponse(const TcpProxyJoinResponse& m);
  void OnCreateChannelResponse(const TcpProxyCreateChannelResponse& m);
  void OnLinkStatus(const TcpProxyLinkStatus& m);
  void OnUdpPacket(const TcpProxyUdpPacket& m);
  void OnTcpPacket(const TcpProxyTcpPacket& m);
  void OnPong(const TcpProxyPong& m);

  bool AddRemote(ProxyChannel* channel, const SocketAddress& address,
                 IProxyChannelListener* listener);
  bool AddChannel(ChannelList* list, uint32_t kind, const SocketAddress& address,
                  IProxyChannelListener* listener);
  bool CreateChannel(ProxyChannel* channel);
  void SetReady(ProxyChannel* channel, uint16_t linkId);
  void CloseEntry(ProxyChannel* channel);
  void ReleaseLink(uint16_t linkId);
  void ForgetChannel(ProxyChannel* channel);
  WeakHandles HandlesOf(const ProxyChannel& channel) const;
  WeakHandles AllHandles() const;
  bool linkUp() const { return link_ != nullptr && link_->isConnected(); }
  std::string proxyText() const;

  BaseWorker* worker_;
  IProxyClientObserver* observer_;
  ILinkMaker* linkMaker_;
  TlsContext* tlsContext_;
  TcpProxyLimits limits_;
  LinkPtr link_;
  std::unique_ptr<IoTimer> readyTimer_;
  std::unique_ptr<IoTimer> pingTimer_;
  std::unique_ptr<IoTimer> connectTimer_;
  ChannelList udpChannels_;
  ChannelList tcpChannels_;
  std::map<uint32_t, ProxyChannel*> requests_;
  std::map<uint16_t, ProxyChannel*> links_;
  std::set<uint16_t> releasedLinks_;
  std::list<ProxyChannel*> pendingChannels_;
  WeakHandles pendingReady_;
  UriHandlerMap handlers_;
  SocketAddress proxyAddress_;
  bool useTls_ = false;
  std::string sid_;
  std::string appId_;
  std::string ticket_;
  bool joined_ = false;
  uint32_t nextRequestId_ = 1;
  uint64_t lastPingMs_ = 0;
  bool pongReceived_ = true;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_TCP_PROXY_CLIENT_H_
