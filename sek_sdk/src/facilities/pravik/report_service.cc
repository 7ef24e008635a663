#include "sek_sdk/src/facilities/pravik/report_service.h"

#include <set>
#include <utility>
#include <vector>

#include "sek_sdk/src/facilities/pravik/report/report_packet.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint64_t kResendAfterMs = 4000;
constexpr uint64_t kPendingMaxAgeMs = 3600000;
constexpr int64_t kCacheMaxAgeMs = 604800000;  // seven days
constexpr int32_t kCacheMaxPriority = 20;
constexpr size_t kCacheResendsPerRound = 10;
// Cache resends older than this many sequence numbers are forgotten.
constexpr uint32_t kCacheResendWindow = 110;
constexpr uint64_t kStatsLogPeriodMs = 30000;

}  // namespace

ReportService::ReportService(Env env, IReportLinkSender* links, IReportCacheStore* cache)
    : env_(std::move(env)), links_(links), cache_(cache), sequence_(env_.firstSequence) {}

ReportService::~ReportService() {
  if (pending_callback_) {
    PendingCallback callback = std::move(pending_callback_);
    pending_callback_ = nullptr;
    callback(this);
  }
  if (callback_timer_ && env_.stopTimer) env_.stopTimer(kCallbackTimer);
  logStats();
  // What is still waiting for an acknowledgement must survive to the next
  // start.
  flushPendingToCache();
  if (retry_timer_ && env_.stopTimer) env_.stopTimer(kRetryTimer);
  if (cache_timer_ && env_.stopTimer) env_.stopTimer(kCacheTimer);
}

void ReportService::logStats() {
  commons::log(commons::kLogInfo,
               "%s: **report stats: seq: %u, report list size %zu, tx/rx: %llu/%llu, cache size: "
               "%zu",
               "[RS]", sequence_, pending_.size(), static_cast<unsigned long long>(tx_bytes_),
               static_cast<unsigned long long>(rx_bytes_), cache_->size());
}

bool ReportService::is2G() const {
  int type = -1;
  return env_.networkType && env_.networkType(&type) && type == kReportNetwork2G;
}

void ReportService::SetReportMode(uint32_t mode) {
  if (mode <= static_cast<uint32_t>(kReportMode2)) report_mode_ = mode;
}

size_t ReportService::sendPacket(uint32_t sequence, uint8_t flags, const PendingReport& item) {
  ReportPacketHeader header;
  header.version = reportVersionForMode(static_cast<int>(report_mode_));
  header.flags = flags;
  header.sequence = sequence;
  header.time = static_cast<uint32_t>(static_cast<int64_t>(env_.wallMs()) / 1000);
  header.word4 = item.word4;
  header.word5 = item.word5;
  std::string packet;
  if (buildReportPacket(static_cast<int>(report_mode_), header, item.payload, &packet) !=
      kReportPacketOk) {
    return 0;
  }
  const size_t sent = links_->send(packet, item.kind, static_cast<uint32_t>(item.key),
                                   static_cast<uint32_t>(item.key >> 32), sequence);
  tx_bytes_ += sent;
  return sent;
}

int32_t ReportService::resendItem(uint32_t sequence, const PendingReport& item) {
  return sendPacket(sequence, reportFlags(true, item.priority), item) != 0 ? kReportSent
                                                                           : kReportNotSent;
}

int32_t ReportService::SendReport(const uint8_t* payload, uint32_t length, int32_t priority,
                                  int32_t kind, int32_t retries, const uint32_t* words) {
  if (payload == nullptr || length == 0) return kReportEmptyPayload;
  int network = -1;
  if (!env_.networkType || !env_.networkType(&network)) {
    commons::log(commons::kLogWarning, "[RS]: NetworkMonitor already released");
    return kReportNoNetworkMonitor;
  }
  PendingReport item;
  item.retriesLeft = retries;
  item.sendTime = env_.wallMs();
  item.sendTick = env_.monotonicMs();
  item.priority = priority;
  item.word4 = words != nullptr ? words[0] : 0;
  item.word5 = words != nullptr ? words[1] : 0;
  item.payload.assign(reinterpret_cast<const char*>(payload), length);
  item.kind = kind;
  item.key = ReportCacheRecord::keyOf(item.payload);
  const uint32_t sequence = ++sequence_;

  uint8_t flags = 0;
  if (retries != 0) {
    flags = reportFlags(true, priority);
    if (network == kReportNetwork2G || pending_.size() >= kMaxPendingReports) {
      // It cannot wait in the pending list: the cache keeps it, and an
      // acknowledgement of this copy removes it from there.
      if (network != kReportNetwork2G) {
        commons::log(commons::kLogWarning, "[RS]: too many report items: %zu", pending_.size());
      }
      cacheReport(item);
      trackCacheCopy(sequence, static_cast<int64_t>(item.key));
    } else {
      pending_.emplace(sequence, item);
    }
  }
  const int32_t result = sendPacket(sequence, flags, item) != 0 ? kReportSent : kReportNotSent;

  if (!pending_.empty() && !retry_timer_) {
    retry_timer_ = true;
    if (env_.startTimer) env_.startTimer(kRetryTimer, kRetryPeriodMs);
  }
  if (!cache_timer_) {
    sendCachedReports();
    cache_timer_ = true;
    if (env_.startTimer) env_.startTimer(kCacheTimer, kCachePeriodMs);
  }
  return result;
}

void ReportService::cacheReport(const PendingReport& item) {
  const auto key = static_cast<int64_t>(item.key);
  if (cache_->size() >= kMaxCachedReports) {
    ReportCacheMap all = cache_->copy();
    if (all.find(key) == all.end() && !all.empty()) {
      auto oldest = all.begin();
      for (auto it = all.begin(); it != all.end(); ++it) {
        if (static_cast<int64_t>(it->second.sendTime - oldest->second.sendTime) < 0) oldest = it;
      }
      commons::log(commons::kLogWarning,
                   "[RS]: cached report too many, cached list size %zu; oldest dropped",
                   all.size());
      cache_->erase(oldest->first);
      ++cache_dropped_;
    }
  }
  ReportCacheRecord record;
  record.key = item.key;
  record.sendTime = item.sendTime;
  record.payload = item.payload;
  record.priority = item.priority;
  record.word4 = item.word4;
  record.word5 = item.word5;
  record.kind = item.kind;
  cache_->put(record);
}

void ReportService::trackCacheCopy(uint32_t sequence, int64_t key) {
  CacheCopy copy;
  copy.key = key;
  copy.sendTick = env_.monotonicMs();
  cache_resends_[sequence] = copy;
}

void ReportService::flushPendingToCache() {
  for (const auto& entry : pending_) cacheReport(entry.second);
  pending_.clear();
}

void ReportService::onRetryTimer() {
  const uint64_t now = env_.monotonicMs();
  if (now - last_stats_log_tick_ > kStatsLogPeriodMs) {
    last_stats_log_tick_ = now;
    logStats();
  }
  retryPending();
  if (pending_.empty() && retry_timer_) {
    retry_timer_ = false;
    if (env_.stopTimer) env_.stopTimer(kRetryTimer);
  }
}

void ReportService::retryPending() {
  if (pending_.empty()) return;
  const uint64_t now = env_.monotonicMs();
  for (auto it = pending_.begin(); it != pending_.end();) {
    PendingReport& item = it->second;
    const uint64_t age = now - item.sendTick;
    if (item.retriesLeft > 0 && age < kPendingMaxAgeMs) {
      if (age > kResendAfterMs) {
        resendItem(it->first, item);
        --item.retriesLeft;
      }
      ++it;
      continue;
    }
    cacheReport(item);
    it = pending_.erase(it);
  }
}

void ReportService::onCacheTimer() {
  sendCachedReports();
  if (cache_resends_.empty() && cache_timer_) {
    cache_timer_ = false;
    if (env_.stopTimer) env_.stopTimer(kCacheTimer);
    commons::log(commons::kLogDebug, "[RS]: cache report empty!");
  }
}

void ReportService::sendCachedReports() {
  if (is2G()) return;
  // Forget resends that fell out of the window of recent sequence numbers;
  // serial arithmetic keeps this right near 0 and across the wrap.
  for (auto it = cache_resends_.begin(); it != cache_resends_.end();) {
    if (sequence_ - it->first >= kCacheResendWindow) {
      it = cache_resends_.erase(it);
    } else {
      ++it;
    }
  }
  // A record whose last copy left less than the retry wait ago is given the
  // same time as a pending report to be acknowledged: resending it at once
  // would only reach the server twice.
  std::set<int64_t> in_flight;
  const uint64_t now_tick = env_.monotonicMs();
  for (const auto& entry : cache_resends_) {
    if (now_tick - entry.second.sendTick <= kResendAfterMs) in_flight.insert(entry.second.key);
  }
  const ReportCacheMap records = cache_->copy();
  commons::log(commons::kLogDebug, "[RS]: start to send cached report, items count: %zu",
               records.size());
  const auto now = static_cast<int64_t>(env_.wallMs());
  size_t resent = 0;
  for (const auto& entry : records) {
    if (resent >= kCacheResendsPerRound) break;
    const ReportCacheRecord& record = entry.second;
    // Signed: a clock set back makes a record look young, never expired.
    const int64_t age = now - static_cast<int64_t>(record.sendTime);
    if (record.payload.empty() || age > kCacheMaxAgeMs || record.priority > kCacheMaxPriority) {
      cache_->erase(entry.first);
      continue;
    }
    if (in_flight.count(entry.first) != 0) continue;
    PendingReport item;
    item.priority = record.priority;
    item.word4 = record.word4;
    item.word5 = record.word5;
    item.payload = record.payload;
    item.kind = record.kind;
    item.key = record.key;
    const uint32_t sequence = ++sequence_;
    resendItem(sequence, item);
    trackCacheCopy(sequence, entry.first);
    ++resent;
  }
}

uint64_t ReportService::OnResponse(const std::string& remote, const uint8_t* data, size_t size) {
  ReportAck ack;
  if (!readReportAck(data, size, &ack)) return rx_bytes_;
  links_->onAck(remote, ack.sequence);
  pending_.erase(ack.sequence);
  auto resend = cache_resends_.find(ack.sequence);
  if (resend != cache_resends_.end()) {
    cache_->erase(resend->second.key);
    cache_resends_.erase(resend);
  }
  rx_bytes_ += ack.receivedBytes();
  return rx_bytes_;
}

int32_t ReportService::ReportEvent(const ReportEventInfo* event) {
  if (event == nullptr) {
    commons::log(commons::kLogError, "[RS]: invalid emtpy event");
    return errorResult(kErrFailed);
  }
  int32_t result = -1;
  auto task = [&] {
    ReportEventSend send;
    if (!env_.describeEvent || !env_.describeEvent(*event, &send)) {
      commons::log(commons::kLogWarning, "[RS]: Event ID not in the support list, id:%d", send.id);
      return;
    }
    commons::log(commons::kLogDebug, "[RS]: report event id:%d", send.id);
    result = SendReport(reinterpret_cast<const uint8_t*>(send.envelope.data()),
                        static_cast<uint32_t>(send.envelope.size()), send.priority,
                        kReportKindEvent, send.retries, send.words);
  };
  if (env_.runOnWorker) {
    env_.runOnWorker(task);
  } else {
    task();
  }
  return result;
}

int32_t ReportService::ReportCounters(const std::string& payload, uint64_t routing) {
  if (payload.empty()) {
    commons::log(commons::kLogWarning, "[RS]: counter list empty, no report needed");
    return errorResult(kErrFailed);
  }
  const uint32_t words[2] = {static_cast<uint32_t>(routing >> 32), static_cast<uint32_t>(routing)};
  int32_t result = -1;
  auto task = [&] {
    result = SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                        static_cast<uint32_t>(payload.size()), 10, kReportKindCounter, 2, words);
  };
  if (env_.runOnWorker) {
    env_.runOnWorker(task);
  } else {
    task();
  }
  return result;
}

void ReportService::SetPendingCallback(PendingCallback callback, uint32_t delay_ms) {
  if (pending_callback_) {
    PendingCallback previous = std::move(pending_callback_);
    pending_callback_ = nullptr;
    previous(this);
  }
  pending_callback_ = std::move(callback);
  callback_timer_ = true;
  if (env_.startTimer) env_.startTimer(kCallbackTimer, delay_ms);
}

void ReportService::onPendingCallbackTimer() {
  if (callback_timer_) {
    callback_timer_ = false;
    if (env_.stopTimer) env_.stopTimer(kCallbackTimer);
  }
  if (!pending_callback_) return;
  PendingCallback callback = std::move(pending_callback_);
  pending_callback_ = nullptr;
  callback(this);
}

void ReportService::RunPendingCallback() {
  if (pending_callback_) {
    PendingCallback callback = std::move(pending_callback_);
    pending_callback_ = nullptr;
    callback(this);
  }
  links_->resetStats();
}

bool ReportService::GetPacketStats(int32_t kind, uint32_t out[4]) const {
  return links_->getPacketStats(kind, out);
}

ReportService::Counters ReportService::counters() const {
  Counters out;
  out.sequence = sequence_;
  out.pending = pending_.size();
  out.cacheResends = cache_resends_.size();
  out.txBytes = tx_bytes_;
  out.rxBytes = rx_bytes_;
  out.cacheDropped = cache_dropped_;
  return out;
}

}  // namespace rtc
}  // namespace qovix
