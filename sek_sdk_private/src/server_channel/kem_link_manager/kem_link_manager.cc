#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_link_manager.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <set>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/call_parameter_helper.h"
#include "sek_sdk_private/src/call_types/call_parameters.h"
#include "sek_sdk_private/src/call_types/capability.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/call_types/peer_state_event.h"
#include "sek_sdk_private/src/call_types/receive_rate_stats.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_call.h"
#include "sek_sdk_private/src/server_channel/kem_client/stream_state_descriptor.h"
#include "sek_sdk_private/src/server_channel/kem_link_manager/kem_peer_reports.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_environment.h"

namespace qovix {
namespace rtc {
namespace {

using commons::SocketAddress;

bool isMobile(int32_t type) { return type >= kNetworkMobile2G && type <= kNetworkMobile4G; }

// A caller's packed record is sent only when it is one whole record.
bool isWholeRecord(const PackedRecordMessage& message, const char* what, size_t size) {
  if (message.valid()) return true;
  commons::log(commons::kLogWarning, "[kem] %s of %u bytes is not a record", what,
               static_cast<unsigned>(size));
  return false;
}

// A client (UDP or over the transport) and the capability sync it drives.
// The sync is declared first so that it outlives the client, which resets
// it while it goes.
struct ClientLink {
  std::unique_ptr<CapabilitySync> capability;
  std::unique_ptr<IKemClient> client;
};

// Both clients take the login environment; only they know it.
void setLinkLoginEnvironment(IKemClient* link, KemLoginEnvironment environment) {
  if (auto* udp = dynamic_cast<KemClient*>(link)) {
    udp->setLoginEnvironment(std::move(environment));
  } else if (auto* transport = dynamic_cast<KemClient2*>(link)) {
    transport->setLoginEnvironment(std::move(environment));
  }
}

}  // namespace

KemLinkManager::KemLinkManager(IKemCall* context, ITarvCall* tarv_call,
                               ITarvEnvironment* environment, KemLinkManagerHooks hooks,
                               KemLinkManagerOptions options)
    : context_(context),
      environment_(environment),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      tick_(commons::tickSourceOr(options_.tick)),
      tarv_(tarv_call, environment, hooks_.giveUpCheck, options_.tarvTimings, tick_),
      servers_(tick_) {
  std::weak_ptr<bool> alive = alive_;
  if (commons::LinkFactory* factory = environment_->linkFactory()) {
    proxy_observer_ = factory->addProxyChangedObserver([this, alive] {
      if (!alive.expired()) resetLinks();
    });
  }
  tarv_.setListener(this);
  context_->networkChangedSignal().connect(this, [this](bool changed, int32_t from, int32_t to) {
    onNetworkChanged(changed, from, to);
  });
  context_->reportSignal().connect(
      this, [this](const commons::PackableMessage& message) { forwardToAllLinks(message); });
  context_->peerStatesSignal().connect(this, [this](const PeerStateEvent& e) { onPeerStates(e); });
  context_->audioListenerStatsSignal().connect(
      this, [this](uint32_t uid, const ListenerStats& s) { onPeerAudioNetworkStats(uid, s); });
  context_->videoListenerStatsSignal().connect(
      this, [this](uint32_t uid, const ListenerStats& s) { onPeerVideoNetworkStats(uid, s); });
  if (Signal<>* ip_layer = environment_->ipLayerChangedSignal()) {
    ip_layer->connect(this, [this] { resetLinksAndLookup(); });
  }
}

KemLinkManager::~KemLinkManager() {
  *alive_ = false;
  join_timer_.reset();
  links_.clear();
  // Retired links not dropped yet go now, while the call context is there
  // (out of the list first: going, they may call back).
  std::vector<std::shared_ptr<IKemClient>>().swap(*retired_);
  servers_.clear();
  if (commons::LinkFactory* factory = environment_->linkFactory()) {
    if (proxy_observer_ >= 0) factory->removeObserver(proxy_observer_);
  }
  disconnectAllSignals();
}

// Links.

std::shared_ptr<IKemClient> KemLinkManager::findLink(IKemClient* link) const {
  for (const auto& held : links_) {
    if (held.get() == link) return held;
  }
  return nullptr;
}

int32_t KemLinkManager::nextLinkIndex() const {
  std::set<int32_t> used;
  for (const auto& link : links_) used.insert(link->getLinkIndex());
  int32_t index = 0;
  while (used.count(index) != 0) ++index;
  return index;
}

void KemLinkManager::ensureLinks() {
  while (links_.size() < kTargetLinkCount) createClient();
}

KemLoginEnvironment KemLinkManager::loginEnvironment() {
  KemLoginEnvironment login;
  const base::NetworkInfo info = environment_->networkInfo();
  login.sdkVersion = environment_->sdkVersion();
  login.device = environment_->device();
  login.ipv4 = info.localIp4;
  login.ipv4Gateway = info.gatewayIp4;
  login.ipv6 = info.localIp6;
  login.ipv6Gateway = info.gatewayIp6;
  login.gatewayText = context_->gatewayText();
  uint32_t members = 0;
  login.dataStreamDescriptor = makeDataStreamDescriptor(*context_, &members);
  if (CapabilityManager* capability = context_->getCapabilityManager()) {
    login.capabilityText = capability->getCapabilityText();
  }
  return login;
}

std::shared_ptr<IKemClient> KemLinkManager::makeClient(int32_t index, bool transport) {
  auto link = std::make_shared<ClientLink>();
  ClientLink* held = link.get();
  commons::LinkFactory* factory = environment_->linkFactory();
  if (CapabilityManager* manager = context_->getCapabilityManager()) {
    commons::BaseWorker* worker = factory != nullptr ? factory->worker() : nullptr;
    IKemCall* context = context_;
    auto timers = [worker](std::function<void()> callback,
                           uint64_t interval_ms) -> std::shared_ptr<void> {
      if (worker == nullptr) return nullptr;
      return std::shared_ptr<commons::IoTimer>(
          worker->createTimer(std::move(callback), interval_ms, true));
    };
    auto send_ack = [held, context](uint64_t sequence, uint32_t status) {
      KemCapabilitySetAckPacket ack;
      ack.sequence = sequence;
      ack.cid = context->channelId();
      ack.uid = context->getLocalUid();
      ack.status = status;
      if (held->client) held->client->sendMessage(ack);
    };
    auto send_set = [held, context](uint64_t sequence, const std::string& text) {
      KemCapabilitySetPacket set;
      set.sequence = sequence;
      set.cid = context->channelId();
      set.uid = context->getLocalUid();
      set.capabilitySet = text;
      if (held->client) held->client->sendMessage(set);
    };
    link->capability = std::make_unique<CapabilitySync>(manager, timers, send_ack, send_set);
  }
  if (transport) {
    link->client =
        std::make_unique<KemClient2>(context_, this, factory, index, hooks_.onReceiveActivity,
                                     link->capability.get(), KemClient2Timings(), options_.tick);
  } else {
    link->client =
        std::make_unique<KemClient>(context_, this, factory, index, hooks_.onReceiveActivity,
                                    link->capability.get(), options_.clientTimings, options_.tick);
  }
  setLinkLoginEnvironment(link->client.get(), loginEnvironment());
  return std::shared_ptr<IKemClient>(link, link->client.get());
}

void KemLinkManager::createClient() {
  const int32_t index = nextLinkIndex();
  const bool transport = context_->parameters().network.newKem.value();
  std::shared_ptr<IKemClient> link;
  if (options_.linkMaker) {
    link = options_.linkMaker(index, this);
  } else {
    link = makeClient(index, transport);
  }
  if (link) links_.push_back(std::move(link));
}

void KemLinkManager::retire(std::vector<std::shared_ptr<IKemClient>> links) {
  if (links.empty()) return;
  commons::LinkFactory* factory = environment_->linkFactory();
  commons::BaseWorker* worker = factory != nullptr ? factory->worker() : nullptr;
  if (worker == nullptr) return;  // the last references go with `links`
  for (std::shared_ptr<IKemClient>& link : links) retired_->push_back(std::move(link));
  std::weak_ptr<std::vector<std::shared_ptr<IKemClient>>> retired = retired_;
  worker->asyncCall(QOVIX_FROM_HERE, [retired] {
    std::shared_ptr<std::vector<std::shared_ptr<IKemClient>>> held = retired.lock();
    if (held) std::vector<std::shared_ptr<IKemClient>>().swap(*held);
  });
}

bool KemLinkManager::ipv4Only() {
  if (environment_->ipLayerChangedSignal() == nullptr) return true;  // no monitor
  const base::NetworkInfo info = environment_->networkInfo();
  if (!hasGlobalIpv6(info)) return true;
  return !(info.localIp4.empty() || !info.gatewayIp6.empty());
}

int KemLinkManager::joinNextServer(IKemClient* link, bool ask_gateway) {
  if (link->isJoined()) return -kKemLinkErrAlreadyJoined;
  if (servers_.isServerKept(link->getServerAddress())) return -kKemLinkErrAlreadyJoined;
  SocketAddress address;
  std::string ticket;
  if (servers_.select(address, ticket, ipv4Only())) {
    // The descriptor and the capability text as they are at this login.
    setLinkLoginEnvironment(link, loginEnvironment());
    link->join(address, ticket, kJoinAttempts);
    startJoinTimer();
    return 0;
  }
  if (ask_gateway) askGatewayAgain();
  return -kKemLinkErrNoServer;
}

void KemLinkManager::startJoinTimer() {
  if (join_timer_) return;
  commons::LinkFactory* factory = environment_->linkFactory();
  commons::BaseWorker* worker = factory != nullptr ? factory->worker() : nullptr;
  if (worker == nullptr) return;
  join_timer_ =
      worker->createTimer([this] { checkJoinTimeouts(); }, options_.joinCheckPeriodMs, true);
}

void KemLinkManager::reportFailure(IKemClient* link, int32_t kind) {
  servers_.reportFailure(link->getServerAddress(), kind);
  updateActiveKemList();
}

// Gateway results and link results.

void KemLinkManager::onGatewayClientChannelResolved(const TarvResult& result) {
  if (result.servers.empty() || result.uid == 0) return;
  if (context_->getLocalUid() != 0 && context_->getLocalUid() != result.uid) return;
  if (context_->channelId() == 0) context_->setChannelId(result.cid);
  if (context_->getLocalUid() == 0) context_->setLocalUid(result.uid);
  // A quit of this channel that is still being sent would end the call.
  context_->stopQuitChannel(context_->channelId(), context_->getLocalUid());
  const std::vector<std::string>& priority = context_->parameters().network.priorityKemList.value();
  if (!priority.empty()) {
    servers_.addPriority(
        tarv_.makeConfiguredKemList(priority, context_->channelName(), context_->gatewayValue()));
  }
  servers_.update(result.servers);
  ensureLinks();
  const std::vector<std::shared_ptr<IKemClient>> links = links_;
  for (const auto& link : links) joinNextServer(link.get(), false);
}

void KemLinkManager::onGatewayClientLookupFailed(const TarvResult& result) {
  ICallManager* manager = context_->getCallManager();
  if (manager == nullptr) return;
  switch (result.code) {
    case kTarvRefused:
      manager->setConnectionState(kConnectionFailed, kReasonInvalidAppId);
      return;
    case kTarvRefusedCode7:
      manager->setConnectionState(kConnectionFailed, kReasonInvalidChannelName);
      return;
    case kTarvOtherError:
      manager->setConnectionState(kConnectionFailed, kReasonRejectedByServer);
      return;
    case kTarvRefusedCode10:
      manager->setConnectionState(kConnectionFailed, kReasonTokenExpired);
      return;
    case kTarvRefusedCode9:
      manager->setConnectionState(kConnectionFailed, kReasonInvalidToken);
      return;
    default:
      // Time-outs and answers without servers leave the connection as it is.
      return;
  }
}

void KemLinkManager::onKemClientTokenRenewed(const KemTokenRenewal& renewal) {
  // The token a server took is the call's token from now on; a lookup
  // after the links are lost asks with it.
  if (renewal.code == 0 && findLink(renewal.link)) tarv_.renewToken(renewal.token);
}

void KemLinkManager::onLinkEvent(const KemLinkEvent& event) {
  // Keeps the link alive through the handling, whatever a handler drops.
  std::shared_ptr<IKemClient> link = findLink(event.link);
  if (!link) return;  // a retired link still reporting
  ICallManager* manager = context_->getCallManager();
  if (manager != nullptr) manager->onLinkStateChanged(link->getLinkIndex(), event.code);
  const bool was_joined = joined_links_.erase(link.get()) != 0;
  if (event.code == kKemJoined) joined_links_.insert(link.get());
  if (hooks_.giveUpCheck && hooks_.giveUpCheck()) return;
  const std::string server = commons::maskSocketAddressForLog(link->getServerAddress());
  switch (event.code) {
    case kKemJoined:
      onJoined(link.get());
      return;
    case kKemInvalidTicket:
      commons::log(commons::kLogInfo, "[kem] [rejected] failed to join kem %s, request tarv again",
                   server.c_str());
      reportFailure(link.get(), kKemFailedToJoin);
      askGatewayAgain();
      return;
    case kKemRefusedByServer:
      commons::log(commons::kLogInfo, "[kem] [rejected] failed to join kem %s, try next one",
                   server.c_str());
      reportFailure(link.get(), kKemFailedToJoin);
      if (joinNextServer(link.get(), false) == -11) {
        context_->setLoginStrategy(kLoginSingle);
        askGatewayAgain();
      }
      return;
    case kKemBanned:
      commons::log(commons::kLogInfo, "[kem] [rejected] client is banned by kem %s",
                   server.c_str());
      link->disconnect();
      join_timer_.reset();
      if (manager != nullptr) manager->setConnectionState(kConnectionFailed, kReasonBannedByServer);
      return;
    case kKemRefused:
    case kKemTokenExpired:
    case kKemRefusedBusy:
      commons::log(commons::kLogError, "[ch%d] join kem failed, err %d - %s", link->getLinkIndex(),
                   event.result, server.c_str());
      if (event.code == kKemTokenExpired && manager != nullptr) {
        manager->setConnectionState(kConnectionFailed, kReasonTokenExpired);
      }
      break;
    case kKemLost:
      if (was_joined) {
        leaveSilentServer(link.get(), server);
        return;
      }
      break;
    case kKemResetReason1:
    case kKemResetReason2:
    case kKemResetReason3:
    case kKemLinkError:
      break;
    default:
      return;
  }
  startJoinTimer();
  ensureLinks();
  int outcome = 0;
  if (event.code == kKemLost || event.code == kKemResetReason3 || event.code == kKemLinkError) {
    outcome = link->connect(-1);
  } else {
    commons::log(commons::kLogInfo, "[kem] [rejected] failed to join kem %s", server.c_str());
    if (event.code == kKemTokenExpired || event.code == kKemResetReason1 ||
        event.code == kKemResetReason2) {
      servers_.clear();
    } else {
      reportFailure(link.get(), kKemFailedToJoin);
    }
    outcome = joinNextServer(link.get(), false);
  }
  if (outcome == 0) return;
  if (outcome == -99 || outcome == -105) {
    commons::log(commons::kLogError, "[kem] network is down, err=%d", -outcome);
    link->disconnect();
    reportFailure(link.get(), kKemNetworkDown);
    askGatewayAgain();
  } else if (outcome == -11 || outcome == -2) {
    commons::log(commons::kLogInfo, "[kem] failed to join kem %s", server.c_str());
    reportFailure(link.get(), kKemFailedToJoin);
    link->leave();
    joinNextServer(link.get(), true);
  } else {
    commons::log(commons::kLogInfo, "[kem] failed to join kem %s, err=%d", server.c_str(),
                 -outcome);
    reportFailure(link.get(), kKemFailedToJoin);
    askGatewayAgain();
  }
}

void KemLinkManager::leaveSilentServer(IKemClient* link, const std::string& server) {
  // Logging in to a relay that has just stopped answering only delays the
  // move: the others are asked first, and the gateway too when none is left.
  commons::log(commons::kLogInfo, "[kem] %s went silent, joining the next kem", server.c_str());
  ensureLinks();
  reportFailure(link, kKemWentSilent);
  const bool alone = servers_.availableCount() <= 1 && !servers_.hasPriorityServer();
  if (alone) askGatewayAgain();
  joinNextServer(link, !alone);
}

void KemLinkManager::checkJoinTimeouts() {
  const int64_t now = static_cast<int64_t>(tick_());
  // A copy: handling a time-out may reset the links.
  const std::vector<std::shared_ptr<IKemClient>> links = links_;
  for (const auto& link : links) {
    if (!findLink(link.get()) || link->isJoined()) continue;
    if (!servers_.isJoinOverdue(link->getServerAddress(), now, options_.joinWindowMs, true)) {
      continue;
    }
    commons::log(commons::kLogError, "[ch%d] join kem timeout: %s", link->getLinkIndex(),
                 commons::maskSocketAddressForLog(link->getServerAddress()).c_str());
    KemLinkEvent event;
    event.link = link.get();
    event.code = kKemLost;
    event.server = link->getServerAddress();
    onLinkEvent(event);
  }
  const bool all_joined =
      std::all_of(links_.begin(), links_.end(), [](const auto& link) { return link->isJoined(); });
  // Dropping the timer inside its own tick is safe (the worker defers it).
  if (all_joined) join_timer_.reset();
}

void KemLinkManager::onJoined(IKemClient* link) {
  const SocketAddress& server = link->getServerAddress();
  std::string ip = commons::sockaddrToIpText(server);
  if (ip == "0.0.0.0") ip.clear();
  context_->getCallParameterHelper().setString("rtc.joined.kem", ip.c_str());
  updateActiveKemList();
  context_->getCallParameterHelper().setInt("rtc.udp_send_fd", firstLinkSendFd());
  if (ICallManager* manager = context_->getCallManager()) {
    manager->onJoinSuccess(static_cast<uint32_t>(link->getLinkIndex()));
  }
}

void KemLinkManager::updateActiveKemList() {
  cJSON* array = cJSON_CreateArray();
  if (array == nullptr) return;
  if (isAnyLinkJoined()) servers_.getInuseAddresses(array);
  std::string text;
  std::string logged;
  for (cJSON* item = array->child; item != nullptr; item = item->next) {
    if (!logged.empty()) logged += ",";
    logged += commons::maskAddressForLog(item->valuestring);
  }
  char* printed = cJSON_PrintUnformatted(array);
  if (printed != nullptr) text = printed;
  cJSON_free(printed);
  cJSON_Delete(array);
  commons::log(commons::kLogInfo, "updateActiveKemList: [%s]", logged.c_str());
  context_->getCallParameterHelper().setString("rtc.active_kem_list", text.c_str());
}

// Resets.

void KemLinkManager::resetLinks() {
  servers_.clear();
  joined_links_.clear();
  if (links_.empty()) return;
  std::vector<std::shared_ptr<IKemClient>> dropped;
  dropped.swap(links_);
  retire(std::move(dropped));
  if (ICallManager* manager = context_->getCallManager()) {
    manager->onLinkStateChanged(-1, kKemLinksReset);
  }
}

void KemLinkManager::resetLinksAndLookup() {
  resetLinks();
  tarv_.onIpLayerChanged();
}

bool KemLinkManager::isAnyLinkSilent() {
  const uint64_t now = tick_();
  for (const auto& link : links_) {
    const int64_t elapsed = static_cast<int64_t>(now - link->getLastReceiveTime());
    commons::log(commons::kLogInfo, "[ch%d] elapsed since last rx: %d", link->getLinkIndex(),
                 static_cast<int>(elapsed));
    if (elapsed > kSilenceMs) return true;
  }
  return false;
}

void KemLinkManager::onNetworkChanged(bool changed, int32_t previous_type, int32_t new_type) {
  const bool type_changed =
      previous_type != new_type && !(isMobile(previous_type) && isMobile(new_type));
  if (changed || type_changed || isAnyLinkSilent()) {
    resetLinks();
  } else if (context_->parameters().network.channelMode.value() != 0) {
    ensureLinks();
  }
}

void KemLinkManager::askGatewayAgain() {
  tarv_.lookUpAgain();
  context_->gatewayRetrySignal().emit();
}

void KemLinkManager::rejoinWithToken(const std::string& token) {
  if (isAnyLinkJoined()) {
    forEachLink([&](IKemClient& link) { link.renewToken(token); });
    return;
  }
  context_->setKey(token);
  tarv_.renewToken(token);
  if (context_->loginStrategy() == kLoginRefused) {
    context_->setLoginStrategy(kLoginParallel);
    context_->tokenRenewedSignal().emit(token);
  }
  askGatewayAgain();
  commons::log(commons::kLogInfo, "token expired, rejoin with new token");
}

void KemLinkManager::restartTarvLookup() {
  join_timer_.reset();
  servers_.clear();
  tarv_.restart();
}

void KemLinkManager::noteTarvAddress(const std::string& address, int32_t kind) {
  tarv_.noteWanAddress(address, kind != 0);
}

// The call manager's questions and fan-out.

bool KemLinkManager::isAnyLinkJoined() {
  return std::any_of(links_.begin(), links_.end(), [](const auto& l) { return l->isJoined(); });
}

uint32_t KemLinkManager::joinedLinkId() {
  for (const auto& link : links_) {
    if (link->isJoined()) return static_cast<uint32_t>(link->getLinkIndex());
  }
  return 0;
}

uint16_t KemLinkManager::minLinkRtt() {
  uint16_t best = 0;
  for (const auto& link : links_) {
    if (!link->hasLocalStreams()) continue;
    const uint16_t rtt = link->getRtt();
    if (rtt != 0 && (best == 0 || rtt < best)) best = rtt;
  }
  return best;
}

int KemLinkManager::countLinks() {
  int count = 0;
  for (const auto& link : links_) {
    if (link->isJoined() && link->hasLocalStreams()) ++count;
  }
  return count;
}

int KemLinkManager::firstLinkSendFd() {
  for (const auto& link : links_) {
    const int fd = link->getLinkSocket();
    if (fd != -1) return fd;
  }
  return -1;
}

void KemLinkManager::sendAudioPacket(const AudioPacketRecord& packet) {
  forEachLink([&](IKemClient& link) { link.sendAudioPacket(packet); });
}

void KemLinkManager::sendAudioPackets(const AudioPacketList& packets) {
  forEachLink([&](IKemClient& link) { link.sendAudioBundle(packets); });
}

void KemLinkManager::sendVideoPacket(const VideoPacketRecord& packet) {
  forEachLink([&](IKemClient& link) { link.sendVideoPacket(packet); });
}

void KemLinkManager::requestVideoRetransfer(uint32_t uid, uint32_t time_ms,
                                            const std::vector<uint16_t>& sequences, bool flag) {
  const std::set<uint16_t> set(sequences.begin(), sequences.end());
  forEachLink([&](IKemClient& link) { link.sendVideoResendRequest(uid, set, time_ms, flag); });
}

void KemLinkManager::requestAudioRetransfer(uint32_t uid, uint32_t time_ms,
                                            const std::vector<uint16_t>& sequences) {
  const std::set<uint16_t> set(sequences.begin(), sequences.end());
  forEachLink([&](IKemClient& link) { link.sendAudioResendRequest(uid, set, time_ms); });
}

void KemLinkManager::sendStreamMessage(const DataStreamMessage& message) {
  forEachLink([&](IKemClient& link) { link.sendDataStreamMessage(message); });
}

void KemLinkManager::forwardPeerReport(const std::string& report) {
  const PackedRecordMessage message(report);
  if (!isWholeRecord(message, "peer report", report.size())) return;
  forEachLink([&](IKemClient& link) { link.sendMessage(message); });
}

void KemLinkManager::sendStreamSync(const DataStreamMessage& message) {
  forEachLink([&](IKemClient& link) { link.sendDataStreamState(message); });
}

int KemLinkManager::sendPeerPacket(const std::string& payload, bool audience_flag) {
  const int32_t profile = context_->parameters().misc.channelProfile.value();
  if ((profile == 1 || profile == 5) && context_->getClientRole() == kClientRoleAudience &&
      !audience_flag) {
    return -kKemLinkErrRefused;
  }
  PeerPacketRecord packet;
  packet.uid = context_->getLocalUid();
  packet.firstWord = static_cast<uint16_t>(peer_packet_sequence_++);
  packet.secondWord = static_cast<uint16_t>(tick_());
  packet.payload = payload;
  packet.audienceAllowed = audience_flag;
  packet.linkIndex = -1;
  forEachLink([&](IKemClient& link) { link.sendPeerTimedPacket(packet); });
  return 0;
}

void KemLinkManager::sendRawBytes(const std::string& bytes) {
  forEachLink([&](IKemClient& link) { link.sendPeerPacket(bytes); });
}

void KemLinkManager::sendRawBytesViaServer(const std::string& bytes) {
  forEachLink([&](IKemClient& link) { link.sendOpaquePayload(bytes); });
}

void KemLinkManager::sendBillMessage(const std::string& body) {
  const PackedRecordMessage message(body);
  if (!isWholeRecord(message, "bill message", body.size())) return;
  forEachLink([&](IKemClient& link) { link.sendEmbeddedMessage(message); });
}

void KemLinkManager::sendLinkMessage(uint16_t kind, const void* first, const void* second) {
  // The video RTCP feedback: `first` the peer uid (uint32_t), `second` the
  // feedback bytes (std::string).
  if (first == nullptr || second == nullptr) return;
  const uint32_t peer_uid = *static_cast<const uint32_t*>(first);
  const std::string& feedback = *static_cast<const std::string*>(second);
  forEachLink([&](IKemClient& link) { link.sendVideoRtcpFeedback(peer_uid, kind, feedback); });
}

void KemLinkManager::forwardToAllLinks(const commons::PackableMessage& message) {
  forEachLink([&](IKemClient& link) { link.sendEmbeddedMessage(message); });
}

// Peer reports.

void KemLinkManager::onPeerStates(const PeerStateEvent& event) {
  std::shared_ptr<IPeerManager> peers = context_->getPeerManager();
  for (const PeerStateRecord& entry : event.peers) {
    uint32_t value = 0;
    if (peers) {
      peers->applyPeerState(entry.uid, entry.pstate);
      if (peers->isPeerOnline(entry.uid)) value = entry.pstate;
    }
    KemPeerStateReport report;
    report.cid = context_->channelId();
    report.uid = context_->getLocalUid();
    report.peerUid = entry.uid;
    report.flag = event.value;
    report.peerValue = value;
    forEachLink([&](IKemClient& link) { link.sendMessage(report); });
  }
}

void KemLinkManager::onPeerAudioNetworkStats(uint32_t peer_uid, const ReceiveRateStats& stats) {
  sendPeerNetworkReport(kKemPeerAudioNetworkReportUri, "A", peer_uid, stats);
}

void KemLinkManager::onPeerVideoNetworkStats(uint32_t peer_uid, const ReceiveRateStats& stats) {
  sendPeerNetworkReport(kKemPeerVideoNetworkReportUri, "V", peer_uid, stats);
}

void KemLinkManager::sendPeerNetworkReport(uint16_t uri, const char* tag, uint32_t peer_uid,
                                           const ReceiveRateStats& stats) {
  if (links_.empty()) return;
  KemPeerNetworkReport report(uri);
  report.cid = context_->channelId();
  report.uid = context_->getLocalUid();
  report.peerUid = peer_uid;
  for (const auto& link : links_) {
    report.servers.push_back(kemServerAddressEntry(link->getServerAddress()));
  }
  report.stats = qosUserEntryFromStats(stats);
  commons::log(commons::kLogStatistics,
               "[%s] peer uid:%u n.delay:%u n.j95:%u n.j100:%u n.lost:%u,%u,%u n.b/w:%u", tag,
               peer_uid, report.stats.rtt, report.stats.stats[3], report.stats.stats[2],
               report.stats.lost400, report.stats.lost800, report.stats.lost5000,
               report.stats.stats[0]);
  forEachLink([&](IKemClient& link) { link.sendEmbeddedMessage(report); });
}

void KemLinkManager::requestClientRoleChange() {
  forEachLink([](IKemClient& link) { link.changeClientRole(); });
}

void KemLinkManager::setAudioFecLevel(uint8_t level) {
  if (links_.empty()) {
    commons::log(commons::kLogInfo, "[cm] kem controller not ready to update audio fec level: %u",
                 level);
    return;
  }
  // The level's high nibble carries both values.
  links_.front()->updateAudioFecLevel(static_cast<uint8_t>(level & 0xF0),
                                      static_cast<uint8_t>((level >> 4) & 7));
}

}  // namespace rtc
}  // namespace qovix
