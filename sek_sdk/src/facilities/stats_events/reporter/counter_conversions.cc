#include "sek_sdk/src/facilities/stats_events/reporter/counter_conversions.h"

#include <string>
#include <utility>

#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t kCounterPriority = 10;
constexpr int32_t kCounterRetries = 2;
constexpr uint64_t kMinuteMs = 60000;
constexpr uint64_t kPeriodicSpanMs = 2100;
constexpr int32_t kSendBitrateCounter = 306;

void sendCounters(IReportService* service, std::list<CounterRecord>& list) {
  if (service == nullptr || list.empty()) return;
  const std::string payload = ReportCounterCenter::BuildCounterPayload(list);
  if (payload.empty()) return;
  const uint32_t words[2] = {list.front().context_a, list.front().context_b};
  service->SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                      static_cast<uint32_t>(payload.size()), kCounterPriority, kReportKindCounter,
                      kCounterRetries, words);
}

}  // namespace

PravikCounterReporter::PravikCounterReporter(IReportService* service, IConfigService* config,
                                             std::function<int64_t()> now_ms,
                                             const std::function<int64_t()>& tick_ms)
    : service_(service), now_ms_(std::move(now_ms)), tick_ms_(tick_ms), centre_(config, tick_ms) {
  IReportService* sink = service_;
  centre_.link = [sink](std::list<CounterRecord>& list) { sendCounters(sink, list); };
}

int64_t PravikCounterReporter::now() const {
  return now_ms_ ? now_ms_() : static_cast<int64_t>(commons::nowMs());
}

int64_t PravikCounterReporter::tick() const {
  return tick_ms_ ? tick_ms_() : static_cast<int64_t>(commons::tickMs());
}

CounterRecord PravikCounterReporter::templateFor(const ConnectionDescription& d) const {
  CounterRecord record;
  record.sid = d.sid;
  record.context_b = d.channelId;
  record.context_a = d.gatewayNumber;
  record.space_id = d.spaceId;
  record.quiet = d.flags[4];
  record.lts = now();
  const uint64_t age = static_cast<uint64_t>(tick() - d.tickMs);
  record.periodic = (age % kMinuteMs) < kPeriodicSpanMs ? 1 : 0;
  return record;
}

void PravikCounterReporter::OnStats(const StatsBundle& bundle) {
  ConvertStats3(bundle);
  ConvertStats4(bundle);
  ConvertStats5(bundle);
  // A space that no longer shows in the bundle has ended: its rules,
  // aggregates and histories go with it.
  std::unordered_set<uint64_t> live;
  for (const ConnectionDescription& d : bundle.connectionDescriptions) live.insert(d.spaceId);
  for (const StreamingKitRecord& k : bundle.streamingKit) {
    live.insert(static_cast<uint64_t>(k.spaceId));
  }
  for (uint64_t space : centre_.spaceIds()) {
    if (live.count(space) == 0) centre_.eraseSpace(space);
  }
}

void PravikCounterReporter::ConvertStats3(const StatsBundle& bundle) {
  for (const ConnectionDescription& d : bundle.connectionDescriptions) {
    CounterRecord record = templateFor(d);
    std::list<CounterRecord> list;
    for (const auto& counter : d.counters) {
      record.id = counter.first;
      record.value = counter.second;
      list.push_back(record);
    }
    centre_.ReportCounters(list);
  }
}

void PravikCounterReporter::ConvertStats4(const StatsBundle& bundle) {
  for (const ConnectionDescription& d : bundle.connectionDescriptions) {
    for (const QualityWindows& q : bundle.qualityWindows) {
      if (q.spaceId != d.spaceId) continue;
      const CounterRecord base = templateFor(d);
      for (const auto& stream : q.cacheSamples) {
        const auto key = static_cast<int32_t>(stream.first);
        for (const auto& item : stream.second) {
          CounterRecord record = base;
          record.peer = static_cast<uint32_t>(item.second.value);
          record.lts = item.first;
          std::list<CounterRecord> list;
          const int32_t values[3] = {item.second.kind, item.second.valueD, item.second.valueE};
          for (int i = 0; i < 3; ++i) {
            record.id = 7 * key + 204 + i;
            record.value = values[i];
            list.push_back(record);
          }
          centre_.ReportCounters(list);
        }
      }
      for (const auto& stream : q.listenerSamples) {
        const auto key = static_cast<int32_t>(stream.first);
        for (const auto& item : stream.second) {
          CounterRecord record = base;
          record.peer = item.second.uid;
          record.lts = item.first;
          std::list<CounterRecord> list;
          const int32_t values[4] = {item.second.receivedKbps, item.second.packetRate,
                                     item.second.delayMs, item.second.lostPercent};
          for (int i = 0; i < 4; ++i) {
            record.id = 7 * key + 200 + i;
            record.value = values[i];
            list.push_back(record);
          }
          centre_.ReportCounters(list);
        }
      }
      for (const QualityCounterSample& sample : q.counterSamples) {
        CounterRecord record = base;
        record.id = sample.id;
        record.value = sample.value;
        record.lts = sample.timeMs;
        centre_.ReportCounters({record});
      }
      if (q.sendBitrateAverage > 0) {
        CounterRecord record = base;
        record.id = kSendBitrateCounter;
        record.value = q.sendBitrateAverage;
        centre_.ReportCounters({record});
      }
    }
  }
}

void PravikCounterReporter::ConvertStats5(const StatsBundle& bundle) {
  const int64_t lts = now();
  for (const StreamingKitRecord& k : bundle.streamingKit) {
    CounterRecord record;
    record.sid = k.sid;
    record.space_id = static_cast<uint64_t>(k.spaceId);
    record.context_a = static_cast<uint32_t>(k.valueA);
    record.lts = lts;
    std::list<CounterRecord> list;
    for (size_t i = 0; i < k.counters.size(); ++i) {
      record.id = 7008 + static_cast<int32_t>(i);
      record.value = k.counters[i];
      list.push_back(record);
    }
    centre_.ReportCounters(list);
  }
}

std::unique_ptr<IStatsObserver> makePravikCounterReporter(IReportService* service,
                                                          IConfigService* config) {
  return std::unique_ptr<IStatsObserver>(new PravikCounterReporter(service, config));
}

void installPravikCounterReporter() { setCounterReporterMaker(&makePravikCounterReporter); }

}  // namespace rtc
}  // namespace qovix
