#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_LINK_MANAGER_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_LINK_MANAGER_H_

// The media-relay link manager of one call: it owns the channel-gateway
// client, the media-relay server list and the call's one media-relay link.
// Gateway results become server-list entries and a login on a selected
// server; every link result (joined, refused, rejected, banned, timed out,
// lost) leads to a retry of the same server, the next server, a new gateway
// lookup or a failed connection, and reaches the call manager first. A
// joined link whose server went silent logs into the next server at once:
// the silent one is asked again only after every other. A
// 500 ms timer declares a join time-out on a link that has not joined within
// 1500 ms of its server's selection or last time-out. A renewed token (the
// application's, or one a relay took) goes to the gateway client, whose
// later lookups ask with it.
//
//   KemLinkManager manager(&call, &tarv_call, &environment, hooks);
//   manager.join(params);                     // gateway -> server -> login
//
// Links are destroyed only outside their own callbacks: a link dropped
// inside a link event, a signal emission or the time-out loop is released by
// a task posted to the worker.
//
// Thread: the major worker owns it (signals, timer, link events, the call
// manager's calls); no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/call_types/signal.h"
#include "sek_sdk_private/src/call_types/tarv_result.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager_interface.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_server_list.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_client.h"

namespace qovix {
namespace commons {
class IoTimer;
}  // namespace commons

namespace rtc {

class IKemCall;
class ITarvCall;
class ITarvEnvironment;
struct PeerStateEvent;
struct ReceiveRateStats;

// The call manager's two link callbacks.
struct KemLinkManagerHooks {
  // Records now as the latest receive activity (each link calls it).
  std::function<void()> onReceiveActivity;
  // True once the call manager gave the connection up.
  std::function<bool()> giveUpCheck;
};

// Periods, clock and link maker; tests shorten, fake or replace them.
struct KemLinkManagerOptions {
  uint64_t joinCheckPeriodMs = 500;
  int64_t joinWindowMs = 1500;
  TarvClientTimings tarvTimings;
  KemClientTimings clientTimings;
  commons::TickSource tick;
  // Makes a link (index, owner); null: the UDP media-relay client.
  std::function<std::shared_ptr<IKemClient>(int32_t index, IKemClientOwner* owner)> linkMaker;
};

// Codes of the manager's calls: 0 or the negated code (the SDK's public
// error numbers).
enum KemLinkError : int {
  // The peer message is not for an audience to send.
  kKemLinkErrRefused = 5,
  // No media-relay server left to join.
  kKemLinkErrNoServer = 11,
  // The link is joined already, or its server is kept.
  kKemLinkErrAlreadyJoined = 19,
};

class KemLinkManager : public SignalSubscriber,
                       public IKemLinkManager,
                       public IKemClientOwner,
                       public ITarvClientListener {
 public:
  static constexpr uint32_t kTargetLinkCount = 1;
  static constexpr int32_t kJoinAttempts = 2;
  static constexpr int64_t kSilenceMs = 100;

  // `context` (the call as the relay clients see it), `tarv_call` (as the
  // gateway client sees it) and `environment` outlive the manager.
  KemLinkManager(IKemCall* context, ITarvCall* tarv_call, ITarvEnvironment* environment,
                 KemLinkManagerHooks hooks,
                 KemLinkManagerOptions options = KemLinkManagerOptions());
  ~KemLinkManager() override;
  KemLinkManager(const KemLinkManager&) = delete;
  KemLinkManager& operator=(const KemLinkManager&) = delete;

  // IKemLinkManager
  void join(const JoinParams& params) override { tarv_.join(params); }
  void startEchoTest() override { tarv_.startEchoTest(); }
  bool anyLinkUp() override { return isAnyLinkJoined(); }
  uint32_t joinedLinkId() override;
  uint16_t minLinkRtt() override;
  void sendAudioPacket(const AudioPacketRecord& packet) override;
  void sendAudioPackets(const AudioPacketList& packets) override;
  void sendVideoPacket(const VideoPacketRecord& packet) override;
  void requestVideoRetransfer(uint32_t uid, uint32_t time_ms,
                              const std::vector<uint16_t>& sequences, bool flag) override;
  void requestAudioRetransfer(uint32_t uid, uint32_t time_ms,
                              const std::vector<uint16_t>& sequences) override;
  void sendStreamMessage(const DataStreamMessage& message) override;
  void forwardPeerReport(const std::string& report) override;
  void sendStreamSync(const DataStreamMessage& message) override;
  int sendPeerPacket(const std::string& payload, bool audience_flag) override;
  void sendRawBytes(const std::string& bytes) override;
  void sendRawBytesViaServer(const std::string& bytes) override;
  void sendBillMessage(const std::string& body) override;
  void sendLinkMessage(uint16_t kind, const void* first, const void* second) override;
  void requestClientRoleChange() override;
  void setAudioFecLevel(uint8_t level) override;
  int linkSocketFd() override { return firstLinkSendFd(); }
  std::vector<std::shared_ptr<IKemClient>> links() override { return links_; }
  void renewToken(const std::string& token) override { rejoinWithToken(token); }

  // IKemClientOwner
  void onKemClientJoined(const KemLinkResult& result) override { onLinkEvent(result); }
  void onKemClientLinkFailed(const KemLinkResult& result) override { onLinkEvent(result); }
  void onKemClientTokenRenewed(const KemTokenRenewal& renewal) override;
  void noteTarvAddress(const std::string& address, int32_t kind) override;
  bool needsTarvRelookup() override { return tarv_.isMultiIpLogin(); }
  void restartTarvLookup() override;
  bool hasPriorityServer() override { return servers_.hasPriorityServer(); }

  bool isAnyLinkJoined();
  // Sum of HasLocalStreams over the joined links.
  int countLinks();
  int firstLinkSendFd();
  void rejoinWithToken(const std::string& token);
  // One pass of the join-retry timer; public so that tests can drive it.
  void checkJoinTimeouts();
  // ITarvClientListener
  void onGatewayClientChannelResolved(const TarvResult& result) override;
  void onGatewayClientLookupFailed(const TarvResult& result) override;
  // A link's join outcome or failure (also a join time-out found by the
  // join-retry timer).
  void onLinkEvent(const KemLinkEvent& event);
  // The handlers of the subscribed signals.
  void onNetworkChanged(bool changed, int32_t previous_type, int32_t new_type);
  void resetLinks();
  void resetLinksAndLookup();
  // Sends `message` inside the report envelope on every link (also the
  // report signal's handler).
  void forwardToAllLinks(const commons::PackableMessage& message);
  // Applies each entry to the peer manager and reports it on every link.
  void onPeerStates(const PeerStateEvent& event);
  // A peer's receive statistics, reported on every link (nothing without a
  // link).
  void onPeerAudioNetworkStats(uint32_t peer_uid, const ReceiveRateStats& stats);
  void onPeerVideoNetworkStats(uint32_t peer_uid, const ReceiveRateStats& stats);

  TarvClient& tarvClient() { return tarv_; }
  KemServerList& serverList() { return servers_; }
  bool hasJoinTimer() const { return join_timer_ != nullptr; }

 private:
  void ensureLinks();
  void createClient();
  int32_t nextLinkIndex() const;
  int joinNextServer(IKemClient* link, bool ask_gateway);
  // The gateway client looks the channel up again; then the call's
  // observers hear of it (gatewayRetrySignal).
  void askGatewayAgain();
  bool ipv4Only();
  void startJoinTimer();
  void onJoined(IKemClient* link);
  void updateActiveKemList();
  bool isAnyLinkSilent();
  void reportFailure(IKemClient* link, int32_t kind);
  // The joined `link`'s server went silent: on to the next server.
  void leaveSilentServer(IKemClient* link, const std::string& server);
  // Keeps links for a posted task that drops them after the current
  // callback returns (or for the manager's end, whichever comes first).
  void retire(std::vector<std::shared_ptr<IKemClient>> links);
  KemLoginEnvironment loginEnvironment();
  std::shared_ptr<IKemClient> findLink(IKemClient* link) const;
  // The UDP client, or with `transport` the client over the universal
  // transport ("rtc.new_kem").
  std::shared_ptr<IKemClient> makeClient(int32_t index, bool transport);
  void sendPeerNetworkReport(uint16_t uri, const char* tag, uint32_t peer_uid,
                             const ReceiveRateStats& stats);
  template <typename F>
  void forEachLink(F f) {
    // A copy: a link may report (and be dropped) while it sends.
    const std::vector<std::shared_ptr<IKemClient>> links = links_;
    for (const auto& link : links) f(*link);
  }

  IKemCall* context_;
  ITarvEnvironment* environment_;
  KemLinkManagerHooks hooks_;
  KemLinkManagerOptions options_;
  commons::TickSource tick_;
  TarvClient tarv_;
  KemServerList servers_;
  std::vector<std::shared_ptr<IKemClient>> links_;
  // The links joined since their last result: a loss of one of them is a
  // server that went silent, not a login that went unanswered.
  std::set<const IKemClient*> joined_links_;
  // Retired links not dropped yet. Leaving, they still read the call
  // context, which outlives the manager but not a task posted by it.
  std::shared_ptr<std::vector<std::shared_ptr<IKemClient>>> retired_ =
      std::make_shared<std::vector<std::shared_ptr<IKemClient>>>();
  std::unique_ptr<commons::IoTimer> join_timer_;
  int proxy_observer_ = -1;
  // Sequence of the peer packets sent (low 16 bits on the wire).
  uint32_t peer_packet_sequence_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_LINK_MANAGER_KEM_LINK_MANAGER_H_
