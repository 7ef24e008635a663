#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_RATE_TRACKER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_RATE_TRACKER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rtc {

// Counts samples in `bucket_count` buckets of `bucket_ms` each and answers
// rates in samples per second over recent intervals.
class RateTracker {
 public:
  RateTracker(int64_t bucket_ms, size_t bucket_count);
  virtual ~RateTracker();

  void AddSamples(size_t sample_count);
  // Rate over the last `interval_ms` (at most bucket_ms x bucket_count).
  double RateOverInterval(int64_t interval_ms) const;
  // Rate since the first sample.
  double TotalRate() const;
  size_t TotalSampleCount() const { return total_sample_count_; }

 protected:
  // Monotonic milliseconds; tests substitute their own time.
  virtual int64_t Time() const;

 private:
  void EnsureInitialized();
  size_t NextBucketIndex(size_t index) const { return (index + 1u) % (bucket_count_ + 1u); }

  const int64_t bucket_ms_;
  const size_t bucket_count_;
  std::unique_ptr<size_t[]> sample_buckets_;
  size_t total_sample_count_ = 0;
  size_t current_bucket_ = 0;
  int64_t bucket_start_time_ms_ = -1;  // -1 until the first sample
  int64_t initialization_time_ms_ = 0;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_RATE_TRACKER_H_
