#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_INTERVAL_STATS_COUNTER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_INTERVAL_STATS_COUNTER_H_

// Long-run statistics made of per-interval figures: a counter collects raw
// samples (per stream where several streams feed one counter), closes fixed
// intervals when data arrives or when it is asked, turns each closed
// interval into one metric and aggregates the metrics into {count, min,
// max, average}.
//
//   RateIntervalCounter frames(clock, nullptr, /*include_empty_intervals=*/true);
//   frames.AddSample(1);                       // per frame
//   RTC_LOG(LS_INFO) << "fps " << frames.ProcessedStats().Describe();
//
// Kinds: average of the samples, largest sample, events per second, and
// growth per second of running per-stream totals. With empty intervals
// included, an interval without samples adds the kind's empty value (the
// last metric for averages, 0 for rates) once a first metric exists, unless
// the counter is paused.
//
// Thread: none of its own and no lock; owners serialise access.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace webrtc {

class Clock;

struct AggregatedIntervalStats {
  int64_t num_samples = 0;
  int min = -1;
  int max = -1;
  int average = -1;

  // "periodic_samples:12, {min:3, avg:5, max:9}".
  std::string Describe() const { return DescribeScaled(1); }
  std::string DescribeScaled(int multiplier) const;
};

// Receives each aggregated metric. Implemented by a counter's owner that
// wants the metrics pushed; the statistics proxies give none and read them.
class IntervalMetricObserver {
 public:
  virtual ~IntervalMetricObserver() = default;
  virtual void OnMetricUpdated(int metric) = 0;
};

class IntervalStatsCounter {
 public:
  static constexpr int64_t kDefaultIntervalMs = 2000;

  virtual ~IntervalStatsCounter();
  IntervalStatsCounter(const IntervalStatsCounter&) = delete;
  IntervalStatsCounter& operator=(const IntervalStatsCounter&) = delete;

  // The aggregate without closing intervals.
  AggregatedIntervalStats CurrentStats() const;
  // Closes the elapsed intervals first (once processing has started).
  AggregatedIntervalStats ProcessedStats();
  bool HasProcessed() const { return last_process_ms_ != -1; }

  void PauseAfterProcessing();
  // Paused at least `min_pause_ms`: samples before then do not resume.
  void PauseAfterProcessingFor(int64_t min_pause_ms);
  void ResumeAfterProcessing();

 protected:
  // `observer` (may be null) is owned.
  IntervalStatsCounter(Clock* clock, IntervalMetricObserver* observer, bool include_empty_intervals,
                       int64_t interval_ms);

  struct StreamSampleEntry {
    int32_t max = INT32_MIN;
    int64_t count = 0;
    int64_t sum = 0;
    int64_t last_sum = 0;
  };
  using StreamSamples = std::map<uint32_t, StreamSampleEntry>;

  void Add(int32_t sample);
  void Set(int64_t total, uint32_t stream_id);
  void Seed(int64_t total, uint32_t stream_id) { samples_[stream_id].last_sum = total; }

  // The metric of the interval that just closed; false when it has none.
  virtual bool IntervalMetric(int* metric) const = 0;
  virtual int EmptyIntervalValue() const = 0;

  const StreamSamples& samples() const { return samples_; }
  int64_t total_count() const { return total_count_; }
  int64_t interval_ms() const { return interval_ms_; }
  bool include_empty_intervals() const { return include_empty_intervals_; }
  int last_metric() const { return last_metric_; }

 private:
  void ProcessElapsedIntervals();
  void AddMetric(int metric);
  // `times` copies of `metric`, in one step when nobody observes them.
  void AddMetricRepeated(int metric, int64_t times);
  void ResumeIfDue(int64_t now_ms);

  const bool include_empty_intervals_;
  const int64_t interval_ms_;
  Clock* const clock_;
  std::unique_ptr<IntervalMetricObserver> observer_;
  int64_t last_process_ms_ = -1;
  bool paused_ = false;
  int64_t pause_ms_ = -1;
  int64_t min_pause_ms_ = 0;

  // The aggregator.
  int last_metric_ = 0;
  int64_t metric_sum_ = 0;
  AggregatedIntervalStats aggregate_;

  StreamSamples samples_;
  int64_t total_count_ = 0;
};

// The average of an interval's samples; an empty interval repeats the last
// metric.
class AverageIntervalCounter : public IntervalStatsCounter {
 public:
  AverageIntervalCounter(Clock* clock, IntervalMetricObserver* observer,
                         bool include_empty_intervals)
      : IntervalStatsCounter(clock, observer, include_empty_intervals, kDefaultIntervalMs) {}
  void AddSample(int sample) { Add(sample); }

 private:
  bool IntervalMetric(int* metric) const override;
  int EmptyIntervalValue() const override { return last_metric(); }
};

// The largest sample of an interval; empty intervals are never included.
class MaxIntervalCounter : public IntervalStatsCounter {
 public:
  MaxIntervalCounter(Clock* clock, IntervalMetricObserver* observer, int64_t interval_ms)
      : IntervalStatsCounter(clock, observer, false, interval_ms) {}
  void AddSample(int sample) { Add(sample); }

 private:
  bool IntervalMetric(int* metric) const override;
  int EmptyIntervalValue() const override { return 0; }
};

// Events (or the sum of the samples) per second.
class RateIntervalCounter : public IntervalStatsCounter {
 public:
  RateIntervalCounter(Clock* clock, IntervalMetricObserver* observer, bool include_empty_intervals)
      : IntervalStatsCounter(clock, observer, include_empty_intervals, kDefaultIntervalMs) {}
  void AddSample(int sample) { Add(sample); }

 private:
  bool IntervalMetric(int* metric) const override;
  int EmptyIntervalValue() const override { return 0; }
};

// Growth per second of running totals, one per stream (bytes sent so far on
// an SSRC).
class AccumulatedRateIntervalCounter : public IntervalStatsCounter {
 public:
  AccumulatedRateIntervalCounter(Clock* clock, IntervalMetricObserver* observer,
                                 bool include_empty_intervals)
      : IntervalStatsCounter(clock, observer, include_empty_intervals, kDefaultIntervalMs) {}
  void SetStreamTotal(int64_t total, uint32_t stream_id) { Set(total, stream_id); }
  // The first interval then measures growth from `total`, not from 0.
  void SeedStreamTotal(int64_t total, uint32_t stream_id) { Seed(total, stream_id); }

 private:
  bool IntervalMetric(int* metric) const override;
  int EmptyIntervalValue() const override { return 0; }
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_INTERVAL_STATS_COUNTER_H_
