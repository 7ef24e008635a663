#include "media_engine2/webrtc/rtc_base/timestamp_aligner.h"

#include <cstdlib>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {

namespace {
// A jump larger than this restarts the averaging.
constexpr int64_t kResetThresholdUs = 300000;
constexpr int kWindowFrames = 100;
constexpr int64_t kMinFrameIntervalUs = 1000;
}  // namespace

int64_t TimestampAligner::AlignTimestamp(int64_t camera_time_us, int64_t system_time_us) {
  const int64_t diff_us = system_time_us - camera_time_us;
  const int64_t error_us = diff_us - offset_us_;
  if (std::llabs(error_us) > kResetThresholdUs) {
    RTC_LOG(LS_INFO) << "Resetting timestamp translation after averaging " << frames_seen_
                     << " frames. Old offset: " << offset_us_ << ", new offset: " << diff_us;
    frames_seen_ = 0;
    clip_bias_us_ = 0;
  }
  if (frames_seen_ < kWindowFrames) ++frames_seen_;
  offset_us_ += error_us / frames_seen_;

  int64_t translated_us = camera_time_us + offset_us_ - clip_bias_us_;
  if (translated_us > system_time_us) {
    clip_bias_us_ += translated_us - system_time_us;
    translated_us = system_time_us;
  } else if (translated_us < prev_translated_time_us_ + kMinFrameIntervalUs) {
    translated_us = prev_translated_time_us_ + kMinFrameIntervalUs;
    if (translated_us > system_time_us) {
      RTC_LOG(LS_WARNING) << "too short translated timestamp interval: "
                          << "system time (us) = " << system_time_us
                          << ", interval (us) = " << system_time_us - prev_translated_time_us_;
      translated_us = system_time_us;
    }
  }
  prev_translated_time_us_ = translated_us;
  return translated_us;
}

}  // namespace rtc
