#include "media_engine2/webrtc/rtc_base/sample_counter.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace rtc {

void SampleCounter::Reset() { *this = SampleCounter(); }

void SampleCounter::AddSample(int sample) {
  sum_ += sample;
  sum_squared_ += static_cast<int64_t>(sample) * sample;
  ++num_samples_;
  if (!max_ || sample > *max_) max_ = sample;
}

void SampleCounter::AddCounter(const SampleCounter& other) {
  sum_ += other.sum_;
  sum_squared_ += other.sum_squared_;
  num_samples_ += other.num_samples_;
  if (other.max_ && (!max_ || *max_ < *other.max_)) max_ = other.max_;
}

absl::optional<int> SampleCounter::Average(int64_t min_required_samples) const {
  RTC_DCHECK_GT(min_required_samples, 0);
  if (num_samples_ < min_required_samples) return absl::nullopt;
  return static_cast<int>(sum_ / num_samples_);
}

}  // namespace rtc
