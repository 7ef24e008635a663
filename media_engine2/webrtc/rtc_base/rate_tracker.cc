#include "media_engine2/webrtc/rtc_base/rate_tracker.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {

namespace {
size_t CheckedBuckets(int64_t bucket_ms, size_t bucket_count) {
  RTC_CHECK(bucket_ms > 0);
  RTC_CHECK(bucket_count > 0);
  return bucket_count + 1;
}
}  // namespace

RateTracker::RateTracker(int64_t bucket_ms, size_t bucket_count)
    : bucket_ms_(bucket_ms),
      bucket_count_(bucket_count),
      sample_buckets_(new size_t[CheckedBuckets(bucket_ms, bucket_count)]()) {}

RateTracker::~RateTracker() = default;

int64_t RateTracker::Time() const { return ClockNowMillis(); }

void RateTracker::EnsureInitialized() {
  if (bucket_start_time_ms_ != -1) return;
  initialization_time_ms_ = Time();
  bucket_start_time_ms_ = initialization_time_ms_;
  current_bucket_ = 0;
  sample_buckets_[current_bucket_] = 0;
}

void RateTracker::AddSamples(size_t sample_count) {
  EnsureInitialized();
  const int64_t now = Time();
  // Clear the buckets that have passed, at most one full turn.
  for (size_t i = 0; i <= bucket_count_ && now >= bucket_start_time_ms_ + bucket_ms_; ++i) {
    bucket_start_time_ms_ += bucket_ms_;
    current_bucket_ = NextBucketIndex(current_bucket_);
    sample_buckets_[current_bucket_] = 0;
  }
  // After a long pause, jump to the bucket that holds `now`.
  bucket_start_time_ms_ += (now - bucket_start_time_ms_) / bucket_ms_ * bucket_ms_;
  sample_buckets_[current_bucket_] += sample_count;
  total_sample_count_ += sample_count;
}

double RateTracker::RateOverInterval(int64_t interval_ms) const {
  if (bucket_start_time_ms_ == -1) return 0.0;
  const int64_t now = Time();
  int64_t available_interval_ms =
      std::min<int64_t>(interval_ms, bucket_ms_ * static_cast<int64_t>(bucket_count_));
  int64_t buckets_to_skip;
  int64_t ms_to_skip;
  if (now > initialization_time_ms_ + available_interval_ms) {
    const int64_t skip = now - bucket_start_time_ms_ +
                         static_cast<int64_t>(bucket_count_) * bucket_ms_ - available_interval_ms;
    buckets_to_skip = skip / bucket_ms_;
    ms_to_skip = skip % bucket_ms_;
  } else {
    buckets_to_skip = static_cast<int64_t>(bucket_count_ - current_bucket_);
    ms_to_skip = 0;
    available_interval_ms = now - initialization_time_ms_;
    if (available_interval_ms < bucket_ms_) return 0.0;
  }
  if (buckets_to_skip > static_cast<int64_t>(bucket_count_) || available_interval_ms == 0) {
    return 0.0;
  }
  size_t start_bucket =
      (current_bucket_ + static_cast<size_t>(buckets_to_skip) + 1) % (bucket_count_ + 1);
  // Only the part of the first bucket inside the interval counts.
  int64_t total_samples =
      (static_cast<int64_t>(sample_buckets_[start_bucket]) * (bucket_ms_ - ms_to_skip) +
       bucket_ms_ / 2) /
      bucket_ms_;
  for (size_t i = NextBucketIndex(start_bucket); i != NextBucketIndex(current_bucket_);
       i = NextBucketIndex(i)) {
    total_samples += static_cast<int64_t>(sample_buckets_[i]);
  }
  return static_cast<double>(total_samples * 1000) / static_cast<double>(available_interval_ms);
}

double RateTracker::TotalRate() const {
  if (bucket_start_time_ms_ == -1) return 0.0;
  const int64_t now = Time();
  if (now <= initialization_time_ms_) return 0.0;
  return static_cast<double>(total_sample_count_ * 1000) /
         static_cast<double>(now - initialization_time_ms_);
}

}  // namespace rtc
