#include "sek_sdk/src/facilities/pravik/report_service_host.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kDefaultPriority = 1;
constexpr int32_t kDnsPriority = 2;
constexpr int32_t kLoadBalancerPriority = 3;

}  // namespace

ReportServiceHost::ReportServiceHost(Env env) : env_(std::move(env)) {
  ReportLinkManager::Env links;
  links.maker = env_.transportMaker;
  links.worker = env_.worker;
  links.tickMs = env_.tickMs;
  links.startTimer = [this](ReportLinkManager::Timer timer, uint32_t period) {
    startTimer(kLinkTimers + timer, period, true, [this, timer] {
      if (timer == ReportLinkManager::kStatsTimer) {
        links_->onStatsTimer();
      } else {
        links_->onWatchdogTimer();
      }
    });
  };
  links.stopTimer = [this](ReportLinkManager::Timer timer) { stopTimer(kLinkTimers + timer); };
  links.statsEnv.tickMs = env_.tickMs;
  links.statsEnv.startTimer = [this](uint32_t period) {
    startTimer(kStatsExpiryTimer, period, true, [this] { links_->stats().expire(); });
  };
  links.statsEnv.stopTimer = [this] { stopTimer(kStatsExpiryTimer); };
  links.serverPort = env_.serverPort;
  links_ = std::make_unique<ReportLinkManager>(
      links, [this](const std::string& remote, commons::Unpacker& reader, uint16_t, uint16_t) {
        if (service_) service_->OnResponse(remote, reader.data(), reader.size());
      });

  ReportService::Env service;
  service.wallMs = env_.wallMs;
  service.monotonicMs = env_.tickMs;
  service.networkType = env_.networkType;
  service.startTimer = [this](ReportService::Timer timer, uint32_t period) {
    const bool repeat = timer != ReportService::kCallbackTimer;
    startTimer(kServiceTimers + timer, period, repeat, [this, timer] {
      switch (timer) {
        case ReportService::kRetryTimer:
          service_->onRetryTimer();
          break;
        case ReportService::kCacheTimer:
          service_->onCacheTimer();
          break;
        case ReportService::kCallbackTimer:
          service_->onPendingCallbackTimer();
          break;
      }
    });
  };
  service.stopTimer = [this](ReportService::Timer timer) { stopTimer(kServiceTimers + timer); };
  commons::BaseWorker* worker = env_.worker;
  service.runOnWorker = [worker](const std::function<void()>& task) {
    if (worker == nullptr) {
      task();
      return;
    }
    worker->syncCall(QOVIX_FROM_HERE, [&task] {
      task();
      return 0;
    });
  };
  service.describeEvent = env_.describeEvent;
  service_ = std::make_unique<ReportService>(service, links_.get(), env_.cache);

  links_->UpdateServers(env_.defaultServers, kDefaultPriority);
  makeLbsClient();
  startDnsQuery();
}

ReportServiceHost::~ReportServiceHost() {
  // The service first: it flushes what is pending into the cache and may
  // still log through the links.
  service_.reset();
  dns_query_.reset();
  lbs_.reset();
  links_.reset();
  timers_.clear();
}

void ReportServiceHost::startTimer(int id, uint32_t period_ms, bool repeat,
                                   std::function<void()> fire) {
  if (env_.worker == nullptr) return;
  commons::IoTimerPtr timer = env_.worker->createTimer(std::move(fire), period_ms, repeat);
  if (timer && !repeat) timer->start(period_ms);
  timers_[id] = std::move(timer);
}

void ReportServiceHost::stopTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The timer may be the one firing: IoTimer allows deleting it from its
  // own callback.
  commons::IoTimerPtr timer = std::move(it->second);
  timers_.erase(it);
  timer.reset();
}

void ReportServiceHost::makeLbsClient() {
  if (lbs_ || env_.linkFactory == nullptr) return;
  ReportLbsClient::Env lbs;
  lbs.linkFactory = env_.linkFactory;
  lbs.owner = env_.owner;
  lbs.tick = env_.tickMs;
  lbs.nowMs = env_.wallMs;
  lbs.appId = env_.appId;
  lbs.areaName = env_.areaName;
  lbs.domain = env_.loadBalancerDomain;
  lbs.queryDns = env_.queryDns;
  lbs.ipType = env_.ipType;
  lbs.decideIpType = env_.decideIpType;
  lbs.ipv6Only = env_.ipv6Only;
  lbs.startTimer = [this](uint32_t period) {
    startTimer(kLbsTimer, period, true, [this] {
      if (lbs_) lbs_->onRequestTimer();
    });
  };
  lbs.stopTimer = [this] { stopTimer(kLbsTimer); };
  lbs.loadBalancerPort = env_.loadBalancerPort;
  drop_lbs_ = false;
  lbs_ = std::make_unique<ReportLbsClient>(
      lbs, [this](const std::vector<ServerEntry>& servers) { onLbsResult(servers); });
}

void ReportServiceHost::onLbsResult(const std::vector<ServerEntry>& servers) {
  std::vector<commons::SocketAddress> addresses;
  for (const ServerEntry& entry : servers) {
    const uint16_t port = entry.ports.empty() ? 0 : entry.ports.front();
    addresses.push_back(commons::makeSocketAddress(
        entry.host, env_.serverPort != kReportServerPort ? env_.serverPort : port));
  }
  links_->UpdateServers(addresses, kLoadBalancerPriority);
  // The client is inside its own answer handler: it goes once that returns.
  drop_lbs_ = true;
  ReportLbsClient* client = lbs_.get();
  if (env_.worker != nullptr) {
    std::weak_ptr<int> alive = alive_;
    env_.worker->asyncCall(QOVIX_FROM_HERE, [this, client, alive] {
      if (alive.expired()) return;
      if (lbs_.get() == client && drop_lbs_) {
        stopTimer(kLbsTimer);
        lbs_.reset();
      }
    });
  }
}

void ReportServiceHost::startDnsQuery() {
  if (timers_.count(kDnsRetryTimer) == 0) {
    startTimer(kDnsRetryTimer, kDnsRetryPeriodMs, true, [this] { onDnsRetryTimer(); });
    dns_retries_ = 0;
  }
  dns_start_tick_ = env_.tickMs ? env_.tickMs() : 0;
  queryReportDomain();
}

void ReportServiceHost::queryReportDomain() {
  if (!env_.queryDns || env_.reportDomain.empty()) return;
  dns_query_ = env_.queryDns(env_.reportDomain,
                             [this](int error, const std::vector<std::string>& addresses) {
                               onDnsResult(error, addresses);
                             });
}

void ReportServiceHost::onDnsRetryTimer() {
  if (dns_retries_ >= kMaxDnsRetries) {
    stopTimer(kDnsRetryTimer);
    // Not from inside the query's own answer: the timer fires on its own.
    dns_query_.reset();
    return;
  }
  queryReportDomain();
  ++dns_retries_;
  commons::log(commons::kLogInfo, "[RS]: dns parse retry time: %d", dns_retries_);
}

void ReportServiceHost::onDnsResult(int error, const std::vector<std::string>& addresses) {
  commons::log(commons::kLogInfo, "[rs] dns parse result code: %d, servers size: %d", error,
               static_cast<int>(addresses.size()));
  if (error != 0 || addresses.empty()) return;
  links_->UpdateServers(addresses, kDnsPriority);
  stopTimer(kDnsRetryTimer);
  const uint64_t now = env_.tickMs ? env_.tickMs() : 0;
  const auto elapsed = static_cast<int32_t>(now - dns_start_tick_);
  if (elapsed > dns_elapsed_) dns_elapsed_ = elapsed;
}

void ReportServiceHost::onNetworkChanged() {
  links_->ClearLinks();
  links_->UpdateServers(env_.defaultServers, kDefaultPriority);
  if (lbs_ && drop_lbs_) {
    stopTimer(kLbsTimer);
    lbs_.reset();
  }
  makeLbsClient();
  startDnsQuery();
}

}  // namespace rtc
}  // namespace qovix
