#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_CLOCK_RATE_TRACKER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_CLOCK_RATE_TRACKER_H_

// A RateTracker that reads the stream's clock, so that every figure of a
// statistics proxy comes from one time source (a simulated one in tests).

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/rate_tracker.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class ClockRateTracker : public rtc::RateTracker {
 public:
  ClockRateTracker(const Clock* clock, int64_t bucket_ms, size_t bucket_count)
      : rtc::RateTracker(bucket_ms, bucket_count), clock_(clock) {}

 protected:
  int64_t Time() const override { return clock_->TimeInMilliseconds(); }

 private:
  const Clock* const clock_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_CLOCK_RATE_TRACKER_H_
