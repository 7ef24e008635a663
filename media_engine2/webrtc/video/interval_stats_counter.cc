#include "media_engine2/webrtc/video/interval_stats_counter.h"

#include <algorithm>
#include <limits>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/video/stats_histograms.h"

namespace webrtc {
namespace {

int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

int64_t SaturatedMul(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
  }
  return product;
}

}  // namespace

std::string AggregatedIntervalStats::DescribeScaled(int multiplier) const {
  return "periodic_samples:" + std::to_string(num_samples) +
         ", {min:" + std::to_string(static_cast<int64_t>(min) * multiplier) +
         ", avg:" + std::to_string(static_cast<int64_t>(average) * multiplier) +
         ", max:" + std::to_string(static_cast<int64_t>(max) * multiplier) + "}";
}

IntervalStatsCounter::IntervalStatsCounter(Clock* clock, IntervalMetricObserver* observer,
                                           bool include_empty_intervals, int64_t interval_ms)
    : include_empty_intervals_(include_empty_intervals),
      interval_ms_(std::max<int64_t>(interval_ms, 1)),
      clock_(clock),
      observer_(observer) {}

IntervalStatsCounter::~IntervalStatsCounter() = default;

AggregatedIntervalStats IntervalStatsCounter::CurrentStats() const {
  AggregatedIntervalStats stats = aggregate_;
  if (stats.num_samples > 0) {
    stats.average = ClampToInt((metric_sum_ + stats.num_samples / 2) / stats.num_samples);
  }
  return stats;
}

AggregatedIntervalStats IntervalStatsCounter::ProcessedStats() {
  if (HasProcessed()) ProcessElapsedIntervals();
  return CurrentStats();
}

void IntervalStatsCounter::PauseAfterProcessing() {
  if (HasProcessed()) ProcessElapsedIntervals();
  paused_ = true;
  pause_ms_ = clock_->TimeInMilliseconds();
}

void IntervalStatsCounter::PauseAfterProcessingFor(int64_t min_pause_ms) {
  PauseAfterProcessing();
  min_pause_ms_ = min_pause_ms;
}

void IntervalStatsCounter::ResumeAfterProcessing() {
  if (HasProcessed()) ProcessElapsedIntervals();
  paused_ = false;
  min_pause_ms_ = 0;
}

void IntervalStatsCounter::ResumeIfDue(int64_t now_ms) {
  if (paused_ && now_ms - pause_ms_ >= min_pause_ms_) {
    paused_ = false;
    min_pause_ms_ = 0;
  }
}

void IntervalStatsCounter::Add(int32_t sample) {
  ProcessElapsedIntervals();
  StreamSampleEntry& entry = samples_[0];
  ++entry.count;
  entry.sum += sample;
  entry.max = std::max(entry.max, sample);
  ++total_count_;
  ResumeIfDue(clock_->TimeInMilliseconds());
}

void IntervalStatsCounter::Set(int64_t total, uint32_t stream_id) {
  StreamSampleEntry& entry = samples_[stream_id];
  // An unchanged total neither ends a pause nor closes intervals.
  if (paused_ && total == entry.last_sum) return;
  ProcessElapsedIntervals();
  StreamSampleEntry& current = samples_[stream_id];
  current.sum = total;
  ++current.count;
  ++total_count_;
  ResumeIfDue(clock_->TimeInMilliseconds());
}

void IntervalStatsCounter::AddMetric(int metric) {
  last_metric_ = metric;
  metric_sum_ = SaturatedAdd(metric_sum_, metric);
  if (aggregate_.num_samples == 0) {
    aggregate_.min = aggregate_.max = metric;
  } else {
    aggregate_.min = std::min(aggregate_.min, metric);
    aggregate_.max = std::max(aggregate_.max, metric);
  }
  ++aggregate_.num_samples;
  if (observer_) observer_->OnMetricUpdated(metric);
}

void IntervalStatsCounter::AddMetricRepeated(int metric, int64_t times) {
  if (times <= 0) return;
  if (observer_) {
    for (int64_t i = 0; i < times; ++i) AddMetric(metric);
    return;
  }
  // Nobody watches the single values: a long gap costs one step.
  AddMetric(metric);
  metric_sum_ = SaturatedAdd(metric_sum_, SaturatedMul(metric, times - 1));
  aggregate_.num_samples = SaturatedAdd(aggregate_.num_samples, times - 1);
}

void IntervalStatsCounter::ProcessElapsedIntervals() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (last_process_ms_ == -1) last_process_ms_ = now;
  if (now - last_process_ms_ < interval_ms_) return;
  const int64_t closed = (now - last_process_ms_) / interval_ms_;
  last_process_ms_ += closed * interval_ms_;

  int metric = 0;
  if (IntervalMetric(&metric)) AddMetric(metric);
  if (include_empty_intervals_ && !paused_ && aggregate_.num_samples > 0) {
    AddMetricRepeated(EmptyIntervalValue(), total_count_ > 0 ? closed - 1 : closed);
  }
  for (auto& stream : samples_) {
    StreamSampleEntry& entry = stream.second;
    if (entry.count > 0) entry.last_sum = entry.sum;
    entry.count = 0;
    entry.sum = 0;
    entry.max = INT32_MIN;
  }
  total_count_ = 0;
}

bool AverageIntervalCounter::IntervalMetric(int* metric) const {
  if (total_count() == 0) return false;
  int64_t sum = 0;
  for (const auto& stream : samples()) sum += stream.second.sum;
  *metric = ClampToInt((sum + total_count() / 2) / total_count());
  return true;
}

bool MaxIntervalCounter::IntervalMetric(int* metric) const {
  if (total_count() == 0) return false;
  int32_t largest = INT32_MIN;
  for (const auto& stream : samples()) largest = std::max(largest, stream.second.max);
  *metric = largest;
  return true;
}

bool RateIntervalCounter::IntervalMetric(int* metric) const {
  if (total_count() == 0) return false;
  int64_t sum = 0;
  for (const auto& stream : samples()) sum += stream.second.sum;
  *metric = ClampToInt((SaturatedMul(sum, 1000) + interval_ms() / 2) / interval_ms());
  return true;
}

bool AccumulatedRateIntervalCounter::IntervalMetric(int* metric) const {
  int64_t growth = 0;
  bool any = false;
  for (const auto& stream : samples()) {
    const StreamSampleEntry& entry = stream.second;
    if (entry.count > 0 && entry.sum - entry.last_sum >= 0) {
      growth = SaturatedAdd(growth, entry.sum - entry.last_sum);
      any = true;
    }
  }
  if (!any) return false;
  if (growth == 0 && !include_empty_intervals()) return false;
  *metric = ClampToInt((SaturatedMul(growth, 1000) + interval_ms() / 2) / interval_ms());
  return true;
}

}  // namespace webrtc
