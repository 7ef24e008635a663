#include "sek_sdk/src/facilities/pravik/report_lbs_client.h"

#include <string>
#include <utility>

#include "sek_sdk/src/facilities/pravik/report_lbs_messages.h"
#include "sek_sdk/src/utils/address/address_text.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/link/link_manager.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kKindPlain = 0;
constexpr int32_t kKindTransport = 1;
constexpr int32_t kKindTls = 2;
constexpr char kChannelPrefix[] = "report_lbs_";

}  // namespace

ReportLbsClient::ReportLbsClient(Env env, ResultCallback callback)
    : env_(std::move(env)), callback_(std::move(callback)), request_list_(env_.owner, env_.tick) {
  if (env_.linkFactory != nullptr) link_manager_ = env_.linkFactory->createLinkManager(this);
  secure_mode_ = env_.owner != nullptr && env_.owner->secureFlag();
  if (link_manager_) link_manager_->setOptions(0, tlsOption());
  if (env_.loadBalancerPort != 0) {
    for (int32_t kind : {kKindPlain, kKindTransport, kKindTls}) {
      request_list_.overridePort(kind, env_.loadBalancerPort);
    }
  }
  request_list_.loadDefaults(secure_mode_ ? 1 : 0);
  queryDns();
  uri_handlers_.registerHandler<ReportLbsResponse>(
      kReportLbsResponseUri, [this](const ReportLbsResponse& response,
                                    const commons::SocketAddress* from, commons::LinkKind kind) {
        onServerListResponse(response, from, kind);
        if (env_.answered && from != nullptr) env_.answered(*from, response.code);
      });
  startRequests();
}

ReportLbsClient::~ReportLbsClient() {
  dns_queries_.clear();
  stopTimer();
  link_manager_.reset();
  request_list_.clearAll();
}

void ReportLbsClient::startTimer() {
  if (timer_) return;
  timer_ = true;
  if (env_.startTimer) env_.startTimer(kRequestPeriodMs);
}

void ReportLbsClient::stopTimer() {
  if (!timer_) return;
  timer_ = false;
  if (env_.stopTimer) env_.stopTimer();
}

void ReportLbsClient::startRequests() {
  job_pending_ = true;
  const int32_t ip_type = env_.ipType ? env_.ipType() : kIpv4;
  std::vector<int32_t> types;
  if (ip_type == kIpTypeUndecided) {
    types = {kIpv6Nat64, kIpv6};
  } else {
    types = {ip_type};
  }
  for (int32_t type : types) {
    if (secure_mode_) {
      fillRequests(type, kKindTransport);
      fillRequests(type, kKindTls);
    } else {
      fillRequests(type, kKindPlain);
    }
  }
}

void ReportLbsClient::fillRequests(int32_t ip_type, int32_t kind) {
  while (request_list_.countByState(ip_type, kind) < 1 &&
         request_list_.countByState2(ip_type, kind) > 0) {
    startTimer();
    if (connectCandidate(ip_type, kind) != kReportLbsOk) break;
  }
}

int ReportLbsClient::connectCandidate(int32_t ip_type, int32_t kind) {
  const int32_t current = env_.ipType ? env_.ipType() : kIpv4;
  if (request_list_.countByState2(current, kind) == 0) {
    commons::log(commons::kLogError, "[rlbs] no available candidates to be selected");
    return kReportLbsNoCandidate;
  }
  commons::SocketAddress address{};
  if (!request_list_.selectCandidate(address, ip_type, kind)) {
    commons::log(commons::kLogError, "[rlbs] no available candidates");
    return kReportLbsNoCandidate;
  }
  bool opened = false;
  if (link_manager_) {
    if (kind == kKindPlain) {
      opened = link_manager_->openDatagramLink(address, nullptr);
      opened = link_manager_->openStreamLink(address, nullptr) || opened;
    } else if (kind == kKindTransport) {
      opened = link_manager_->openTransportLink(address, {});
    } else {
      // TLS only: the link factory refuses a TLS link it cannot make rather
      // than fall back to plain TCP.
      opened = link_manager_->openStreamLink(address, nullptr);
    }
  }
  if (!opened) {
    // No link of this kind here: the load balancer is counted failed at
    // once instead of waiting in flight for an answer that cannot come.
    request_list_.reportFailure(address, -1);
  }
  return kReportLbsOk;
}

void ReportLbsClient::onLinkConnected(commons::ILink* link, bool connected) {
  if (connected) {
    requestServerList(link);
  } else if (link_manager_) {
    link_manager_->removeLink(link);
  }
}

void ReportLbsClient::onLinkError(commons::ILink* link, int /*reason*/) {
  if (link_manager_) link_manager_->removeLink(link);
}

void ReportLbsClient::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker,
                                   uint16_t /*server_type*/, uint16_t uri) {
  uri_handlers_.dispatchFromLink(link, unpacker, uri);
}

void ReportLbsClient::requestServerList(commons::ILink* link) {
  if (link == nullptr || !link->isConnected()) return;
  ReportLbsRequest request;
  const uint64_t now = env_.nowMs ? env_.nowMs() : 0;
  request.channel = kChannelPrefix + std::to_string(now);
  request.timeStamp = env_.nowMs ? env_.nowMs() : now;
  request.appId = env_.appId ? env_.appId() : std::string();
  request.details[kReportLbsAreaDetail] = env_.areaName ? env_.areaName() : std::string();
  commons::log(commons::kLogInfo, "[rlbs] request rs list from %s with fake ch %s.......",
               commons::maskSocketAddressForLog(link->remoteAddress()).c_str(),
               request.channel.c_str());
  link->sendMessage(request);
}

void ReportLbsClient::onRequestTimer() {
  const int32_t ip_type = env_.ipType ? env_.ipType() : kIpv4;
  if (request_list_.countByState(ip_type, PendingRequestList::kAnyKind) > 0) {
    const int taken = request_list_.takeTimedOut(kRequestTimeoutMs, nullptr);
    if (taken > 0 && job_pending_) {
      commons::log(commons::kLogInfo, "[rlbs] waiting for response timeout, size %d", taken);
    }
    if (job_pending_) startRequests();
    return;
  }
  if (job_pending_) {
    startRequests();
    return;
  }
  commons::log(commons::kLogDebug, "[rlbs] job done, timer canceled");
  stopTimer();
}

void ReportLbsClient::onServerListResponse(const ReportLbsResponse& response,
                                           const commons::SocketAddress* from,
                                           commons::LinkKind link_kind) {
  if (response.flag != kReportLbsFlag || from == nullptr) return;
  const char tag = link_kind != 0 ? 'u' : 't';
  const std::string sender = commons::maskSocketAddressForLog(*from);
  auto detail = response.details.find(kReportLbsIpDetail);
  if (detail != response.details.end() && env_.ipType && env_.ipType() == kIpTypeUndecided &&
      env_.decideIpType) {
    env_.decideIpType(detail->second);
  }
  if (response.code != 0) {
    commons::log(commons::kLogError, "[rlbs/%c] responsed from %s with error: %d", tag,
                 sender.c_str(), static_cast<int>(response.code));
    request_list_.reportFailure(*from, static_cast<int32_t>(response.code));
    return;
  }
  if (response.servers.empty()) {
    commons::log(commons::kLogError, "[rlbs/%c] responsed from %s without servers", tag,
                 sender.c_str());
    request_list_.reportFailure(*from, -1);
    return;
  }
  request_list_.removeByAddress(*from);
  job_pending_ = false;
  std::vector<ServerEntry> servers;
  for (const commons::ApAddressEntry& entry : response.servers) {
    std::string text;
    if (!reportLbsServerText(entry.ip, &text)) continue;
    commons::log(commons::kLogDebug, "[ap] parse address ip: %s, port: %u", text.c_str(),
                 static_cast<unsigned>(entry.port));
    commons::log(
        commons::kLogInfo, "[rlbs] [report servers]: %s",
        commons::maskForLog(text, text.find(':') != std::string::npos ? ':' : '.').c_str());
    servers.push_back(ServerEntry{text, {kServerPort}});
  }
  if (servers.empty()) {
    // Entries of no usable address size: nothing to hand on.
    commons::log(commons::kLogError, "[rlbs/%c] responsed from %s without usable servers", tag,
                 sender.c_str());
    return;
  }
  commons::log(commons::kLogInfo, "[rlbs/%c] responsed from %s with servers %s", tag,
               sender.c_str(),
               commons::maskAddressForLog(servers.front().host + ":" +
                                          std::to_string(servers.front().ports.front()))
                   .c_str());
  if (callback_) callback_(servers);
}

void ReportLbsClient::queryDns() {
  if (!env_.queryDns || !env_.domain) return;
  auto ask = [this](int kind, bool kind2) {
    const std::string domain = env_.domain(kind);
    if (domain.empty()) return;
    commons::log(commons::kLogInfo, "[rlbs] queryDns(%s)", domain.c_str());
    auto handle = env_.queryDns(
        domain, [this, kind2, domain](int error, const std::vector<std::string>& addresses) {
          onParsedDns(error, addresses, kind2, domain);
        });
    if (handle) dns_queries_.push_back(std::move(handle));
  };
  if (secure_mode_) ask(2, true);
  ask(0, false);
  if (env_.ipv6Only && env_.ipv6Only()) ask(1, false);
}

void ReportLbsClient::onParsedDns(int error, const std::vector<std::string>& addresses, bool kind2,
                                  const std::string& domain) {
  std::string list;
  if (error == 0) {
    for (const auto& address : addresses) list += address + ", ";
  }
  commons::log(commons::kLogInfo, "[rlbs] onParsedDns %s with err %d, %s", domain.c_str(), error,
               list.c_str());
  if (error != 0) return;
  if (kind2) {
    if (!secure_mode_) return;
    request_list_.update(addresses, kKindTls);
  } else {
    request_list_.update(addresses, secure_mode_ ? kKindTransport : kKindPlain);
  }
  // A running round picks the new balancers up on its next tick. With no
  // round running (no built-in balancer to ask) nothing would ever ask
  // them: the round starts now.
  if (job_pending_ && !timer_) startRequests();
}

void ReportLbsClient::reload() {
  request_list_.loadDefaults(secure_mode_ ? 1 : 0);
  queryDns();
  startRequests();
}

void ReportLbsClient::reloadAll() {
  secure_mode_ = env_.owner != nullptr && env_.owner->secureFlag();
  if (link_manager_) {
    link_manager_->clear();
    link_manager_->setOptions(0, tlsOption());
  }
  reload();
}

}  // namespace rtc
}  // namespace qovix
