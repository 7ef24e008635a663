#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_

// The statistics collector's bundle of one 2 s period, as the dispatch hands
// it to every statistics reporter. It lives only while it is being posted:
// reporters copy what they keep.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/reporter/stats_records.h"
#include "sek_sdk/src/facilities/tools/timing_stats.h"

namespace qovix {
namespace rtc {

// One worker queue over the period.
struct WorkerStats {
  int32_t queuedSize = 0;
  int32_t avgPickupTime = 0;
  int32_t worstPickupTime = 0;
  int32_t pickupCount = 0;
  int32_t intervalCounterRate = 0;
  int32_t threadTime = 0;
};

struct NamedWorkerStats {
  std::string name;
  int32_t queuedSize = 0;
  int32_t avgPickupTime = 0;
  int32_t worstPickupTime = 0;
  int32_t pickupCount = 0;
  int32_t intervalCounterDelta = 0;
  int32_t threadTime = 0;
};

struct SystemInfo {
  int32_t procCpuCyclesMi = 0;
  int32_t totalCpuUsagePercent = 0;
  int32_t totalPhysicalMemMb = 0;
  int32_t freePhysicalMemMb = 0;
  int32_t procVirtualMemMb = 0;
  int32_t i420CacheUsageMb = 0;
  WorkerStats majorWorker;
  WorkerStats callbackWorker;
  WorkerStats eventCenter;
  std::vector<NamedWorkerStats> workerThreads;
};

// A call statistics logger's reading: the header of its last report event
// and its named counters.
struct ConnectionDescription {
  uint64_t spaceId = 0;
  std::string sid;
  uint32_t gatewayNumber = 0;
  uint32_t channelId = 0;
  int64_t tickMs = 0;  // monotonic ms when the header was built
  std::array<uint8_t, 5> flags{};
  std::unordered_map<int32_t, int32_t> counters;
};

// One call's quality samples of the period, by stream key and time (ms).
struct QualityCacheSample {
  int32_t value = 0;
  int32_t kind = 0;
  int32_t valueD = 0;
  int32_t valueE = 0;
};
struct QualityListenerSample {
  uint32_t uid = 0;
  int32_t receivedKbps = 0;
  int32_t packetRate = 0;
  int32_t delayMs = 0;  // extra delay + 95th percentile delay
  int32_t lostPercent = 0;
};
struct QualityCounterSample {
  int64_t timeMs = 0;
  int32_t id = 0;
  int32_t value = 0;
};
struct QualityExtraSample {
  int64_t key = 0;
  std::string record;
  int32_t value = 0;
};
template <class Sample>
using QualitySampleMap = std::unordered_map<uint32_t, std::unordered_map<int64_t, Sample>>;
struct QualityWindows {
  QualitySampleMap<QualityCacheSample> cacheSamples;
  QualitySampleMap<QualityListenerSample> listenerSamples;
  QualitySampleMap<QualityListenerSample> unusedSamples;  // nothing fills it
  std::vector<QualityCounterSample> counterSamples;
  std::vector<QualityExtraSample> extraSamples;
  int32_t sendBitrateAverage = -1;
  uint64_t spaceId = 0;
};

struct StatsBundle {
  // Counts the collector's bundles from 1.
  uint64_t number = 0;
  SystemInfo systemInfo;
  std::vector<util::TimingStatsEntry> detailProfiler;
  std::vector<ConnectionDescription> connectionDescriptions;
  std::vector<QualityWindows> qualityWindows;
  std::vector<StreamingKitRecord> streamingKit;
  // The collector's registration count: changes whenever an object is
  // added or removed.
  uint32_t dataVersion = 0;
  // Milliseconds the previous post and the pass before this bundle took.
  int32_t lastPostMs = 0;
  int32_t lastCollectMs = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_DISPATCH_STATS_BUNDLE_H_
