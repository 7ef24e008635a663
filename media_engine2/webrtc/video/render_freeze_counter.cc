#include "media_engine2/webrtc/video/render_freeze_counter.h"

namespace webrtc {

constexpr int64_t RenderFreezeCounter::kThresholdsMs[4];

void RenderFreezeCounter::CountGap(int64_t now_ms) {
  const int64_t gap = now_ms - reference_ms_;
  for (int i = 0; i < 4; ++i) {
    if (gap >= kThresholdsMs[i]) {
      sums_[i].time_ms += gap;
      ++sums_[i].count;
    }
  }
  reference_ms_ = now_ms;
}

void RenderFreezeCounter::AddRenderedFrame(int64_t now_ms) { CountGap(now_ms); }

void RenderFreezeCounter::CollectInto(int64_t now_ms, VideoReceiveStream::Stats* totals) {
  if (totals == nullptr || now_ms - window_start_ms_ < kCollectIntervalMs) return;
  CountGap(now_ms);
  int64_t* const times[4] = {&totals->sum_freeze_200_time_ms, &totals->sum_freeze_300_time_ms,
                             &totals->sum_freeze_500_time_ms, &totals->sum_freeze_600_time_ms};
  int64_t* const counts[4] = {&totals->sum_freeze_200_count, &totals->sum_freeze_300_count,
                              &totals->sum_freeze_500_count, &totals->sum_freeze_600_count};
  for (int i = 0; i < 4; ++i) {
    *times[i] += sums_[i].time_ms;
    *counts[i] += sums_[i].count;
    sums_[i] = WindowSum();
  }
  window_start_ms_ = now_ms;
}

}  // namespace webrtc
