#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_WINDOWED_MAX_COUNTER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_WINDOWED_MAX_COUNTER_H_

// The largest sample of the last `window_ms`: a queue of (time, sample)
// whose samples strictly decrease from front to back, so that the front is
// the maximum and each sample is added and removed once. T needs
// `operator<=` ("not greater than"): int, or TimingFrameInfo, where greater
// means a longer known end-to-end delay. No lock: its owner serialises
// access.

#include <cstdint>
#include <deque>
#include <utility>

#include "absl/types/optional.h"

namespace webrtc {

template <typename T>
class WindowedMaxCounter {
 public:
  explicit WindowedMaxCounter(int64_t window_ms) : window_ms_(window_ms) {}

  void Add(const T& sample, int64_t now_ms) {
    Roll(now_ms);
    while (!samples_.empty() && samples_.back().second <= sample) samples_.pop_back();
    // A smaller sample of a moment already held adds nothing.
    if (samples_.empty() || samples_.back().first < now_ms) samples_.emplace_back(now_ms, sample);
  }

  absl::optional<T> Max(int64_t now_ms) {
    Roll(now_ms);
    if (samples_.empty()) return absl::nullopt;
    return samples_.front().second;
  }

  void Reset() { samples_.clear(); }
  size_t size() const { return samples_.size(); }

 private:
  void Roll(int64_t now_ms) {
    // An entry exactly one window old stays.
    while (!samples_.empty() && samples_.front().first < now_ms - window_ms_) samples_.pop_front();
  }

  const int64_t window_ms_;
  std::deque<std::pair<int64_t, T>> samples_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_WINDOWED_MAX_COUNTER_H_
