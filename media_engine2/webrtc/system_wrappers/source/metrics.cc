#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

namespace {
// Registered at load under "enable_dual_stream_mode"; nothing changes it.
bool enable_dual_stream_mode = false;
}  // namespace

bool IsRuntimeFeatureEnabled(const std::string& name) {
  return name == "WebRtcDualStreamMode" && enable_dual_stream_mode;
}

namespace metrics {

class RtcHistogram {
 public:
  RtcHistogram(const std::string& name, int min, int max, int bucket_count)
      : min_(min), max_(max), info_{name, min, max, bucket_count, {}} {}

  void Add(int sample) {
    sample = std::min(sample, max_);
    sample = std::max(sample, min_ - 1);  // min - 1 collects everything below
    rtc::ScopedMutexLock lock(&mutex_);
    if (static_cast<int>(info_.samples.size()) >= kMaxSampleMapSize &&
        info_.samples.find(sample) == info_.samples.end()) {
      return;
    }
    ++info_.samples[sample];
  }

  std::map<int, int> Samples() {
    rtc::ScopedMutexLock lock(&mutex_);
    return info_.samples;
  }

  void Reset() {
    rtc::ScopedMutexLock lock(&mutex_);
    info_.samples.clear();
  }

 private:
  // What a registry reader would see: the bounds the histogram was made with
  // and its samples.
  struct Info {
    std::string name;
    int min;
    int max;
    int bucket_count;
    std::map<int, int> samples;  // guarded by mutex_
  };

  rtc::Mutex mutex_;
  // Fixed at creation; read without the lock.
  const int min_;
  const int max_;
  Info info_;
};

namespace {

// Owns every histogram; lives until the process ends, as callers cache them.
class RtcHistogramMap {
 public:
  RtcHistogram* GetCounts(const std::string& name, int min, int max, int bucket_count) {
    rtc::ScopedMutexLock lock(&mutex_);
    auto it = map_.find(name);
    if (it != map_.end()) return it->second.get();
    auto* histogram = new RtcHistogram(name, min, max, bucket_count);
    map_[name].reset(histogram);
    return histogram;
  }

  std::map<int, int> Samples(const std::string& name) {
    RtcHistogram* histogram = nullptr;
    {
      rtc::ScopedMutexLock lock(&mutex_);
      auto it = map_.find(name);
      if (it == map_.end()) return {};
      histogram = it->second.get();
    }
    return histogram->Samples();
  }

  void Reset() {
    rtc::ScopedMutexLock lock(&mutex_);
    for (auto& entry : map_) entry.second->Reset();
  }

 private:
  rtc::Mutex mutex_;
  std::map<std::string, std::unique_ptr<RtcHistogram>> map_;
};

std::atomic<RtcHistogramMap*> g_rtc_histogram_map{nullptr};

}  // namespace

void Enable() {
  if (g_rtc_histogram_map.load() != nullptr) return;
  auto* map = new RtcHistogramMap();
  RtcHistogramMap* expected = nullptr;
  if (!g_rtc_histogram_map.compare_exchange_strong(expected, map)) delete map;
}

RtcHistogram* HistogramMapGetCounts(const std::string& name, int min, int max, int bucket_count) {
  RtcHistogramMap* map = g_rtc_histogram_map.load();
  return map == nullptr ? nullptr : map->GetCounts(name, min, max, bucket_count);
}

RtcHistogram* HistogramFactoryGetCounts(const std::string& name, int min, int max,
                                        int bucket_count) {
  return HistogramMapGetCounts(name, min, max, bucket_count);
}

RtcHistogram* HistogramFactoryGetEnumeration(const std::string& name, int boundary) {
  return HistogramMapGetCounts(name, 1, boundary, boundary + 1);
}

RtcHistogram* SparseHistogramFactoryGetEnumeration(const std::string& name, int boundary) {
  return HistogramFactoryGetEnumeration(name, boundary);
}

void HistogramAdd(RtcHistogram* histogram, int sample) { histogram->Add(sample); }

namespace {

// Looks the histogram up through `slot` until the registry exists, then keeps
// it there.
template <typename Lookup>
void AddThroughSlot(std::atomic<RtcHistogram*>* slot, Lookup lookup, int sample) {
  RtcHistogram* histogram = slot->load(std::memory_order_acquire);
  if (histogram == nullptr) {
    // Without a registry there is nothing to look up (and no name to build).
    if (g_rtc_histogram_map.load(std::memory_order_acquire) == nullptr) return;
    histogram = lookup();
    if (histogram == nullptr) return;
    RtcHistogram* expected = nullptr;
    if (!slot->compare_exchange_strong(expected, histogram)) histogram = expected;
  }
  HistogramAdd(histogram, sample);
}

}  // namespace

void HistogramAddCounts(std::atomic<RtcHistogram*>* slot, const char* name, int min, int max,
                        int bucket_count, int sample) {
  AddThroughSlot(
      slot, [&] { return HistogramFactoryGetCounts(name, min, max, bucket_count); }, sample);
}

void HistogramAddEnumeration(std::atomic<RtcHistogram*>* slot, const char* name, int boundary,
                             int sample) {
  AddThroughSlot(
      slot, [&] { return HistogramFactoryGetEnumeration(name, boundary); }, sample);
}

std::map<int, int> Samples(const std::string& name) {
  RtcHistogramMap* map = g_rtc_histogram_map.load();
  return map == nullptr ? std::map<int, int>() : map->Samples(name);
}

void Reset() {
  RtcHistogramMap* map = g_rtc_histogram_map.load();
  if (map != nullptr) map->Reset();
}

}  // namespace metrics
}  // namespace webrtc
