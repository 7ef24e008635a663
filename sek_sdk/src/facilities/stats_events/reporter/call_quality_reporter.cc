#include "sek_sdk/src/facilities/stats_events/reporter/call_quality_reporter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

struct CallQualityReporter::Windows {
  CallQualityRecord record;
  int32_t sendBitrateSamples = 0;
  // The oldest time stamp held; max when nothing is.
  int64_t oldestMs = std::numeric_limits<int64_t>::max();
  std::function<int64_t()> nowMs;

  int64_t now() const { return nowMs ? nowMs() : static_cast<int64_t>(commons::nowMs()); }

  // Nothing takes the windows while the collector is stopped or late: once
  // they span two periods, what is older than one period goes, so they hold
  // at most two periods of samples.
  void cap(int64_t now_ms) {
    if (oldestMs >= now_ms - 2 * kPeriodMs) return;
    const int64_t keep_from = now_ms - kPeriodMs;
    int64_t oldest = std::numeric_limits<int64_t>::max();
    auto prune = [&](auto& by_time) {
      for (auto it = by_time.begin(); it != by_time.end();) {
        if (it->first < keep_from) {
          it = by_time.erase(it);
        } else {
          oldest = std::min(oldest, it->first);
          ++it;
        }
      }
    };
    for (auto& stream : record.cacheWindow) prune(stream.second);
    for (auto& stream : record.listenerWindow) prune(stream.second);
    prune(record.counterWindow);
    oldestMs = oldest;
  }

  int64_t stamp() {
    const int64_t now_ms = now();
    cap(now_ms);
    oldestMs = std::min(oldestMs, now_ms);
    return now_ms;
  }
};

CallQualityReporter::CallQualityReporter(uint64_t space_id,
                                         std::shared_ptr<StatsCollector> collector,
                                         std::shared_ptr<commons::BaseWorker> worker,
                                         std::function<int64_t()> now_ms)
    : collector_(std::move(collector)),
      worker_(std::move(worker)),
      windows_(std::make_shared<Windows>()) {
  windows_->record.spaceId = space_id;
  windows_->nowMs = std::move(now_ms);
  windows_->record.cacheWindow.max_load_factor(1.0f);
  windows_->record.listenerWindow.max_load_factor(1.0f);
  windows_->record.counterWindow.max_load_factor(1.0f);
  windows_->record.extraWindow.max_load_factor(1.0f);
  if (collector_) collector_->addCallQualityReporter(this);
}

CallQualityReporter::~CallQualityReporter() {
  // Waits for a pass reading this reporter; none reads it afterwards.
  if (collector_) collector_->removeCallQualityReporter(this);
}

void CallQualityReporter::onOwner(std::function<void(Windows&)> apply) {
  const commons::WorkerThreadContext* current = commons::currentWorker();
  if (!worker_ || (current != nullptr && current->worker == worker_.get())) {
    apply(*windows_);
    return;
  }
  std::weak_ptr<Windows> weak = windows_;
  worker_->asyncCall(QOVIX_FROM_HERE, [weak, apply = std::move(apply)] {
    if (std::shared_ptr<Windows> windows = weak.lock()) apply(*windows);
  });
}

bool CallQualityReporter::streamKey(uint16_t stream, uint32_t* key) {
  const uint32_t low = stream & 0x3FFFu;
  if ((stream & 0x2000u) == 0 && (low < 1 || low > 6)) return false;
  *key = low - 1;
  return true;
}

void CallQualityReporter::onCacheReport(const CacheReport& report) {
  uint32_t key = 0;
  if (!streamKey(report.stream, &key)) return;
  onOwner([key, report](Windows& w) {
    const int64_t time = w.stamp();
    w.record.cacheWindow[key][time] = report;
  });
}

void CallQualityReporter::onListenerStats(uint32_t uid, uint16_t stream,
                                          const ListenerStatsRecord& record) {
  uint32_t key = 0;
  if (!streamKey(stream, &key)) return;
  onOwner([key, uid, record](Windows& w) {
    const int64_t time = w.stamp();
    ListenerReport& entry = w.record.listenerWindow[key][time];
    entry.uid = uid;
    entry.stats = record;
  });
}

void CallQualityReporter::onCustomCounters(const QualityCounterReport* report) {
  if (report == nullptr) return;
  onOwner([copy = *report](Windows& w) {
    const int64_t time = w.stamp();
    QualityCounterReport& entry = w.record.counterWindow[time];
    entry.uid = copy.uid;
    entry.counters.insert(entry.counters.end(), copy.counters.begin(), copy.counters.end());
  });
}

void CallQualityReporter::onSendBitrate(int32_t kbps) {
  onOwner([kbps](Windows& w) {
    if (w.sendBitrateSamples == 0) {
      w.record.sendBitrateAverage = kbps;
      w.sendBitrateSamples = 1;
      return;
    }
    // 64-bit: many samples of a high rate would overflow the product.
    const int64_t total = static_cast<int64_t>(kbps) +
                          static_cast<int64_t>(w.sendBitrateSamples) * w.record.sendBitrateAverage;
    w.record.sendBitrateAverage = static_cast<int32_t>(total / (w.sendBitrateSamples + 1));
    ++w.sendBitrateSamples;
  });
}

CallQualityRecord CallQualityReporter::takeStats() {
  Windows& w = *windows_;
  CallQualityRecord taken;
  taken.cacheWindow.swap(w.record.cacheWindow);
  taken.listenerWindow.swap(w.record.listenerWindow);
  taken.counterWindow.swap(w.record.counterWindow);
  taken.extraWindow.swap(w.record.extraWindow);
  taken.sendBitrateAverage = w.record.sendBitrateAverage;
  taken.spaceId = w.record.spaceId;
  w.record.sendBitrateAverage = -1;
  w.sendBitrateSamples = 0;
  w.oldestMs = std::numeric_limits<int64_t>::max();
  return taken;
}

QualityWindows CallQualityReporter::buildWindows(const CallQualityRecord& record) {
  QualityWindows windows;
  for (const auto& stream : record.cacheWindow) {
    auto& samples = windows.cacheSamples[stream.first];
    for (const auto& item : stream.second) {
      const CacheReport& r = item.second;
      samples[item.first] = QualityCacheSample{r.value, r.kind, r.valueD, r.valueE};
    }
  }
  for (const auto& stream : record.listenerWindow) {
    auto& samples = windows.listenerSamples[stream.first];
    for (const auto& item : stream.second) {
      const ListenerReport& r = item.second;
      QualityListenerSample sample;
      sample.uid = r.uid;
      sample.receivedKbps = r.stats.receivedKbps;
      sample.packetRate = r.stats.packetRate;
      sample.delayMs = static_cast<int32_t>(r.stats.extraDelayMs) + r.stats.delayP95Ms;
      sample.lostPercent = r.stats.lostPercent;
      samples[item.first] = sample;
    }
  }
  for (const auto& entry : record.counterWindow) {
    for (const auto& counter : entry.second.counters) {
      windows.counterSamples.push_back(
          QualityCounterSample{entry.first, counter.first, counter.second});
    }
  }
  for (const auto& entry : record.extraWindow) {
    windows.extraSamples.push_back(
        QualityExtraSample{entry.first, entry.second.first, entry.second.second});
  }
  windows.sendBitrateAverage = record.sendBitrateAverage;
  windows.spaceId = record.spaceId;
  return windows;
}

}  // namespace rtc
}  // namespace qovix
