#include "sek_sdk/src/main/ap_client/ap_client.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"
#include "sek_sdk/src/utils/net/network_info.h"
#include "sek_sdk/src/utils/packer/local_ticket_message.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace base {
namespace {

using commons::kLogDebug;
using commons::kLogError;
using commons::kLogInfo;
using commons::kLogWarning;
using commons::SocketAddress;

char letterOf(commons::LinkKind kind) { return kind == 1 ? 'u' : 't'; }

uint32_t connectTypeOf(commons::LinkKind kind) {
  return kind == 1 ? rtc::kApConnectDatagram : rtc::kApConnectStream;
}

std::string logAddress(const SocketAddress& address) {
  return commons::maskAddressForLog(commons::formatSocketAddress(address));
}

}  // namespace

ApClient::ApClient(IApClientHost* host) : manager_(host) {
  crypto_access_ = manager_->contextCryptoAccess();
  commons::LinkFactory* factory = manager_->getLinkProvider();
  links_ = factory != nullptr
               ? factory->createLinkManager(this)
               : std::make_unique<commons::LinkManager>(nullptr, manager_->worker(), this);
  links_->setOptions(link_option_, crypto_access_ ? 1 : 0);
  manager_->addClient(this);
  if (factory != nullptr) {
    reset_observer_ = factory->addProxyChangedObserver([this] { onTransportReset(); });
  }
  handlers_.registerHandler<ApGetAddressRes>(
      kApGetAddressResUri, [this](const ApGetAddressRes& m, const SocketAddress* from,
                                  commons::LinkKind kind) { onGetApAddressRes(m, *from, kind); });
  handlers_.registerHandler<ApCdsRes>(
      kApCdsResUri, [this](const ApCdsRes& m, const SocketAddress* from, commons::LinkKind kind) {
        onCdsRes(m, *from, kind);
      });
  handlers_.registerHandler<ApTdsRes>(
      kApTdsResUri, [this](const ApTdsRes& m, const SocketAddress* from, commons::LinkKind kind) {
        onTdsRes(m, *from, kind);
      });
  handlers_.registerHandler<ApWorkerManagerRes>(
      kApWorkerManagerResUri,
      [this](const ApWorkerManagerRes& m, const SocketAddress* from, commons::LinkKind kind) {
        onWorkerManagerRes(m, *from, kind);
      });
  handlers_.registerHandler<ApLastmileTestRes>(
      kApLastmileTestResUri, [this](const ApLastmileTestRes& m, const SocketAddress* from,
                                    commons::LinkKind kind) { onLastmileTestRes(m, *from, kind); });
  handlers_.registerHandler<ApUserAccountRes>(
      kApUserAccountResUri, [this](const ApUserAccountRes& m, const SocketAddress* from,
                                   commons::LinkKind kind) { onUserAccountRes(m, *from, kind); });
  handlers_.registerHandler<ApGenericUniLbsRes>(
      kApGenericUniLbsResUri,
      [this](const ApGenericUniLbsRes& m, const SocketAddress* from, commons::LinkKind kind) {
        onGenericUniLbsRes(m, *from, kind);
      });
  for (uint32_t kind = 0; kind < IApClientHost::kKindCount; ++kind) {
    table_.addServers(manager_->getAddresses(kind), kind);
  }
}

ApClient::~ApClient() {
  manager_->removeClient(this);
  commons::LinkFactory* factory = manager_->getLinkProvider();
  if (factory != nullptr && reset_observer_ != 0) factory->removeObserver(reset_observer_);
  callbacks_ = ApClientCallbacks();
  user_account_requests_.clear();
  uni_lbs_request_.reset();
  lastmile_request_.reset();
  worker_manager_requests_.clear();
  config_request_.reset();
  require_requests_.clear();
  request_timer_.reset();
  links_.reset();
  table_.clearRequestTables();
}

void ApClient::setCallbacks(ApClientCallbacks callbacks) { callbacks_ = std::move(callbacks); }

void ApClient::setLinkOptions(uint8_t option, bool crypto_access) {
  link_option_ = option;
  crypto_request_ = crypto_access;
  crypto_access_ = crypto_request_ || manager_->contextCryptoAccess();
  links_->setOptions(link_option_, crypto_access_ ? 1 : 0);
}

void ApClient::setServerAddresses(const std::vector<SocketAddress>& addresses, uint32_t kind) {
  table_.addServers(addresses, kind);
}

void ApClient::dropServerAddresses(uint32_t kind) {
  if (kind < IApClientHost::kKindCount) {
    table_.dropKind(kind);
  } else if (kind == 3) {
    table_.clearRequestTables();
  }
}

int32_t ApClient::ipType() const { return manager_->ipType(); }

void ApClient::requireAddress(const rtc::ApAddressRequest& asked) {
  const std::string& channel = asked.channel;
  commons::log(kLogInfo, "[ap] require-address, flag(%d), channel(%s)", asked.flag,
               channel.c_str());
  RequireAddressRequest* request = nullptr;
  for (auto& item : require_requests_) {
    if (item->channel() == channel) {
      request = item.get();
      break;
    }
  }
  if (request == nullptr) {
    require_requests_.push_back(std::make_unique<RequireAddressRequest>());
    request = require_requests_.back().get();
  }
  if (request->update(static_cast<uint32_t>(asked.flag), channel, asked.key, asked.uid,
                      asked.callValue, asked.sid, asked.account, manager_->getAreaName(),
                      commons::tickMs())) {
    queueRequest(request);
  }
}

int ApClient::requestConfig(std::map<std::string, std::string> params, uint32_t flags) {
  config_request_ = std::make_unique<CdsTdsRequest>(std::move(params), flags);
  return queueRequest(config_request_.get());
}

void ApClient::requestWorkerManager(const std::string& name, const std::string& req) {
  for (auto& item : worker_manager_requests_) {
    if (item->name() != name) continue;
    if (item->update(name, req)) {
      item->setPending(true);
      queueRequest(item.get());
    }
    return;
  }
  worker_manager_requests_.push_back(std::make_unique<WorkerManagerRequest>(name, req));
  queueRequest(worker_manager_requests_.back().get());
}

int ApClient::requestLastmileTest(const std::string& key) {
  lastmile_request_ = std::make_unique<LastmileTestRequest>(key);
  return queueRequest(lastmile_request_.get());
}

UserAccountRequest* ApClient::findUserAccountRequest(const std::string& account,
                                                     const std::string& app_id) {
  for (auto& item : user_account_requests_) {
    if (item->account() == account && item->appId() == app_id) return item.get();
  }
  return nullptr;
}

void ApClient::requestUserAccount(const std::string& sid, const std::string& app_id,
                                  const std::string& account) {
  if (findUserAccountRequest(account, app_id) != nullptr) return;
  user_account_requests_.push_back(
      std::make_unique<UserAccountRequest>(sid, app_id, account, commons::tickMs()));
  queueRequest(user_account_requests_.back().get());
}

void ApClient::cancelUserAccount(const std::string& account, const std::string& app_id) {
  UserAccountRequest* found = findUserAccountRequest(account, app_id);
  if (found == nullptr) return;
  user_account_requests_.remove_if([found](const auto& item) { return item.get() == found; });
  commons::log(kLogInfo, "[ap] cancel request userAccount %s",
               commons::maskTokenForLog(account).c_str());
}

int ApClient::requestGenericUniLbs(uint32_t flag, const std::string& cname,
                                   const std::string& app_id, uint32_t uid,
                                   const std::string& sid) {
  uni_lbs_request_ = std::make_unique<GenericUniLbsRequest>(flag, cname, app_id, uid, sid,
                                                            manager_->getAreaName());
  return queueRequest(uni_lbs_request_.get());
}

void ApClient::stop() {
  require_requests_.clear();
  worker_manager_requests_.clear();
  if (config_request_) config_request_->setFlags(0);
  uni_lbs_request_.reset();
  links_->clear();
  request_timer_.reset();
}

void ApClient::clearRequests() {
  require_requests_.clear();
  config_request_.reset();
  worker_manager_requests_.clear();
  lastmile_request_.reset();
  user_account_requests_.clear();
  uni_lbs_request_.reset();
  request_timer_.reset();
  // Links still connecting hold copies of the dropped requests, and answers
  // to them would be taken for answers to the next ones; the servers they
  // went to wait for nothing now.
  links_->clear();
  table_.releaseInFlight();
}

int ApClient::queueRequest(ApRequest* request) {
  if (callbacks_.linkStateQuery && callbacks_.linkStateQuery() == 3) return kApRefused;
  uint32_t count = request->fanout();
  if (count == 0) return kApRefused;
  if (!request_timer_) {
    request_timer_ =
        manager_->worker()->createTimer([this] { onRequestTimer(); }, kRequestIntervalMs, true);
  }
  const int32_t type = ipType();
  std::vector<uint32_t> classes;
  if (type == kIpTypeUndecided) {
    count = (count + 1) / 2;
    classes = {kIpTypeIpv6Nat64, kIpTypeIpv6Pure};
  } else {
    classes = {static_cast<uint32_t>(type)};
  }
  for (uint32_t class_key : classes) {
    if (!crypto_access_) {
      sendToServers(request, class_key, count, 0);
    } else if (!stream_only_) {
      sendToServers(request, class_key, count, 1);
      sendToServers(request, class_key, 1, 2);
    } else {
      sendToServers(request, class_key, count, 2);
    }
  }
  return 0;
}

int ApClient::sendToServers(ApRequest* request, uint32_t class_key, uint32_t count, uint32_t kind) {
  for (;;) {
    if (table_.countInFlight(request->flags(), class_key, kind) >= static_cast<int>(count) ||
        table_.countAvailable(request->flags(), class_key, kind) == 0) {
      return 0;
    }
    std::string error;
    const int result = request->validate(&error);
    if (result != 0) {
      commons::log(kLogError, "[ap] %s", error.c_str());
      return result;
    }
    const int sent = sendToServer(request, class_key, kind);
    if (sent != 0) return sent;
  }
}

bool ApClient::sendStream(const SocketAddress& address, const ApRequest& request) {
  commons::ILink* link = nullptr;
  if (links_->openStreamLink(address, request.clone(), &link)) return true;
  if (link != nullptr) links_->removeLink(link);
  return false;
}

bool ApClient::sendDatagram(const SocketAddress& address, const ApRequest& request) {
  commons::ILink* link = nullptr;
  if (links_->openDatagramLink(address, request.clone(), &link)) return true;
  if (link != nullptr) links_->removeLink(link);
  return false;
}

int ApClient::sendToServer(ApRequest* request, uint32_t class_key, uint32_t kind) {
  SocketAddress address;
  if (!table_.selectServer(class_key, request->flags(), kind, &address)) {
    commons::log(kLogError, "[ap] no available ap");
    return kApNoServer;
  }
  bool sent = false;
  if (kind == 0 && !stream_only_) {
    if (request->streamFanout() > 0 && !links_->hasStreamLink()) {
      sent = sendStream(address, *request);
    }
    if (request->datagramFanout() > 0) sent = sendDatagram(address, *request) || sent;
  } else if (kind == 0 || kind == 2) {
    if (request->streamFanout() > 0) sent = sendStream(address, *request);
  } else if (kind == 1) {
    if (request->datagramFanout() > 0) {
      commons::log(kLogInfo, "[ap] zorvat - creating channel with %s, ts %llu, flag: %u",
                   logAddress(address).c_str(),
                   static_cast<unsigned long long>(request->createdMs()), request->flags());
      sent = links_->openTransportLinkWithMessage(address, request->message());
    }
  }
  if (sent) return 0;
  // Nothing carries the request to this server: it fails now rather than
  // holding the request until its answer time runs out.
  table_.reportFailed(address, request->flags(), kApNoServer);
  return kApNoServer;
}

int ApClient::sendPendingOnLink(commons::ILink* link, ApRequest* copy) {
  if (link == nullptr || !link->isConnected() || copy == nullptr) return kApLinkNotOpen;
  const commons::PackableMessage& message = copy->message();
  commons::log(kLogInfo, "[ap] %s - creating channel with %s, ts %llu, flag: %u",
               commons::linkTypeName(link->linkType()), logAddress(link->remoteAddress()).c_str(),
               static_cast<unsigned long long>(copy->createdMs()), copy->flags());
  return link->sendMessage(message);
}

bool ApClient::hasPendingRequests() const {
  for (const auto& item : require_requests_) {
    if (item->flags() != 0 && item->fanout() != 0) return true;
  }
  if (config_request_ && config_request_->active()) return true;
  for (const auto& item : worker_manager_requests_) {
    if (item->pending()) return true;
  }
  if (lastmile_request_ && lastmile_request_->pending()) return true;
  if (!user_account_requests_.empty()) return true;
  return uni_lbs_request_ && uni_lbs_request_->fanout() != 0;
}

void ApClient::resendPendingRequests() {
  if (!hasPendingRequests()) return;
  auto resend = [this](ApRequest* request) {
    request->raiseAttempt();
    queueRequest(request);
  };
  for (auto& item : require_requests_) resend(item.get());
  if (config_request_ && config_request_->active()) resend(config_request_.get());
  for (auto& item : worker_manager_requests_) {
    if (item->pending()) resend(item.get());
  }
  if (lastmile_request_ && lastmile_request_->pending()) resend(lastmile_request_.get());
  for (auto& item : user_account_requests_) resend(item.get());
  if (uni_lbs_request_ && uni_lbs_request_->fanout() != 0) resend(uni_lbs_request_.get());
}

void ApClient::onRequestTimer() {
  const uint32_t type = static_cast<uint32_t>(ipType());
  if (table_.countInFlight(0, type, ApServerTable::kAnyKind) > 0) {
    std::vector<SocketAddress> timed_out;
    if (table_.takeTimedOut(ApServerTable::kAnswerTimeoutMs, &timed_out) > 0 &&
        hasPendingRequests()) {
      commons::log(kLogInfo, "[ap] waiting for response timeout, size %d",
                   static_cast<int>(timed_out.size()));
      rtc::ApEvent event;
      event.timedOutServers = std::move(timed_out);
      event.result = rtc::kApResultTimedOut;
      event.serverCode = 1;
      emit(event);
    }
  } else if (!hasPendingRequests()) {
    commons::log(kLogDebug, "[ap] job done, timer canceled");
    links_->clear();
    // Destroyed inside its own tick: the timer allows it.
    request_timer_.reset();
  }
  resendPendingRequests();
}

void ApClient::onTransportReset() {
  crypto_access_ = manager_->contextCryptoAccess() || crypto_request_;
  links_->clear();
  links_->setOptions(link_option_, crypto_access_ ? 1 : 0);
  links_->clear();
  resendPendingRequests();
}

void ApClient::onLinkConnected(commons::ILink* link, bool connected) {
  if (hasPendingRequests()) {
    commons::log(kLogInfo, "[ap/%s] %s with %s", commons::linkTypeName(link->linkType()),
                 connected ? "connected" : "disconnected",
                 logAddress(link->remoteAddress()).c_str());
    if (connected) {
      for (;;) {
        std::unique_ptr<commons::LinkAttachment> attachment = links_->takeAttachment(link);
        if (!attachment) return;
        if (sendPendingOnLink(link, static_cast<ApRequest*>(attachment.get())) != 0) return;
      }
    }
  }
  links_->removeLink(link);
}

void ApClient::onLinkError(commons::ILink* link, int reason) {
  const SocketAddress remote = link->remoteAddress();
  if (reason != commons::kLinkErrorIdentity) {
    commons::log(kLogInfo, "[ap] %s socket error with %s", commons::linkTypeName(link->linkType()),
                 logAddress(remote).c_str());
    links_->removeLink(link);
    return;
  }
  // A server that cannot prove who it is got nothing of the request: it is
  // backed off now and the requests it held go to the next server.
  commons::log(kLogError, "[ap] %s server %s failed to prove its identity, trying the next one",
               commons::linkTypeName(link->linkType()), logAddress(remote).c_str());
  links_->removeLink(link);
  table_.reportFailed(remote, ~0u, kApRefused);
  resendPendingRequests();
}

void ApClient::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker, uint16_t,
                            uint16_t uri) {
  // Datagram links receive only what their own peer sent (the shared
  // socket hands a datagram to the link bound to its source), so the link's
  // remote address is the sender.
  answer_verified_ = link != nullptr && link->peerVerified();
  handlers_.dispatchFromLink(link, unpacker, uri);
  answer_verified_ = false;
}

void ApClient::emit(const rtc::ApEvent& event) { eventSignal.emit(event); }

uint32_t ApClient::checkResponse(uint32_t code, uint32_t flags, const SocketAddress& sender,
                                 commons::LinkKind kind) {
  const std::string address = logAddress(sender);
  if (code != 0) {
    commons::log(kLogError, "[ap/%c] %s(%u) responsed from %s with error: %d. connection aborted",
                 letterOf(kind), kindText(flags).c_str(), flags, address.c_str(),
                 static_cast<int>(code));
    table_.reportFailed(sender, flags, static_cast<int32_t>(code));
    return mapServerCode(code);
  }
  commons::log(kLogInfo, "[ap/%c] **responsed from %s, %s(%u).", letterOf(kind), address.c_str(),
               kindText(flags).c_str(), flags);
  table_.reportAnswered(sender, flags);
  return 0;
}

void ApClient::onCdsRes(const ApCdsRes& message, const SocketAddress& from,
                        commons::LinkKind kind) {
  rtc::ApEvent event;
  event.result = checkResponse(message.code, kApKindCds, from, kind);
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  event.configText =
      unscrambleConfigText(message.config, settings.apScrambleByte, settings.apScrambleKey);
  if (config_request_ && config_request_->active() && event.result == 0) {
    config_request_->setFlags(config_request_->flags() & ~kApKindCds);
    // The document may carry anything: its size only.
    commons::log(kLogInfo, "[ap] onAPCdsRes success with config size: %u",
                 static_cast<unsigned>(event.configText.size()));
  }
  event.sender = from;
  event.serverCode = message.code;
  event.kindBits = kApKindCds;
  event.connectType = connectTypeOf(kind);
  event.verifiedLink = answer_verified_;
  emit(event);
}

void ApClient::onTdsRes(const ApTdsRes& message, const SocketAddress& from,
                        commons::LinkKind kind) {
  rtc::ApEvent event;
  event.result = checkResponse(message.code, kApKindTds, from, kind);
  const commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  event.configText =
      rebuildTdsDocument(message.configs, settings.apScrambleByte, settings.apScrambleKey);
  if (config_request_ && config_request_->active() && event.result == 0) {
    config_request_->setFlags(config_request_->flags() & ~kApKindTds);
    commons::log(kLogInfo, "[ap] onAPTdsRes success with config size: %u, items: %u",
                 static_cast<unsigned>(event.configText.size()),
                 static_cast<unsigned>(message.configs.size()));
  }
  event.sender = from;
  event.serverCode = message.code;
  event.kindBits = kApKindTds;
  event.connectType = connectTypeOf(kind);
  event.verifiedLink = answer_verified_;
  emit(event);
}

void ApClient::onWorkerManagerRes(const ApWorkerManagerRes& message, const SocketAddress& from,
                                  commons::LinkKind kind) {
  rtc::ApEvent event;
  if (message.code == 0) {
    table_.reportAnswered(from, kApKindWorkerManager);
  } else {
    event.result = mapServerCode(message.code);
    commons::log(kLogWarning, "[ap/%c] onGetWorkerManagerRes failed with code %u", letterOf(kind),
                 message.code);
    table_.reportFailed(from, kApKindWorkerManager, static_cast<int32_t>(message.code));
  }
  for (auto& item : worker_manager_requests_) {
    if (item->name() != message.name) continue;
    if (item->pending() && event.result == 0) {
      item->setPending(false);
      commons::log(kLogInfo, "[ap] onGetWorkerManagerRes success with %s, response size %u",
                   message.name.c_str(), static_cast<unsigned>(message.response.size()));
    }
    break;
  }
  event.sender = from;
  event.serverCode = message.code;
  event.kindBits = kApKindWorkerManager;
  event.workerManagerName = message.name;
  event.workerManagerResponse = message.response;
  event.connectType = connectTypeOf(kind);
  emit(event);
}

void ApClient::onLastmileTestRes(const ApLastmileTestRes& message, const SocketAddress& from,
                                 commons::LinkKind kind) {
  rtc::ApEvent event;
  event.result = checkResponse(message.code, message.flags, from, kind);
  if (event.result == 0 && message.flags == kApKindLastmile && lastmile_request_ &&
      lastmile_request_->pending()) {
    lastmile_request_->setPending(false);
    event.addresses = parseAddressEntries(message.servers);
  }
  event.sender = from;
  event.serverCode = message.code;
  event.kindBits = static_cast<uint16_t>(message.flags);
  event.connectType = connectTypeOf(kind);
  emit(event);
}

void ApClient::onGetApAddressRes(const ApGetAddressRes& message, const SocketAddress& from,
                                 commons::LinkKind kind) {
  RequireAddressRequest* request = nullptr;
  for (auto& item : require_requests_) {
    if (item->channel() == message.channel) {
      request = item.get();
      break;
    }
  }
  if (request == nullptr) {
    commons::log(kLogError,
                 "[ap] Can't find the request channel name: %s in list, err code: %u, flag: %u",
                 message.channel.c_str(), message.code, message.flags);
    return;
  }
  rtc::ApEvent event;
  event.result = checkResponse(message.code, message.flags, from, kind);
  if (event.result == 0) {
    request->setFlags(request->flags() & ~message.flags);
    request->countAnswer();
    fillAddressEvent(&event, message);
  }
  commons::log(event.result == 0 ? kLogInfo : kLogError,
               "[ap] get-ap-address for channel(%s), connect_type(%d)", message.channel.c_str(),
               static_cast<int>(connectTypeOf(kind)));
  event.cid = message.cid;
  event.uid = message.uid;
  event.sender = from;
  event.answerCount = request->answers();
  event.responseTimeMs = static_cast<int32_t>(commons::tickMs() - request->createdMs());
  event.serverCode = message.code;
  event.kindBits = static_cast<uint16_t>(message.flags);
  event.connectType = connectTypeOf(kind);
  emit(event);
}

void ApClient::fillAddressEvent(rtc::ApEvent* event, const ApGetAddressRes& answer) {
  std::vector<rtc::ApServerAddress> addresses = parseAddressEntries(answer.servers);
  if (addresses.empty()) {
    event->result = rtc::kApResultNoAddress;
  } else {
    if (callbacks_.addressOverride) {
      std::vector<std::string> texts;
      uint16_t port = 0;
      if (callbacks_.addressOverride(answer.flags, &texts, &port)) {
        overrideAddresses(&addresses, port, answer.channel, texts);
      }
    }
    event->addresses = std::move(addresses);
  }
  const auto& details = answer.details;
  if (details.count(5) != 0) event->detail5 = 1;
  auto it = details.find(1);
  if (it != details.end() && !it->second.empty()) {
    if (manager_->ipType() == kIpTypeUndecided) {
      manager_->decideIpType(it->second);
    }
    event->clientAddress = commons::normalizeIpAddress(it->second);
    manager_->addReportedAddress(event->clientAddress, 0);
    event->multipleClientAddresses = manager_->hasMultipleReportedAddresses() ? 1 : 0;
  }
  it = details.find(2);
  if (it != details.end() && !it->second.empty()) event->ispName = it->second;
  it = details.find(3);
  if (it != details.end() && it->second == "CN") event->regionMark = 1;
  it = details.find(4);
  if (it != details.end() && !it->second.empty()) event->detail4OrAppId = it->second;
  event->value64 = answer.value64;
}

bool ApClient::overrideAddresses(std::vector<rtc::ApServerAddress>* addresses, uint16_t port,
                                 const std::string& channel,
                                 const std::vector<std::string>& texts) {
  if (texts.empty() || addresses->empty()) return false;
  const RequireAddressRequest* request = nullptr;
  for (const auto& item : require_requests_) {
    if (item->channel() == channel) {
      request = item.get();
      break;
    }
  }
  if (request == nullptr) return false;
  const std::string ticket = commons::makeLocalTicket(request->callValue(), channel);
  std::vector<rtc::ApServerAddress> made;
  for (const std::string& text : texts) {
    if (!commons::isIpLiteral(text)) continue;
    made.push_back(rtc::ApServerAddress{text, port, ticket});
  }
  if (made.empty()) return false;
  *addresses = std::move(made);
  return true;
}

void ApClient::onUserAccountRes(const ApUserAccountRes& message, const SocketAddress& from,
                                commons::LinkKind kind) {
  rtc::ApEvent event;
  event.result = checkResponse(message.code, kApKindUserAccount, from, kind);
  if (event.result == 0) {
    UserAccountRequest* found = findUserAccountRequest(message.userAccount, message.appId);
    if (found != nullptr) {
      event.responseTimeMs = static_cast<int32_t>(commons::tickMs() - found->createdMs());
      user_account_requests_.remove_if([found](const auto& item) { return item.get() == found; });
    }
  }
  event.sender = from;
  event.uid = message.uid;
  event.serverCode = message.code;
  event.kindBits = static_cast<uint16_t>(kApKindUserAccount);
  event.detail4OrAppId = message.appId;
  event.userAccount = message.userAccount;
  event.connectType = connectTypeOf(kind);
  emit(event);
}

void ApClient::onGenericUniLbsRes(const ApGenericUniLbsRes& message, const SocketAddress& from,
                                  commons::LinkKind kind) {
  rtc::ApEvent event;
  event.result = checkResponse(message.code, message.flag, from, kind);
  if (event.result == 0) {
    if (message.payloadType == kUniLbsAnswerPayload) {
      if (parseUniLbsAddresses(message.payload, &event.addresses) && !event.addresses.empty()) {
        uni_lbs_request_.reset();
      }
    } else {
      uni_lbs_request_.reset();
    }
  }
  event.sender = from;
  event.serverCode = message.code;
  event.kindBits = static_cast<uint16_t>(message.flag);
  event.connectType = connectTypeOf(kind);
  emit(event);
}

}  // namespace base
}  // namespace qovix
