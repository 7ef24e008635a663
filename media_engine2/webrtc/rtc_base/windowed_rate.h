#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_WINDOWED_RATE_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_WINDOWED_RATE_H_

#include <cstdint>
#include <memory>

#include "absl/types/optional.h"

namespace webrtc {

// Rate of counts over the most recent window of milliseconds, with one bucket
// per millisecond. `scale` turns counts per millisecond into the wanted unit
// (8000: bytes per ms to bits per second; 1000: events per second).
class WindowedRate {
 public:
  WindowedRate(int64_t max_window_size_ms, float scale);
  ~WindowedRate();

  void Reset();
  // Adds `count` at `now_ms`; times before the window's start are ignored.
  void Update(uint32_t count, int64_t now_ms);
  // Nothing without samples, with an active window of at most 1 ms, or with a
  // single sample before the whole window has passed.
  absl::optional<uint32_t> Rate(int64_t now_ms);
  // False for a window <= 0 or above the maximum.
  bool SetWindowSize(int64_t window_size_ms, int64_t now_ms);

 private:
  struct Bucket {
    uint32_t sum = 0;
    uint32_t samples = 0;
  };

  void EraseOld(int64_t now_ms);
  bool IsInitialized() const { return oldest_time_ != -max_window_size_ms_; }

  std::unique_ptr<Bucket[]> buckets_;
  uint32_t accumulated_count_ = 0;
  uint32_t num_samples_ = 0;
  int64_t oldest_time_;
  uint32_t oldest_index_ = 0;
  const float scale_;
  const int64_t max_window_size_ms_;
  int64_t current_window_size_ms_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_WINDOWED_RATE_H_
