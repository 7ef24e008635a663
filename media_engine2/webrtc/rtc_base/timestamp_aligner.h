#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIMESTAMP_ALIGNER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIMESTAMP_ALIGNER_H_

#include <cstdint>
#include <limits>

namespace rtc {

// Translates capture timestamps of a camera clock into the system's clock.
// Outputs never exceed the system time and, as long as the system times are
// at least 1 ms apart, increase by at least 1 ms.
class TimestampAligner {
 public:
  TimestampAligner() = default;
  TimestampAligner(const TimestampAligner&) = delete;
  TimestampAligner& operator=(const TimestampAligner&) = delete;

  // Both times in microseconds; answers the aligned time in microseconds.
  int64_t AlignTimestamp(int64_t camera_time_us, int64_t system_time_us);

 private:
  int frames_seen_ = 0;
  int64_t offset_us_ = 0;
  int64_t clip_bias_us_ = 0;
  int64_t prev_translated_time_us_ = std::numeric_limits<int64_t>::min();
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_TIMESTAMP_ALIGNER_H_
