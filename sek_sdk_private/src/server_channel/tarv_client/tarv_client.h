#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_CLIENT_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_CLIENT_H_

// The channel-gateway client: asks channel gateways for the media-relay
// servers of the call's channel (create channel, uri 42; the echo test's
// server list, uri 38) and emits every answer, refusal and batch of
// time-outs as one TarvResult on the call's gateway-response signal, which
// also carries it to the client's listener (its owner, the media-relay link
// manager). It sees the call through ITarvCall (tarv_call.h).
//
//   CallContextTarvCall call(&context);
//   TarvClient client(&call, &environment, veto);
//   client.setListener(&owner);
//   client.join(params);                      // lookup starts
//   // ... owner.onGatewayClientChannelResolved(result)
//   client.renewToken(token);                 // later lookups carry it
//
// The client keeps the join it was given (channel, token, info, uid,
// account): every request of that join, retries included, is built from
// this copy, which a renewed token and the uid the gateway assigned update.
//
// Several gateways are asked at once (the login strategy sets how many); a
// timer resends and times requests out after 2000 ms; refusing gateways are
// disabled with a growing back-off. Request link types: 0 UDP, 1 universal
// transport, 2 TCP. In transport mode TCP carries the lookup until the
// transport link exists (the factory makes none yet; a refused transport
// send disables that gateway like a refusal).
//
// Thread: the major worker owns it (signals, DNS callbacks, timer, links);
// no locks.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/uri_handler_map.h"
#include "sek_sdk/src/utils/net/server_list/pending_request_list.h"
#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/call_types.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_call.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"

namespace qovix {
namespace commons {
class DnsQueryHandle;
class IoTimer;
class LinkManager;
}  // namespace commons

namespace rtc {

class ITarvEnvironment;

// Request link types.
enum TarvLinkType : int32_t {
  kTarvLinkUdp = 0,
  kTarvLinkTransport = 1,
  kTarvLinkTcp = 2,
};

// The periods of the request timer; tests shorten them.
struct TarvClientTimings {
  uint64_t requestPeriodMs = 1000;
  uint64_t requestTimeoutMs = 2000;
};

// Codes of the client's calls: 0 or the negated code (the SDK's public
// error numbers).
enum TarvCallError : int {
  // The login strategy or the veto holds the lookup back.
  kTarvErrNotCompleted = 20,
  // No key, token or app id to ask with.
  kTarvErrInvalidAppId = 101,
  kTarvErrInvalidChannelName = 102,
  // No gateway left to ask.
  kTarvErrNoServers = 103,
};

// What the gateway client tells its owner, with the answer itself.
class ITarvClientListener {
 public:
  // An answer that names the channel's media-relay servers (code
  // kTarvSuccess; the list may still be empty).
  virtual void onGatewayClientChannelResolved(const TarvResult& result) = 0;
  // A refusal, an answer without servers or a batch of time-outs (the code
  // tells which).
  virtual void onGatewayClientLookupFailed(const TarvResult& result) = 0;

 protected:
  virtual ~ITarvClientListener() = default;
};

class TarvClient : public SignalSubscriber, public commons::ILinkListener {
 public:
  // WAN addresses kept per source.
  static constexpr size_t kMaxWanAddresses = 3;
  static constexpr uint16_t kKemListPort = 5888;

  // `veto` (may be empty): true once the call manager gave the connection
  // up; no request goes out then. `call` and `environment` outlive the
  // client.
  TarvClient(ITarvCall* call, ITarvEnvironment* environment, std::function<bool()> veto,
             TarvClientTimings timings = TarvClientTimings(), commons::TickSource tick = nullptr);
  ~TarvClient() override;
  TarvClient(const TarvClient&) = delete;
  TarvClient& operator=(const TarvClient&) = delete;

  // Every later answer reaches `listener` (null: none) in the place of this
  // call among the gateway-response signal's observers: those connected
  // before see it first (a report record still reads the call's ids before
  // the listener stores them), those connected after see what the listener
  // made of it. `listener` outlives the client or is replaced first.
  void setListener(ITarvClientListener* listener);
  // The call's join, from its owner: the client keeps a copy and looks the
  // channel up in join mode.
  void join(const JoinParams& params);
  // The echo test's lookup: the server list of the echo servers, in the
  // place of the join's lookup.
  void startEchoTest();
  // The join's lookup again (a refused or failed login, a token rejoin),
  // with the join the client keeps.
  void lookUpAgain() { startRequestsForIpType(true); }
  // Called by the link manager.
  void onIpLayerChanged() { onNetworkChanged(true); }
  // The call's token was renewed: the join's later requests carry it.
  void renewToken(const std::string& token) { join_.key = token; }
  void noteWanAddress(const std::string& address, bool from_kem);
  bool isMultiIpLogin();
  // New lookup: timer dropped, gateway list reset, domains resolved again,
  // requests started in join mode.
  void restart();
  // "ip:port" texts to servers with local tickets; a text that does not
  // split stops the conversion; hosts that are not dotted IPv4 are skipped.
  std::vector<KemServerInfo> makeConfiguredKemList(const std::vector<std::string>& texts,
                                                   const std::string& channel, uint32_t number);

  // 0, or -20 when the login strategy or the veto refuses.
  int startRequests(int32_t ip_kind, bool join);
  // One tick of the request timer; public so that tests can drive it.
  void onTimer(bool join);
  // Answers (public for the fuzz target and tests).
  void onCreateChannelResponse(const TarvCreateChannelResponse& answer,
                               const commons::SocketAddress* from, bool datagram);
  void onKemListResponse(const TarvKemListResponse& answer, const commons::SocketAddress* from,
                         bool datagram);
  void onKemListResponseV1(const TarvKemListResponseV1& answer, const commons::SocketAddress* from,
                           bool datagram);
  std::string buildMultiIpJson();

  // ILinkListener
  void onLinkConnected(commons::ILink* link, bool connected) override;
  void onLinkError(commons::ILink* link, int reason) override;
  void onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t server_type,
                    uint16_t uri) override;

  PendingRequestList& gatewayList() { return list_; }
  bool working() const { return working_; }
  bool joinMode() const { return join_mode_; }
  bool transportMode() const { return transport_mode_; }
  bool hasTimer() const { return timer_ != nullptr; }
  bool multiIpOff() const { return multi_ip_off_; }
  uint32_t responseCount() const { return response_count_; }
  const std::list<std::string>& wanFromGateways() const { return wan_from_tarv_; }
  const std::list<std::string>& wanFromKem() const { return wan_from_kem_; }
  const std::set<std::string>& distinctWan() const { return distinct_wan_; }
  commons::LinkManager* linkManager() const { return links_.get(); }

 private:
  void onNetworkChanged(bool ip_layer_changed);
  void onNetworkEngineReset();
  void resumeAfterReset();
  void startRequestsForIpType(bool join);
  int fillRequests(int32_t ip_kind, int32_t link_type, bool join, int limit);
  int sendCreateChannel(int32_t ip_kind, int32_t link_type);
  int sendRequestKemList(int32_t ip_kind, int32_t link_type);
  int selectAndSend(int32_t ip_kind, int32_t link_type, bool join);
  void ensureTimer(bool join);
  void fillCreateChannel(const char* label, const commons::SocketAddress& address,
                         TarvCreateChannelRequest& request);
  int fillRequestKemList(const char* label, const commons::SocketAddress& address,
                         TarvRequestKemList& request);
  void queryDns();
  void useConfiguredList(const std::vector<std::string>& hosts, uint16_t port);
  void addHostsWithPort(const std::vector<std::string>& hosts, uint16_t port, int32_t link_type);
  void onParsedDns(int error, const std::vector<std::string>& addresses, int flag,
                   const std::string& domain);
  void clearWan();
  void rebuildDistinctWan();
  void handleCreateChannelResponse(const TarvCreateChannelResponse& answer,
                                   std::vector<KemServerInfo> servers,
                                   const commons::SocketAddress& from, bool datagram);
  void appendKemServers(std::vector<KemServerInfo>& servers,
                        const std::vector<TarvKemListEntry>& entries);
  bool replaceWithConfiguredKemList(std::vector<KemServerInfo>& servers);
  int32_t joinElapsedMs();
  // Emits on the call's gateway-response signal; the handler may reset this
  // client's state but not destroy it (its owner is the link manager).
  void emitResult(const TarvResult& result);

  ITarvCall* call_;
  ITarvEnvironment* environment_;
  std::function<bool()> veto_;
  TarvClientTimings timings_;
  commons::TickSource tick_;
  PendingRequestList list_;
  // The join being looked up; empty before the first join.
  JoinParams join_;
  commons::UriHandlerMap uri_handlers_;
  std::unique_ptr<commons::LinkManager> links_;
  std::unique_ptr<commons::IoTimer> timer_;
  std::vector<std::unique_ptr<commons::DnsQueryHandle>> dns_queries_;
  std::list<std::string> wan_from_tarv_;
  std::list<std::string> wan_from_kem_;
  std::set<std::string> distinct_wan_;
  int proxy_observer_ = -1;
  uint32_t response_count_ = 0;
  int64_t start_time_ = 0;
  bool working_ = false;
  bool join_mode_ = true;
  bool multi_ip_off_ = false;
  bool transport_mode_ = false;
  bool timer_join_ = true;
  // Cleared by the destructor: DNS callbacks and posted work check it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_TARV_CLIENT_TARV_CLIENT_H_
