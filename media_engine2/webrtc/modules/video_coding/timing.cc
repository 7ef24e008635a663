#include "media_engine2/webrtc/modules/video_coding/timing.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/video_coding/codec_timer.h"
#include "media_engine2/webrtc/modules/video_coding/timestamp_extrapolator.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

VCMTiming::VCMTiming(Clock* clock, VCMTiming* master_timing)
    : clock_(clock),
      master_(master_timing == nullptr),
      ts_extrapolator_(master_ ? new RtpTimestampExtrapolator(clock->TimeInMilliseconds())
                               : master_timing->ts_extrapolator_),
      codec_timer_(std::make_unique<VCMCodecTimer>()) {}

VCMTiming::~VCMTiming() {
  if (master_) delete ts_extrapolator_;
}

void VCMTiming::Reset() {
  rtc::ScopedMutexLock lock(&mutex_);
  ts_extrapolator_->Reset(clock_->TimeInMilliseconds());
  codec_timer_ = std::make_unique<VCMCodecTimer>();
  render_delay_ms_ = kDefaultRenderDelayMs;
  min_playout_delay_ms_ = 0;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
}

void VCMTiming::set_render_delay(int render_delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  render_delay_ms_ = render_delay_ms;
}

void VCMTiming::set_min_playout_delay(int min_playout_delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  min_playout_delay_ms_ = min_playout_delay_ms;
}

void VCMTiming::set_max_playout_delay(int max_playout_delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  max_playout_delay_ms_ = max_playout_delay_ms;
}

int VCMTiming::min_playout_delay() {
  rtc::ScopedMutexLock lock(&mutex_);
  return min_playout_delay_ms_;
}

int VCMTiming::max_playout_delay() {
  rtc::ScopedMutexLock lock(&mutex_);
  return max_playout_delay_ms_;
}

void VCMTiming::SetJitterDelay(int jitter_delay_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (jitter_delay_ms != jitter_delay_ms_) {
    jitter_delay_ms_ = jitter_delay_ms;
    // The first value also starts the current delay, which otherwise only
    // moves by UpdateCurrentDelay.
    if (current_delay_ms_ == 0) current_delay_ms_ = jitter_delay_ms_;
  }
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  const int64_t target_delay_ms = TargetDelayInternal();
  const int64_t delayed_ms =
      actual_decode_time_ms - (render_time_ms - RequiredDecodeTimeMs() - render_delay_ms_);
  if (delayed_ms < 0) return;
  if (current_delay_ms_ + delayed_ms <= target_delay_ms) {
    current_delay_ms_ += static_cast<int>(delayed_ms);
  } else {
    current_delay_ms_ = static_cast<int>(target_delay_ms);
  }
}

void VCMTiming::StopDecodeTimer(uint32_t /*time_stamp*/, int32_t decode_time_ms, int64_t now_ms,
                                int64_t /*render_time_ms*/) {
  rtc::ScopedMutexLock lock(&mutex_);
  codec_timer_->AddTiming(decode_time_ms, now_ms);
  last_decode_ms_ = decode_time_ms;
  ++num_decoded_frames_;
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  ts_extrapolator_->Update(now_ms, time_stamp);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  rtc::ScopedMutexLock lock(&mutex_);
  if (min_playout_delay_ms_ == 0 && max_playout_delay_ms_ == 0) return 0;
  int64_t estimated_ms = ts_extrapolator_->EstimateLocalTimeMs(frame_timestamp);
  if (estimated_ms == -1) estimated_ms = now_ms;
  // The maximum wins over the minimum.
  const int delay_ms =
      std::min(std::max(current_delay_ms_, min_playout_delay_ms_), max_playout_delay_ms_);
  return estimated_ms + delay_ms;
}

int64_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  rtc::ScopedMutexLock lock(&mutex_);
  return render_time_ms - now_ms - RequiredDecodeTimeMs() - render_delay_ms_;
}

int VCMTiming::TargetVideoDelay() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return TargetDelayInternal();
}

int VCMTiming::RequiredDecodeTimeMs() const {
  return static_cast<int>(codec_timer_->RequiredDecodeTimeMs());
}

int VCMTiming::TargetDelayInternal() const {
  return std::max(min_playout_delay_ms_,
                  jitter_delay_ms_ + RequiredDecodeTimeMs() + render_delay_ms_);
}

bool VCMTiming::GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms,
                           int* target_delay_ms, int* jitter_buffer_ms, int* min_playout_delay_ms,
                           int* max_playout_delay_ms, int* render_delay_ms) const {
  rtc::ScopedMutexLock lock(&mutex_);
  *decode_ms = last_decode_ms_;
  *max_decode_ms = RequiredDecodeTimeMs();
  *current_delay_ms = current_delay_ms_;
  *target_delay_ms = TargetDelayInternal();
  *jitter_buffer_ms = jitter_delay_ms_;
  *min_playout_delay_ms = min_playout_delay_ms_;
  *max_playout_delay_ms = max_playout_delay_ms_;
  *render_delay_ms = render_delay_ms_;
  return num_decoded_frames_ > 0;
}

void VCMTiming::SetTimingFrameInfo(const TimingFrameInfo& info) {
  rtc::ScopedMutexLock lock(&mutex_);
  timing_frame_info_ = info;
}

absl::optional<TimingFrameInfo> VCMTiming::GetTimingFrameInfo() {
  rtc::ScopedMutexLock lock(&mutex_);
  return timing_frame_info_;
}

}  // namespace webrtc
