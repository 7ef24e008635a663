#include "sek_sdk_private/src/server_channel/tarv_client/tarv_client.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/packer/local_ticket_message.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/server_channel/tarv_client/tarv_environment.h"

namespace qovix {
namespace rtc {
namespace {

using commons::SocketAddress;

// A dotted IPv4 host other than 0.0.0.0: digits and exactly three dots.
bool isDottedIpv4Host(const std::string& host) {
  if (host.empty() || host == "0.0.0.0") return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// A server entry's raw address (4 or 16 bytes, network order) as text;
// 0.0.0.0 gives an empty text.
std::string ipText(const std::vector<uint8_t>& bytes) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (bytes.size() == 4) {
    if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) return std::string();
    if (inet_ntop(AF_INET, bytes.data(), text, sizeof(text)) == nullptr) return std::string();
  } else if (inet_ntop(AF_INET6, bytes.data(), text, sizeof(text)) == nullptr) {
    return std::string();
  }
  return text;
}

char linkChar(bool datagram) { return datagram ? 'u' : 't'; }

}  // namespace

TarvClient::TarvClient(ITarvCall* call, ITarvEnvironment* environment, std::function<bool()> veto,
                       TarvClientTimings timings, commons::TickSource tick)
    : call_(call),
      environment_(environment),
      veto_(std::move(veto)),
      timings_(timings),
      tick_(commons::tickSourceOr(std::move(tick))),
      list_(environment, tick_) {
  list_.setLogNames("tarv", "TARV");
  transport_mode_ = environment_->secureFlag();
  commons::LinkFactory* factory = environment_->linkFactory();
  if (factory != nullptr) {
    links_ = factory->createLinkManager(this);
    if (links_) links_->setOptions(0, transport_mode_ ? 1 : 0);
    std::weak_ptr<bool> alive = alive_;
    proxy_observer_ = factory->addProxyChangedObserver([this, alive] {
      if (!alive.expired()) onNetworkEngineReset();
    });
  }
  list_.resetForTransportMode(transport_mode_);
  queryDns();
  call_->networkChanges().connect(this, [this](bool ip_layer_changed, int32_t, int32_t) {
    onNetworkChanged(ip_layer_changed);
  });
  uri_handlers_.registerHandler<TarvCreateChannelResponse>(
      kTarvCreateChannelResponseUri,
      [this](const TarvCreateChannelResponse& answer, const SocketAddress* from,
             commons::LinkKind kind) { onCreateChannelResponse(answer, from, kind != 0); });
  uri_handlers_.registerHandler<TarvKemListResponseV1>(
      kTarvKemListResponseV1Uri,
      [this](const TarvKemListResponseV1& answer, const SocketAddress* from,
             commons::LinkKind kind) { onKemListResponseV1(answer, from, kind != 0); });
  uri_handlers_.registerHandler<TarvKemListResponse>(
      kTarvKemListResponseUri,
      [this](const TarvKemListResponse& answer, const SocketAddress* from, commons::LinkKind kind) {
        onKemListResponse(answer, from, kind != 0);
      });
  commons::log(commons::kLogInfo, "[tarv] uid:%u tarv initialized", call_->localUid());
}

TarvClient::~TarvClient() {
  *alive_ = false;
  dns_queries_.clear();
  timer_.reset();
  links_.reset();
  commons::LinkFactory* factory = environment_->linkFactory();
  if (factory != nullptr && proxy_observer_ >= 0) factory->removeObserver(proxy_observer_);
  list_.clearAll();
  veto_ = nullptr;
  disconnectAllSignals();
}

void TarvClient::setListener(ITarvClientListener* listener) {
  call_->gatewayResponses().disconnect(this);
  if (listener == nullptr) return;
  call_->gatewayResponses().connect(this, [listener](const TarvResult& result) {
    if (result.code == kTarvSuccess) {
      listener->onGatewayClientChannelResolved(result);
    } else {
      listener->onGatewayClientLookupFailed(result);
    }
  });
}

void TarvClient::join(const JoinParams& params) {
  join_ = params;
  commons::log(commons::kLogInfo, "[tarv] uid:%u lookup channel...", join_.uid);
  start_time_ = static_cast<int64_t>(tick_());
  join_mode_ = true;
  startRequestsForIpType(true);
}

void TarvClient::startEchoTest() {
  start_time_ = static_cast<int64_t>(tick_());
  join_mode_ = false;
  startRequestsForIpType(false);
}

// Signals.

void TarvClient::onNetworkChanged(bool ip_layer_changed) {
  if (ip_layer_changed && links_) links_->clear();
  list_.resetForTransportMode(transport_mode_);
  queryDns();
  if (working_) return;
  clearWan();
  resumeAfterReset();
}

void TarvClient::onNetworkEngineReset() {
  transport_mode_ = environment_->secureFlag();
  if (links_) {
    links_->clear();
    links_->setOptions(0, transport_mode_ ? 1 : 0);
  }
  list_.resetForTransportMode(transport_mode_);
  queryDns();
  clearWan();
  resumeAfterReset();
}

void TarvClient::resumeAfterReset() {
  if (join_mode_) {
    startRequestsForIpType(true);
  } else {
    start_time_ = static_cast<int64_t>(tick_());
    startRequestsForIpType(false);
  }
}

void TarvClient::restart() {
  timer_.reset();
  list_.resetForTransportMode(transport_mode_);
  queryDns();
  startRequestsForIpType(true);
}

// Requests.

void TarvClient::startRequestsForIpType(bool join) {
  const int32_t ip_type = environment_->ipType();
  if (ip_type == kIpTypeUndecided) {
    if (startRequests(kIpv6Nat64, join) == 0) startRequests(kIpv6, join);
  } else {
    startRequests(ip_type, join);
  }
}

int TarvClient::startRequests(int32_t ip_kind, bool join) {
  int limit = 0;
  const int32_t strategy = call_->loginStrategy();
  if (strategy == kLoginSingle) {
    limit = 1;
  } else if (strategy == kLoginParallel) {
    limit = environment_->ipType() == kIpTypeUndecided ? 2 : 3;
  } else {
    return -kTarvErrNotCompleted;
  }
  if (veto_ && veto_()) return -kTarvErrNotCompleted;
  working_ = true;
  if (transport_mode_) {
    // The universal transport carries the lookup (the gateway proves its
    // edge name before the request leaves); the parallel strategy asks one
    // gateway over TCP/TLS beside it.
    fillRequests(ip_kind, kTarvLinkTransport, join, limit);
    if (strategy == kLoginParallel) fillRequests(ip_kind, kTarvLinkTcp, join, 1);
  } else {
    fillRequests(ip_kind, kTarvLinkUdp, join, limit);
  }
  return 0;
}

int TarvClient::fillRequests(int32_t ip_kind, int32_t link_type, bool join, int limit) {
  while (list_.countByState(ip_kind, link_type) < limit &&
         list_.countByState2(ip_kind, link_type) != 0) {
    const int result =
        join ? sendCreateChannel(ip_kind, link_type) : sendRequestKemList(ip_kind, link_type);
    if (result != 0) return result;
  }
  return 0;
}

void TarvClient::ensureTimer(bool join) {
  timer_join_ = join;
  if (timer_) return;
  commons::LinkFactory* factory = environment_->linkFactory();
  commons::BaseWorker* worker = factory != nullptr ? factory->worker() : nullptr;
  if (worker == nullptr) return;
  // The timer may be dropped inside its own tick; the worker defers that.
  timer_ = worker->createTimer([this] { onTimer(timer_join_); }, timings_.requestPeriodMs, true);
}

int TarvClient::sendCreateChannel(int32_t ip_kind, int32_t link_type) {
  if (join_.channelName.empty()) {
    commons::log(commons::kLogError, "[tarv] uid:%u invalid channel name to create channel",
                 join_.uid);
    return -kTarvErrInvalidChannelName;
  }
  if (join_.key.empty()) {
    commons::log(commons::kLogError,
                 "[tarv] uid:%u [tarv] invalid app ID or token to create channel", join_.uid);
    return -kTarvErrInvalidAppId;
  }
  ensureTimer(true);
  const int result = selectAndSend(ip_kind, link_type, true);
  multi_ip_off_ = false;
  return result;
}

int TarvClient::sendRequestKemList(int32_t ip_kind, int32_t link_type) {
  if (environment_->appId().empty()) {
    commons::log(commons::kLogError, "[tarv] uid:%u app id must be specified", join_.uid);
    return -kTarvErrInvalidAppId;
  }
  ensureTimer(false);
  return selectAndSend(ip_kind, link_type, false);
}

int TarvClient::selectAndSend(int32_t ip_kind, int32_t link_type, bool join) {
  if (list_.countByState2(ip_kind, link_type) == 0) {
    commons::log(commons::kLogError, "[tarv] uid:%u no available tarv to be selected", join_.uid);
    return -kTarvErrNoServers;
  }
  SocketAddress address;
  if (!list_.select(address, ip_kind, link_type)) {
    commons::log(commons::kLogError, "[tarv] uid:%u no available tarv", join_.uid);
    return -kTarvErrNoServers;
  }
  bool opened = false;
  if (links_) {
    switch (link_type) {
      case kTarvLinkTcp:
        opened = links_->openStreamLink(address, nullptr);
        break;
      case kTarvLinkTransport:
        if (join) {
          TarvCreateChannelRequest request;
          fillCreateChannel("zorvat", address, request);
          opened = links_->openTransportLinkWithMessage(address, request);
        } else {
          TarvRequestKemList request;
          if (fillRequestKemList("zorvat", address, request) == 0) {
            opened = links_->openTransportLinkWithMessage(address, request);
          }
        }
        break;
      default:
        if (call_->loginStrategy() == kLoginParallel && !links_->hasStreamLink()) {
          links_->openStreamLink(address, nullptr);
        }
        opened = links_->openDatagramLink(address, nullptr);
        break;
    }
  }
  if (!opened) {
    // Nothing went out: the gateway is disabled with back-off rather than
    // left pending until it times out.
    commons::log(commons::kLogError, "[tarv] uid:%u no link to %s", join_.uid,
                 commons::maskSocketAddressForLog(address).c_str());
    list_.reportFailure(address, -1);
  }
  return 0;
}

void TarvClient::fillCreateChannel(const char* label, const SocketAddress& address,
                                   TarvCreateChannelRequest& request) {
  request.key = join_.key;
  request.channelName = join_.channelName;
  request.info = join_.info;
  request.uid = join_.uid;
  request.timestampMs = commons::nowMs();
  if (distinct_wan_.size() > 1) request.details[kTarvDetailMultiIp] = buildMultiIpJson();
  if (!join_.userAccount.empty()) request.details[kTarvDetailUserAccount] = join_.userAccount;
  if (call_->newRelayProtocol()) request.details[kTarvDetailNewKem] = "zorvat";
  request.details[kTarvDetailAreaName] = environment_->getAreaName();
  const int32_t profile = call_->channelProfile();
  const bool live = profile == 1 || profile == 5;
  request.details[kTarvDetailClientRole] = live ? std::to_string(call_->clientRole()) : "0";
  request.details[kTarvDetailBitrate] = live && call_->clientRole() == kClientRoleAudience
                                            ? "0"
                                            : std::to_string(call_->reportBitrate());
  commons::log(commons::kLogInfo, "[tarv] %s - creating channel with %s, ts %" PRIu64 ".......",
               label, commons::maskSocketAddressForLog(address).c_str(), request.timestampMs);
}

int TarvClient::fillRequestKemList(const char* label, const SocketAddress& address,
                                   TarvRequestKemList& request) {
  request.appId = environment_->appId();
  if (request.appId.empty()) {
    commons::log(commons::kLogError, "[tarv] app id must be specified");
    return -kTarvErrInvalidAppId;
  }
  request.details[kTarvDetailAreaName] = environment_->getAreaName();
  commons::log(commons::kLogInfo, "[tarv] %s - request kem list %s ...", label,
               commons::maskSocketAddressForLog(address).c_str());
  return 0;
}

// Links. A link carries one exchange; the link manager defers the release
// of a link removed inside its own callback.

void TarvClient::onLinkConnected(commons::ILink* link, bool connected) {
  const char* type = commons::linkTypeName(link->linkType());
  const SocketAddress remote = link->remoteAddress();
  commons::log(commons::kLogInfo, "[tarv/%s] %s with %s", type,
               connected ? "connected" : "disconnected",
               commons::maskSocketAddressForLog(remote).c_str());
  if (!links_) return;
  if (!working_) {
    commons::log(commons::kLogInfo, "[tarv] close transport since working is finished.");
    links_->removeLink(link);
    return;
  }
  if (connected) {
    if (link->linkType() == commons::kLinkZorvat) return;
    int sent = -1;
    if (join_mode_) {
      TarvCreateChannelRequest request;
      fillCreateChannel(type, remote, request);
      sent = link->sendMessage(request);
    } else {
      TarvRequestKemList request;
      if (fillRequestKemList(type, remote, request) == 0) sent = link->sendMessage(request);
    }
    if (sent == 0) return;
  }
  links_->removeLink(link);
}

void TarvClient::onLinkError(commons::ILink* link, int reason) {
  const SocketAddress remote = link->remoteAddress();
  if (reason == commons::kLinkErrorIdentity) {
    // Nothing of the request reached it: the gateway is backed off at once
    // instead of waiting out its answer time.
    commons::log(commons::kLogError, "[tarv] %s - %s failed to prove its identity",
                 commons::linkTypeName(link->linkType()),
                 commons::maskSocketAddressForLog(remote).c_str());
    list_.reportFailure(remote, -1);
  } else {
    commons::log(commons::kLogError, "[tarv] %s - socket error to %s",
                 commons::linkTypeName(link->linkType()),
                 commons::maskSocketAddressForLog(remote).c_str());
  }
  if (links_) links_->removeLink(link);
}

void TarvClient::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t,
                              uint16_t uri) {
  std::weak_ptr<bool> alive = alive_;
  uri_handlers_.dispatchFromLink(link, unpacker, uri);
  // A handler's signal may have reset the client's links (but not destroyed
  // the client, which its owner only does outside link callbacks).
  if (alive.expired() || !links_) return;
  if (links_->holds(link)) links_->removeLink(link);
}

// The request timer.

void TarvClient::onTimer(bool join) {
  const int pending = list_.countByState(environment_->ipType(), PendingRequestList::kAnyKind);
  if (pending > 0) {
    std::vector<SocketAddress> timed_out;
    const int count = list_.takeTimedOut(timings_.requestTimeoutMs, &timed_out);
    if (count > 0 && working_) {
      commons::log(commons::kLogInfo, "[tarv] uid:%u waiting for response timeout, size %d",
                   join_.uid, count);
      if (!timed_out.empty()) {
        TarvResult result;
        result.code = kTarvTimedOut;
        result.timedOut = std::move(timed_out);
        emitResult(result);
      }
    }
  } else if (!working_) {
    commons::log(commons::kLogDebug, "[tarv] job done, timer canceled");
    timer_.reset();
  }
  if (working_) startRequestsForIpType(join);
}

// Gateway addresses.

void TarvClient::queryDns() {
  dns_queries_.clear();
  const std::vector<std::string> configured = call_->configuredGateways();
  if (!configured.empty()) {
    useConfiguredList(configured, call_->configuredGatewayPort());
    return;
  }
  struct Query {
    int32_t kind;
    int flag;
  };
  std::vector<Query> queries;
  if (transport_mode_) queries.push_back({2, 1});
  queries.push_back({0, 0});
  const base::NetworkInfo info = environment_->networkInfo();
  if (hasGlobalIpv6(info)) queries.push_back({1, 0});
  for (const Query& query : queries) {
    const std::string domain = environment_->getDomain(query.kind);
    if (domain.empty()) continue;
    commons::log(commons::kLogInfo, "[tarv] queryDns %s", domain.c_str());
    std::weak_ptr<bool> alive = alive_;
    const int flag = query.flag;
    auto handle = environment_->queryDns(
        domain, [this, alive, flag, domain](int error, const std::vector<std::string>& addresses) {
          if (!alive.expired()) onParsedDns(error, addresses, flag, domain);
        });
    if (handle) dns_queries_.push_back(std::move(handle));
  }
}

void TarvClient::useConfiguredList(const std::vector<std::string>& hosts, uint16_t port) {
  list_.removeByLinkType(PendingRequestList::kAnyKind);
  if (port != 0) {
    if (transport_mode_) {
      addHostsWithPort(hosts, port, kTarvLinkTransport);
      addHostsWithPort(hosts, port, kTarvLinkTcp);
    } else {
      addHostsWithPort(hosts, port, kTarvLinkUdp);
    }
  } else if (transport_mode_) {
    list_.addHosts(hosts, kTarvLinkTransport);
    list_.addHosts(hosts, kTarvLinkTcp);
  } else {
    list_.addHosts(hosts, kTarvLinkUdp);
  }
}

void TarvClient::addHostsWithPort(const std::vector<std::string>& hosts, uint16_t port,
                                  int32_t link_type) {
  std::vector<ServerAddress> records;
  for (const std::string& host : hosts) {
    ServerAddress record;
    record.host = host;
    record.port = port;
    record.kind = link_type;
    records.push_back(std::move(record));
  }
  list_.merge(records);
}

void TarvClient::onParsedDns(int error, const std::vector<std::string>& addresses, int flag,
                             const std::string& domain) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ", ";
    joined += commons::maskAddressForLog(address);
  }
  commons::log(commons::kLogInfo, "[tarv] onParsedDns %s with err %d, %s", domain.c_str(), error,
               joined.c_str());
  if (error != 0) return;
  if (flag == 0) {
    list_.addHosts(addresses, transport_mode_ ? kTarvLinkTransport : kTarvLinkUdp);
  } else if (flag == 1 && transport_mode_) {
    list_.addHosts(addresses, kTarvLinkTcp);
  } else {
    return;
  }
  // A lookup that found no gateway to ask has no timer to pick these up:
  // ask them now (the in-flight limit still holds).
  if (working_) startRequestsForIpType(join_mode_);
}

// Answers.

int32_t TarvClient::joinElapsedMs() {
  const int64_t elapsed = static_cast<int64_t>(tick_()) - call_->callStartTime();
  return elapsed < 0 ? 0 : static_cast<int32_t>(elapsed);
}

void TarvClient::emitResult(const TarvResult& result) {
  call_->gatewayResponses().emit(result);
  // A join without a uid takes the one the gateway assigned, as the call
  // does: later lookups ask for it, not for a new one.
  if (result.code == kTarvSuccess && join_.uid == 0 && result.uid != 0 && !result.servers.empty())
    join_.uid = result.uid;
}

void TarvClient::onCreateChannelResponse(const TarvCreateChannelResponse& answer,
                                         const SocketAddress* from, bool datagram) {
  std::vector<KemServerInfo> servers;
  for (const commons::ApAddressEntry& entry : answer.servers) {
    if (entry.ip.size() != 4 && entry.ip.size() != 16) continue;
    KemServerInfo server;
    server.ip = ipText(entry.ip);
    server.port = entry.port;
    server.ticket = entry.ticket;
    servers.push_back(std::move(server));
  }
  if (answer.skippedServers != 0) {
    commons::log(commons::kLogWarning, "[tarv/%c] %zu kem beyond %zu dropped", linkChar(datagram),
                 answer.skippedServers, TarvMessage::kMaxServers);
  }
  handleCreateChannelResponse(answer, std::move(servers), from != nullptr ? *from : SocketAddress(),
                              datagram);
}

void TarvClient::handleCreateChannelResponse(const TarvCreateChannelResponse& answer,
                                             std::vector<KemServerInfo> servers,
                                             const SocketAddress& from, bool datagram) {
  if (from.isIpv6()) environment_->learnIpv6(commons::sockaddrToIpText(from));
  TarvResult result;
  result.cid = answer.cid;
  result.uid = answer.uid;
  result.serverCode = static_cast<int32_t>(answer.code);
  result.responder = from;
  result.servers = std::move(servers);
  result.elapsedMs = static_cast<int32_t>(static_cast<int64_t>(tick_()) - start_time_);
  const char c = linkChar(datagram);
  auto detail = [&answer](uint32_t key) -> std::string {
    auto it = answer.details.find(key);
    return it == answer.details.end() ? std::string() : it->second;
  };

  if (answer.code != 0) {
    commons::log(commons::kLogError,
                 "[tarv/%c] responsed from %s with error: %d, uid: %u, elapsed: %d, server ts: "
                 "%" PRIu64 ". connection aborted",
                 c, commons::maskSocketAddressForLog(from).c_str(), static_cast<int>(answer.code),
                 answer.uid, joinElapsedMs(), answer.serverTimeMs);
    list_.reportFailure(from, static_cast<int32_t>(answer.code));
    switch (answer.code) {
      case 5:
      case 11:
        result.code = kTarvRefused;
        break;
      case 7:
        result.code = kTarvRefusedCode7;
        break;
      case 9:
      case 12:
        result.code = kTarvRefusedCode9;
        break;
      case 10:
      case 13:
        result.code = kTarvRefusedCode10;
        break;
      default:
        result.code = kTarvOtherError;
        break;
    }
  } else if (result.servers.empty()) {
    commons::log(commons::kLogError,
                 "[tarv/%c] responsed from %s without kem, uid: %u, elapsed: %d, server ts: "
                 "%" PRIu64,
                 c, commons::maskSocketAddressForLog(from).c_str(), join_.uid, joinElapsedMs(),
                 answer.serverTimeMs);
    list_.reportFailure(from, -1);
    result.code = kTarvNoServers;
  } else {
    if (answer.details.count(kTarvDetailMultiIpOff) != 0) multi_ip_off_ = true;
    const std::string wan = detail(kTarvDetailWanAddress);
    if (!wan.empty()) {
      result.wanAddress = commons::normalizeIpAddress(wan);
      noteWanAddress(result.wanAddress, false);
      if (isMultiIpLogin()) {
        result.multiIp = true;
        if (join_.uid != 0 && join_.uid != answer.uid) startRequestsForIpType(true);
      }
    }
    result.gatewayText = detail(kTarvDetailGatewayText);
    commons::log(commons::kLogInfo,
                 "[tarv/%c] **responsed from %s, %zu kem, uid: %u, elapsed: %d, server ts: "
                 "%" PRIu64 ", wan ip %s",
                 c, commons::maskSocketAddressForLog(from).c_str(), result.servers.size(),
                 join_.uid, joinElapsedMs(), answer.serverTimeMs,
                 commons::maskAddressForLog(wan).c_str());
    list_.removeByAddress(from);
    result.responseNumber = ++response_count_;
    result.code = kTarvSuccess;
    if (detail(kTarvDetailAreaCode) == "CN") call_->setAreaFlag(1);
    const std::string context_text = detail(kTarvDetailContextText);
    if (!context_text.empty()) call_->setGatewayText(context_text);
    working_ = false;
    call_->setServerTime(static_cast<int64_t>(answer.serverTimeMs), static_cast<int64_t>(tick_()));
    const std::string number = detail(kTarvDetailGatewayNumber);
    if (!number.empty() && call_->gatewayValue() == 0) {
      uint64_t value = 0;
      bool digits = number.size() <= 10;
      for (char ch : number) {
        if (ch < '0' || ch > '9') digits = false;
        if (digits) value = value * 10 + static_cast<uint64_t>(ch - '0');
      }
      if (digits && value <= UINT32_MAX) call_->setGatewayValue(static_cast<uint32_t>(value));
    }
    result.number = call_->gatewayValue();
    replaceWithConfiguredKemList(result.servers);
  }
  const bool refused = answer.code != 0;
  emitResult(result);
  if (refused) call_->setLoginStrategy(kLoginRefused);
}

void TarvClient::onKemListResponseV1(const TarvKemListResponseV1& answer, const SocketAddress* from,
                                     bool datagram) {
  onKemListResponse(answer.toKemListResponse(), from, datagram);
}

void TarvClient::onKemListResponse(const TarvKemListResponse& answer, const SocketAddress* from,
                                   bool datagram) {
  const SocketAddress sender = from != nullptr ? *from : SocketAddress();
  const char c = linkChar(datagram);
  TarvResult result;
  result.cid = UINT32_MAX;
  result.uid = UINT32_MAX;
  result.serverCode = static_cast<int32_t>(answer.code);
  result.responder = sender;
  if (answer.skippedServers != 0) {
    commons::log(commons::kLogWarning, "[tarv/%c] %zu kem beyond %zu dropped", c,
                 answer.skippedServers, TarvMessage::kMaxServers);
  }
  if (answer.code != 0) {
    commons::log(commons::kLogError,
                 "[tarv/%c] responsed from %s with error: %d, uid: %u, elapsed: %d", c,
                 commons::maskSocketAddressForLog(sender).c_str(), static_cast<int>(answer.code),
                 join_.uid, joinElapsedMs());
    list_.reportFailure(sender, static_cast<int32_t>(answer.code));
    result.code = answer.code == 7   ? kTarvRefusedCode7
                  : answer.code == 5 ? kTarvRefused
                                     : kTarvOtherError;
  } else if (answer.servers.empty()) {
    commons::log(commons::kLogError,
                 "[tarv/%c] responsed from %s without kem, uid: %u, elapsed: %d", c,
                 commons::maskSocketAddressForLog(sender).c_str(), join_.uid, joinElapsedMs());
    list_.reportFailure(sender, -1);
    result.code = kTarvNoServers;
  } else {
    commons::log(commons::kLogInfo, "[tarv/%c] **responsed from %s, uid: %u, %zu kem refreshed", c,
                 commons::maskSocketAddressForLog(sender).c_str(), join_.uid,
                 answer.servers.size());
    list_.removeByAddress(sender);
    ++response_count_;
    result.elapsedMs = static_cast<int32_t>(static_cast<int64_t>(tick_()) - start_time_);
    result.code = kTarvSuccess;
    working_ = false;
    appendKemServers(result.servers, answer.servers);
  }
  emitResult(result);
}

void TarvClient::appendKemServers(std::vector<KemServerInfo>& servers,
                                  const std::vector<TarvKemListEntry>& entries) {
  for (const TarvKemListEntry& entry : entries) {
    KemServerInfo server;
    server.ip = commons::normalizeIpAddress(entry.ip);
    server.port = kKemListPort;
    servers.push_back(std::move(server));
  }
}

bool TarvClient::replaceWithConfiguredKemList(std::vector<KemServerInfo>& servers) {
  const std::vector<std::string> configured = call_->configuredRelays();
  if (configured.empty() || servers.empty()) return false;
  std::vector<KemServerInfo> converted =
      makeConfiguredKemList(configured, join_.channelName, call_->gatewayValue());
  if (converted.empty()) return false;
  servers = std::move(converted);
  return true;
}

std::vector<KemServerInfo> TarvClient::makeConfiguredKemList(const std::vector<std::string>& texts,
                                                             const std::string& channel,
                                                             uint32_t number) {
  std::vector<KemServerInfo> servers;
  for (const std::string& text : texts) {
    std::string host;
    uint16_t port = 0;
    if (!parseHostPort(text, host, port)) {
      commons::log(commons::kLogError, "[tarv] convert ip port:%s fail",
                   commons::maskAddressForLog(text).c_str());
      break;
    }
    if (!isDottedIpv4Host(host)) continue;
    KemServerInfo server;
    server.ip = host;
    server.port = port;
    server.ticket = commons::makeLocalTicket(number, channel);
    servers.push_back(std::move(server));
  }
  return servers;
}

// WAN addresses and the multi-IP login.

void TarvClient::noteWanAddress(const std::string& address, bool from_kem) {
  // An answer without the address detail names no address: counted, it would
  // look like a second public address and restart the lookup at every login.
  if (address.empty()) return;
  std::list<std::string>& list = from_kem ? wan_from_kem_ : wan_from_tarv_;
  list.remove(address);
  if (list.size() >= kMaxWanAddresses) list.pop_back();
  list.push_front(address);
  rebuildDistinctWan();
}

bool TarvClient::isMultiIpLogin() {
  return call_->configuredRelays().empty() && !multi_ip_off_ && distinct_wan_.size() > 1;
}

void TarvClient::clearWan() {
  wan_from_tarv_.clear();
  wan_from_kem_.clear();
  distinct_wan_.clear();
}

void TarvClient::rebuildDistinctWan() {
  distinct_wan_.clear();
  distinct_wan_.insert(wan_from_tarv_.begin(), wan_from_tarv_.end());
  distinct_wan_.insert(wan_from_kem_.begin(), wan_from_kem_.end());
}

std::string TarvClient::buildMultiIpJson() {
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return std::string();
  auto add = [root](const char* name, const std::list<std::string>& addresses, const char* what) {
    cJSON* array = cJSON_AddArrayToObject(root, name);
    for (const std::string& address : addresses) {
      if (array != nullptr) cJSON_AddItemToArray(array, cJSON_CreateString(address.c_str()));
      commons::log(commons::kLogInfo, "[tarv] login with multi %s ip %s", what,
                   commons::maskAddressForLog(address).c_str());
    }
  };
  add("tarv_ip", wan_from_tarv_, "tarv");
  add("kem_ip", wan_from_kem_, "kem");
  char* printed = cJSON_PrintUnformatted(root);
  std::string text = printed != nullptr ? printed : "";
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

}  // namespace rtc
}  // namespace qovix
