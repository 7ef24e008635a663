#include "media_engine2/webrtc/rtc_base/windowed_rate.h"

#include <limits>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

namespace {
int64_t CheckedWindow(int64_t max_window_size_ms) {
  RTC_CHECK_GT(max_window_size_ms, 0);
  return max_window_size_ms;
}
}  // namespace

WindowedRate::WindowedRate(int64_t max_window_size_ms, float scale)
    : buckets_(new Bucket[CheckedWindow(max_window_size_ms)]),
      oldest_time_(-max_window_size_ms),
      scale_(scale),
      max_window_size_ms_(max_window_size_ms),
      current_window_size_ms_(max_window_size_ms) {}

WindowedRate::~WindowedRate() = default;

void WindowedRate::Reset() {
  accumulated_count_ = 0;
  num_samples_ = 0;
  oldest_time_ = -max_window_size_ms_;
  oldest_index_ = 0;
  current_window_size_ms_ = max_window_size_ms_;
  for (int64_t i = 0; i < max_window_size_ms_; ++i) buckets_[i] = Bucket();
}

void WindowedRate::EraseOld(int64_t now_ms) {
  if (!IsInitialized()) return;
  const int64_t new_oldest_time = now_ms - current_window_size_ms_ + 1;
  if (new_oldest_time <= oldest_time_) return;
  while (num_samples_ > 0 && oldest_time_ < new_oldest_time) {
    Bucket& oldest = buckets_[oldest_index_];
    accumulated_count_ -= oldest.sum;
    num_samples_ -= oldest.samples;
    oldest = Bucket();
    if (++oldest_index_ >= max_window_size_ms_) oldest_index_ = 0;
    ++oldest_time_;
  }
  oldest_time_ = new_oldest_time;
}

void WindowedRate::Update(uint32_t count, int64_t now_ms) {
  if (now_ms < oldest_time_) return;
  EraseOld(now_ms);
  if (!IsInitialized()) oldest_time_ = now_ms;
  const int64_t index = (oldest_index_ + (now_ms - oldest_time_)) % max_window_size_ms_;
  buckets_[index].sum += count;
  ++buckets_[index].samples;
  accumulated_count_ += count;
  ++num_samples_;
}

absl::optional<uint32_t> WindowedRate::Rate(int64_t now_ms) {
  EraseOld(now_ms);
  const int64_t active_window_size = now_ms - oldest_time_ + 1;
  if (num_samples_ == 0 || active_window_size <= 1 ||
      (num_samples_ <= 1 && active_window_size < current_window_size_ms_)) {
    return absl::nullopt;
  }
  const float scale = scale_ / static_cast<float>(active_window_size);
  const float rate = static_cast<float>(accumulated_count_) * scale + 0.5f;
  // Counts from the network can claim any rate: one past the type's range
  // reads as its largest value rather than as an undefined conversion.
  if (!(rate < 4294967296.0f)) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(rate);
}

bool WindowedRate::SetWindowSize(int64_t window_size_ms, int64_t now_ms) {
  if (window_size_ms <= 0 || window_size_ms > max_window_size_ms_) return false;
  current_window_size_ms_ = window_size_ms;
  EraseOld(now_ms);
  return true;
}

}  // namespace webrtc
