#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODEC_TIMER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODEC_TIMER_H_

#include <cstdint>
#include <deque>

#include "media_engine2/webrtc/rtc_base/numerics/percentile_filter.h"

namespace webrtc {

// The 95th percentile of the decode times of the last 10 seconds, used to
// start decoding ahead of the render time. The first five samples (decoder
// warm-up) are ignored. No lock of its own: the owner's lock covers it.
class VCMCodecTimer {
 public:
  VCMCodecTimer();
  ~VCMCodecTimer();

  void AddTiming(int64_t decode_time_ms, int64_t now_ms);
  // 0 while the window holds no sample.
  int64_t RequiredDecodeTimeMs() const;

 private:
  struct Sample {
    int64_t decode_time_ms;
    int64_t sample_time_ms;
  };

  int ignored_sample_count_ = 0;
  std::deque<Sample> history_;
  PercentileFilter<int64_t> filter_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODEC_TIMER_H_
