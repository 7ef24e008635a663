#include "sek_sdk_private/src/call_engine/call_stats_logger.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/system_info.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"
#include "sek_sdk_private/src/call_types/engine_notification_interface.h"
#include "sek_sdk_private/src/call_types/peer_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int64_t kMaxInterval = INT32_MAX;
// The debug level of the rate and loss lines, and the level of the cores line.
constexpr uint32_t kLogRates = commons::kLogDebug;
constexpr uint32_t kLogCores = commons::kLogStatistics;

// kbit/s (or, with 1000 in place of 8, per second) of a 32-bit total's
// growth over `interval_ms`.
uint16_t rate(uint32_t now, uint32_t then, int64_t interval_ms, double scale) {
  return static_cast<uint16_t>(static_cast<int64_t>(static_cast<double>(now - then) * scale /
                                                    static_cast<double>(interval_ms)));
}

int64_t clampInterval(int64_t diff) {
  uint32_t low = static_cast<uint32_t>(diff);
  if (low == 0) return 1;
  return low >= static_cast<uint32_t>(kMaxInterval) ? kMaxInterval : low;
}

}  // namespace

BasicCallStatsLogger::BasicCallStatsLogger(CallContext& context, CallStatsSources sources)
    : context_(context), sources_(std::move(sources)) {
  last_header_.tickMs = -1;
  start_ms_ = nowMs();
  perf_ = std::make_unique<EnginePerfLogger>(context_, sources_.perf);
  start_tick_ms_ = tickMs();
  transport_mode_ = context_.parameters().network.newKem.value();
  if (sources_.traffic) traffic_base_ = sources_.traffic();
  if (sources_.makeTickTimer) timer_ = sources_.makeTickTimer([this] { tick(false); });
  context_.serverSyncSignal.connect(
      this, [this](const QualityRecord& record) { onQualityRecord(record); });
  context_.counterSignal.connect(
      this, [this](const std::vector<CounterEntry>& entries) { onCounterUpdates(entries); });
  context_.kemEvent124Signal.connect(
      this, [this](int32_t a, int32_t b, int32_t c) { onTransportValues(a, b, c); });
  if (sources_.registerLogger) sources_.registerLogger(this);
}

BasicCallStatsLogger::~BasicCallStatsLogger() {
  if (sources_.unregisterLogger) sources_.unregisterLogger(this);
  commons::log(commons::kLogInfo,
               "**CALL STATS: duration %s, tx %s bytes, rx %s bytes, total %s bytes",
               formatDuration(duration_).c_str(), formatByteSize(totals_.txBytes).c_str(),
               formatByteSize(totals_.rxBytes).c_str(),
               formatByteSize(totals_.txBytes + totals_.rxBytes).c_str());
  // The timer may be the one running this destruction: deleting it there is
  // allowed.
  timer_.reset();
  disconnectAllSignals();
  perf_.reset();
}

int64_t BasicCallStatsLogger::tickMs() const {
  return sources_.tickMs ? sources_.tickMs() : static_cast<int64_t>(commons::tickMs());
}

int64_t BasicCallStatsLogger::nowMs() const {
  return sources_.nowMs ? sources_.nowMs() : static_cast<int64_t>(commons::nowMs());
}

void BasicCallStatsLogger::recordCode(int32_t code) {
  if (codes_.size() >= kMaxCodes) codes_.pop_front();
  codes_.push_back(code);
}

void BasicCallStatsLogger::onCounterUpdates(const std::vector<CounterEntry>& entries) {
  for (const CounterEntry& entry : entries) {
    switch (entry.mode) {
      case 0:
        counters_[entry.id] = entry.value;
        break;
      case 1: {
        int32_t& value = counters_[entry.id];
        if (value < entry.value) value = entry.value;
        break;
      }
      case 2:
        counters_[entry.id] += entry.value;
        break;
      default:
        break;
    }
  }
}

void BasicCallStatsLogger::onQualityRecord(const QualityRecord& record) {
  windows_[0].push_back(record.samples[QualityRecord::kVideoDown]);
  windows_[1].push_back(record.samples[QualityRecord::kVideoUp]);
  windows_[2].push_back(record.samples[QualityRecord::kAudioDown]);
  windows_[3].push_back(record.samples[QualityRecord::kAudioUp]);
  if (transport_mode_) {
    transport_quality_[0] = record.transportValues[0];
    transport_quality_[1] = record.transportValues[1];
  }
}

void BasicCallStatsLogger::onTransportValues(int32_t first, int32_t second, int32_t third) {
  auto low = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & 0xFFFF); };
  auto high = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) >> 16); };
  setCounter(544, low(first));
  setCounter(548, high(first));
  setCounter(546, low(second));
  setCounter(545, high(second));
  setCounter(547, low(third));
  setCounter(563, high(third));
}

int32_t BasicCallStatsLogger::counter(int32_t id) const {
  auto found = counters_.find(id);
  return found != counters_.end() ? found->second : 0;
}

CounterReport BasicCallStatsLogger::takeCounterReport() {
  CounterReport report;
  last_header_ = makeReportEventHeader(context_);
  report.header = last_header_;
  report.counters.reserve(counters_.size());
  for (const auto& item : counters_) {
    CounterPair pair;
    pair.id = item.first;
    pair.value = item.second;
    report.counters.push_back(pair);
  }
  return report;
}

void BasicCallStatsLogger::tick(bool force) {
  if (force) ++flushes_;
  const int64_t now = tickMs();
  const bool first = last_tick_ms_ == 0;
  const int64_t interval = first ? kTickMs : clampInterval(now - last_tick_ms_);
  jitter_ = static_cast<uint32_t>(std::llabs(interval - kTickMs));
  perf_->setTimerJitter(jitter_);
  perf_->tick(static_cast<int32_t>(interval));
  context_.statsTickSignal.emit(first, static_cast<int32_t>(interval));

  if (now - last_stats_line_ms_ > kStatsLineMs) {
    const bool logged_before = last_stats_line_ms_ != 0;
    last_stats_line_ms_ = now;
    if (logged_before) logCallStats();
  }

  int64_t since_refresh = now - last_refresh_ms_;
  if (since_refresh == 0) since_refresh = 1;
  bool due;
  if (since_refresh > 6000 || since_refresh >= kMaxInterval) {
    due = true;
  } else if (force) {
    due = since_refresh >= 3000;
  } else {
    due = sources_.settling && sources_.settling();
  }
  // The first refresh chosen only opens the counters' period: its totals
  // are taken below, or the first counters would count everything since the
  // start over this period alone.
  bool opens_report_period = false;
  if (due) {
    const bool refreshed_before = last_refresh_ms_ != 0;
    last_refresh_ms_ = now;
    if (refreshed_before) {
      refresh(since_refresh);
    } else {
      opens_report_period = true;
    }
  }

  updateRates(tick_snapshot_, interval);
  if (opens_report_period) report_snapshot_ = totals_;
  last_tick_ms_ = now;
  CallStatsRecord record;
  fillCallStats(record);
  if (IRtcEngineNotification* notification = context_.getNotification())
    notification->onCallStatistics(record);
  tick_snapshot_ = totals_;
  if (sources_.afterTick) sources_.afterTick();
}

void BasicCallStatsLogger::updateRates(const Totals& snapshot, int64_t interval_ms) {
  if (sources_.traffic) {
    // Differences wrap like the counters themselves, so a total only goes
    // down when the worker's counter has wrapped past 2^32.
    const TrafficTotals now = sources_.traffic();
    traffic_.bytesSent = now.bytesSent - traffic_base_.bytesSent;
    traffic_.bytesReceived = now.bytesReceived - traffic_base_.bytesReceived;
    traffic_.packetsSent = now.packetsSent - traffic_base_.packetsSent;
    traffic_.packetsReceived = now.packetsReceived - traffic_base_.packetsReceived;
    traffic_.unhandled = now.unhandled - traffic_base_.unhandled;
    traffic_.dropped = now.dropped - traffic_base_.dropped;
  }
  totals_.txBytes = traffic_.bytesSent;
  totals_.rxBytes = traffic_.bytesReceived;
  totals_.txPackets = traffic_.packetsSent;
  totals_.rxPackets = traffic_.packetsReceived;
  totals_.report = sources_.reportBytes ? sources_.reportBytes() : 0;
  if (last_tick_ms_ != 0 && interval_ms > 0) {
    const Totals& t = totals_;
    const Totals& s = snapshot;
    const int64_t i = interval_ms;
    rates_.tx = rate(t.txBytes, s.txBytes, i, 8.0);
    rates_.rx = rate(t.rxBytes, s.rxBytes, i, 8.0);
    rates_.peerSent = rate(t.peerSent, s.peerSent, i, 8.0);
    rates_.peerReceived = rate(t.peerReceived, s.peerReceived, i, 8.0);
    rates_.report = rate(t.report, s.report, i, 8.0);
    rates_.audioSent = rate(t.audioSent, s.audioSent, i, 8.0);
    rates_.audioReceived = rate(t.audioReceived, s.audioReceived, i, 8.0);
    rates_.videoSent = rate(t.videoSent, s.videoSent, i, 8.0);
    rates_.videoReceived = rate(t.videoReceived, s.videoReceived, i, 8.0);
    rates_.markedAudioSent = rate(t.markedAudioSent, s.markedAudioSent, i, 8.0);
    rates_.markedVideoSent = rate(t.markedVideoSent, s.markedVideoSent, i, 8.0);
    rates_.txPackets = rate(t.txPackets, s.txPackets, i, 1000.0);
    rates_.rxPackets = rate(t.rxPackets, s.rxPackets, i, 1000.0);
  }
  duration_ = static_cast<uint32_t>((nowMs() - start_ms_) / 1000);
  commons::log(kLogRates,
               "start duration: %d s, calc duration: %d ms, byte rate (kbps): tx=%u, rx=%u, "
               "total=%u, audio bitrate tx=%u",
               static_cast<int>(duration_), static_cast<int>(interval_ms), rates_.tx, rates_.rx,
               static_cast<unsigned>(rates_.tx + rates_.rx), rates_.audioSent);
}

void BasicCallStatsLogger::refresh(int64_t interval_ms) {
  context_.statsReportSignal.emit(static_cast<int32_t>(interval_ms));
  updateRates(report_snapshot_, interval_ms);
  std::vector<std::pair<int32_t, int32_t>> list;
  if (transport_mode_) {
    list.insert(list.end(), {{549, rates_.markedAudioSent},
                             {541, rates_.markedVideoSent},
                             {542, rates_.videoSent},
                             {543, rates_.videoReceived}});
  }
  list.insert(list.end(), {{36, rates_.tx},
                           {37, rates_.rx},
                           {38, static_cast<int32_t>(totals_.txBytes >> 10)},
                           {39, static_cast<int32_t>(totals_.rxBytes >> 10)},
                           {40, rates_.txPackets},
                           {41, rates_.rxPackets},
                           {46, rates_.peerSent},
                           {47, rates_.peerReceived},
                           {48, rates_.report}});
  std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
  list.emplace_back(49, peers ? peers->onlineCount() : 0);
  uint8_t first = 0;
  uint8_t second = 0;
  if (sources_.assemblerParameters && sources_.assemblerParameters(first, second)) {
    list.emplace_back(22, first);
    list.emplace_back(23, second);
  }
  CallParameters& parameters = context_.parameters();
  int32_t media_bits = 0;
  if (ICallManager* manager = context_.getCallManager()) {
    if (manager->isLocalAudioOff()) media_bits |= 1;
    if (manager->isLocalVideoOff()) media_bits |= 4;
  }
  if (parameters.audio.mutePeers.value()) media_bits |= 2;
  if (parameters.video.mutePeers.value()) media_bits |= 8;
  list.emplace_back(25, media_bits);
  int32_t profile = parameters.misc.channelProfile.value();
  if (profile == 1 || profile == 5) list.emplace_back(134, context_.getClientRole());
  auto code = [this](size_t back) {
    return codes_.size() > back ? codes_[codes_.size() - 1 - back] : -1;
  };
  list.insert(list.end(), {{18, code(0)}, {180, code(1)}, {181, code(2)}});
  list.emplace_back(196, static_cast<int32_t>(traffic_.unhandled));
  list.emplace_back(197, static_cast<int32_t>(traffic_.dropped));
  int32_t loss[4];
  averageQuality(interval_ms, loss);
  static const int32_t kLossIds[2][4] = {{501, 503, 500, 502}, {516, 518, 515, 517}};
  for (int w = 0; w < 4; ++w) list.emplace_back(kLossIds[transport_mode_ ? 1 : 0][w], loss[w]);
  if (transport_mode_) {
    list.emplace_back(520, static_cast<int32_t>(transport_quality_[0]));
    list.emplace_back(519, static_cast<int32_t>(transport_quality_[1]));
  }
  for (const auto& item : list) setCounter(item.first, item.second);
  codes_.clear();
  report_snapshot_ = totals_;
}

void BasicCallStatsLogger::averageQuality(int64_t interval_ms, int32_t (&loss)[4]) {
  const int64_t now = tickMs();
  for (int w = 0; w < 4; ++w) {
    std::deque<QualitySample>& window = windows_[w];
    while (!window.empty()) {
      int64_t age = static_cast<int32_t>(now - static_cast<int64_t>(window.front().timeMs));
      if (age < 0) age = kMaxInterval;
      if (interval_ms > 0 && age <= interval_ms) break;
      window.pop_front();
    }
    loss[w] = averageLoss(window);
  }
}

int32_t BasicCallStatsLogger::averageLoss(std::deque<QualitySample>& window) {
  uint64_t received = 0;
  uint64_t expected = 0;
  int samples = 0;
  bool counted = false;
  uint64_t previous = 0;
  for (const QualitySample& sample : window) {
    // A sample repeated with its time stamp counts once.
    if (counted && sample.timeMs == previous) continue;
    counted = true;
    previous = sample.timeMs;
    received += sample.received;
    expected += sample.expected;
    ++samples;
  }
  window.clear();
  int32_t loss = 0;
  if (expected != 0 && expected >= 90 && expected >= received)
    loss = static_cast<int32_t>((expected - received) * 100 / expected);
  commons::log(kLogRates, "Averaged %d quality packages, lost: %d (%d/%d)", samples, loss,
               static_cast<int>(expected), static_cast<int>(received));
  return loss;
}

void BasicCallStatsLogger::fillCallStats(CallStatsRecord& record) {
  record.duration = duration_;
  record.txBytes = totals_.txBytes;
  record.rxBytes = totals_.rxBytes;
  record.txAudioBytes = totals_.audioSent;
  record.txVideoBytes = totals_.videoSent;
  record.rxAudioBytes = totals_.audioReceived;
  record.rxVideoBytes = totals_.videoReceived;
  record.txKBitRate = rates_.tx;
  record.rxKBitRate = rates_.rx;
  record.rxAudioKBitRate = rates_.audioReceived;
  record.txAudioKBitRate = rates_.audioSent;
  record.rxVideoKBitRate = rates_.videoReceived;
  record.txVideoKBitRate = rates_.videoSent;
  record.lastmileDelay = static_cast<uint16_t>(context_.linkValue() >> 1);
  record.cpuAppUsage = perf_->applicationCpu() / 100.0;
  record.cpuTotalUsage = perf_->totalCpu() / 100.0;
  const bool transport = transport_mode_;
  record.txPacketLossRate = static_cast<uint32_t>(
      std::max(counter(transport ? 518 : 503), counter(transport ? 517 : 502)));
  record.rxPacketLossRate = static_cast<uint32_t>(
      std::max(counter(transport ? 516 : 501), counter(transport ? 515 : 500)));
  std::shared_ptr<IPeerManager> peers = context_.getPeerManager();
  record.userCount = context_.isLinkUp() ? (peers ? peers->onlineCount() : 0) + 1 : 0;
}

void BasicCallStatsLogger::logCallStats() {
  const uint32_t app_cpu = perf_->maxApplicationCpu();
  const uint32_t total_cpu = perf_->maxTotalCpu();
  commons::log(commons::kLogInfo,
               "**CALL STATS: duration %s cpu app/total %u.%u/%u.%u battery %d tx/rx: %s/%s kbps "
               "%s/%s bytes",
               formatDuration(duration_).c_str(), app_cpu / 100, app_cpu % 100, total_cpu / 100,
               total_cpu % 100, static_cast<int>(perf_->battery()),
               formatByteSize(rates_.tx).c_str(), formatByteSize(rates_.rx).c_str(),
               formatByteSize(totals_.txBytes).c_str(), formatByteSize(totals_.rxBytes).c_str());
  commons::log(kLogCores, "**CORES total/online/offline %d/%d/%d freq cur/min/max %d/%d/%d",
               commons::cpuCount(), commons::onlineCpuCount(), commons::offlineCpuCount(),
               commons::cpuCurrentFrequency(0), commons::cpuMinFrequency(0),
               commons::cpuMaxFrequency(0));
  perf_->resetCpuMaxima();
}

std::string BasicCallStatsLogger::formatDuration(uint32_t seconds) {
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof(text), "%uh%um%us", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof(text), "%um%us", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof(text), "%us", seconds);
  }
  return text;
}

std::string BasicCallStatsLogger::formatByteSize(uint32_t bytes) {
  char text[32];
  const uint32_t kib = (bytes / 1024) % 1024;
  if (bytes >= 1048576) {
    std::snprintf(text, sizeof(text), "%u.%uM", bytes / 1048576, kib);
  } else if (kib != 0) {
    std::snprintf(text, sizeof(text), "%u.%uK", kib, bytes % 1024);
  } else {
    std::snprintf(text, sizeof(text), "%u", bytes % 1024);
  }
  return text;
}

}  // namespace rtc
}  // namespace qovix
