#include "media_engine2/webrtc/video/stream_synchronization.h"

#include <algorithm>
#include <cstdlib>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {
namespace {

// Chrome-style trace type code of an integer argument.
constexpr unsigned char kTraceValueTypeInt = 3;

void TraceCounter(const char* name, int value) {
  const unsigned char* enabled = rtc::TraceCategoryEnabled("webrtc");
  if (enabled == nullptr || *enabled == 0) return;
  const char* arg_names[1] = {"value"};
  const unsigned char arg_types[1] = {kTraceValueTypeInt};
  const unsigned long long arg_values[1] = {static_cast<unsigned long long>(value)};
  rtc::TraceAddEvent('C', enabled, name, 0, 1, arg_names, arg_types, arg_values, 0);
}

// A clock that can map RTP time to NTP time: valid, and a rate above 0 so
// that no estimate divides by it.
bool HasClockMapping(const RtpToNtpEstimator& estimator) {
  return estimator.params().valid && estimator.params().frequency_khz > 0.0;
}

}  // namespace

StreamSynchronization::StreamSynchronization(int video_stream_id, int audio_stream_id)
    : video_stream_id_(video_stream_id), audio_stream_id_(audio_stream_id) {}

bool StreamSynchronization::ComputeRelativeDelay(const Measurements& audio_measurement,
                                                 const Measurements& video_measurement,
                                                 int* relative_delay_ms) {
  if (!HasClockMapping(audio_measurement.rtp_to_ntp) ||
      !HasClockMapping(video_measurement.rtp_to_ntp)) {
    return false;
  }
  // Estimate unwraps, which changes the estimator; work on copies so that
  // the measurements stay as they were read.
  RtpToNtpEstimator audio_estimator = audio_measurement.rtp_to_ntp;
  RtpToNtpEstimator video_estimator = video_measurement.rtp_to_ntp;
  int64_t audio_last_capture_time_ms = 0;
  if (!audio_estimator.Estimate(audio_measurement.latest_timestamp, &audio_last_capture_time_ms)) {
    return false;
  }
  int64_t video_last_capture_time_ms = 0;
  if (!video_estimator.Estimate(video_measurement.latest_timestamp, &video_last_capture_time_ms)) {
    return false;
  }
  if (video_last_capture_time_ms < 0) return false;
  *relative_delay_ms = static_cast<int>(video_measurement.latest_receive_time_ms -
                                        audio_measurement.latest_receive_time_ms -
                                        (video_last_capture_time_ms - audio_last_capture_time_ms));
  return *relative_delay_ms <= kMaxDeltaDelayMs && *relative_delay_ms >= -kMaxDeltaDelayMs;
}

bool StreamSynchronization::ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                                          int* total_audio_delay_target_ms,
                                          int* total_video_delay_target_ms) {
  const int current_video_delay_ms = *total_video_delay_target_ms;
  RTC_LOG(LS_VERBOSE) << "Audio delay: " << current_audio_delay_ms
                      << " current diff: " << relative_delay_ms << " for stream "
                      << audio_stream_id_;
  const int current_diff_ms = current_video_delay_ms - current_audio_delay_ms + relative_delay_ms;
  avg_diff_ms_ = ((kFilterLength - 1) * avg_diff_ms_ + current_diff_ms) / kFilterLength;
  if (std::abs(avg_diff_ms_) < kMinDeltaMs) return false;

  int diff_ms = avg_diff_ms_ / 2;
  diff_ms = std::min(diff_ms, kMaxChangeMs);
  diff_ms = std::max(diff_ms, -kMaxChangeMs);
  avg_diff_ms_ = 0;

  if (diff_ms > 0) {
    // Video is behind: take back extra video delay first, else delay audio.
    if (extra_video_delay_ms_ > base_target_delay_ms_) {
      extra_video_delay_ms_ -= diff_ms;
      extra_audio_delay_ms_ = base_target_delay_ms_;
    } else {
      extra_audio_delay_ms_ += diff_ms;
      extra_video_delay_ms_ = base_target_delay_ms_;
    }
  } else {
    // Audio is behind: take back extra audio delay first, else delay video.
    if (extra_audio_delay_ms_ > base_target_delay_ms_) {
      extra_audio_delay_ms_ += diff_ms;
      extra_video_delay_ms_ = base_target_delay_ms_;
    } else {
      extra_video_delay_ms_ -= diff_ms;
      extra_audio_delay_ms_ = base_target_delay_ms_;
    }
  }
  extra_video_delay_ms_ = std::max(extra_video_delay_ms_, base_target_delay_ms_);

  int new_video_delay_ms =
      extra_video_delay_ms_ > base_target_delay_ms_ ? extra_video_delay_ms_ : last_video_delay_ms_;
  new_video_delay_ms = std::min(std::max(new_video_delay_ms, extra_video_delay_ms_), kMaxDelayMs);
  int new_audio_delay_ms =
      extra_audio_delay_ms_ > base_target_delay_ms_ ? extra_audio_delay_ms_ : last_audio_delay_ms_;
  new_audio_delay_ms = std::min(std::max(new_audio_delay_ms, extra_audio_delay_ms_), kMaxDelayMs);
  last_video_delay_ms_ = new_video_delay_ms;
  last_audio_delay_ms_ = new_audio_delay_ms;

  RTC_LOG(LS_VERBOSE) << "Sync video delay " << new_video_delay_ms << " for video stream "
                      << video_stream_id_ << " and audio delay " << extra_audio_delay_ms_
                      << " for audio stream " << audio_stream_id_;
  *total_video_delay_target_ms = new_video_delay_ms;
  *total_audio_delay_target_ms = new_audio_delay_ms;
  return true;
}

bool UpdateSyncMeasurements(const SyncInfo& info,
                            StreamSynchronization::Measurements* measurement) {
  measurement->latest_timestamp = info.latest_received_capture_timestamp;
  measurement->latest_receive_time_ms = info.latest_receive_time_ms;
  // NTP time 0 is what a stream reports before its first sender report.
  if (info.capture_time_ntp_secs == 0 && info.capture_time_ntp_frac == 0) return false;
  bool new_rtcp_sr = false;
  return measurement->rtp_to_ntp.UpdateMeasurements(info.capture_time_ntp_secs,
                                                    info.capture_time_ntp_frac,
                                                    info.capture_time_source_clock, &new_rtcp_sr);
}

StreamSyncModule::StreamSyncModule(SyncSource* video_source)
    : video_source_(video_source), last_sync_time_ns_(rtc::ClockNowNanos()) {}

StreamSyncModule::~StreamSyncModule() = default;

void StreamSyncModule::SetAudioSyncSource(SyncSource* audio_source) {
  rtc::ScopedMutexLock lock(&lock_);
  if (audio_source == audio_source_) return;
  audio_source_ = audio_source;
  sync_.reset();
  if (audio_source_ != nullptr) {
    sync_ = std::make_unique<StreamSynchronization>(video_source_->GetSyncId(),
                                                    audio_source_->GetSyncId());
  }
}

int64_t StreamSyncModule::TimeUntilNextProcess() {
  return kSyncIntervalMs - (rtc::ClockNowNanos() - last_sync_time_ns_) / 1000000;
}

void StreamSyncModule::Process() {
  rtc::ScopedTraceEvent trace("webrtc", "StreamSyncModule::Process");
  last_sync_time_ns_ = rtc::ClockNowNanos();
  rtc::ScopedMutexLock lock(&lock_);
  if (audio_source_ == nullptr) return;

  const absl::optional<SyncInfo> audio_info = audio_source_->ReadSyncInfo();
  if (!audio_info || !UpdateSyncMeasurements(*audio_info, &audio_measurement_)) return;

  const int64_t last_video_receive_ms = video_measurement_.latest_receive_time_ms;
  const absl::optional<SyncInfo> video_info = video_source_->ReadSyncInfo();
  if (!video_info || !UpdateSyncMeasurements(*video_info, &video_measurement_)) return;
  // No new video packet since the last round.
  if (last_video_receive_ms == video_measurement_.latest_receive_time_ms) return;

  int relative_delay_ms = 0;
  if (!StreamSynchronization::ComputeRelativeDelay(audio_measurement_, video_measurement_,
                                                   &relative_delay_ms)) {
    return;
  }
  TraceCounter("SyncCurrentVideoDelay", video_info->current_delay_ms);
  TraceCounter("SyncCurrentAudioDelay", audio_info->current_delay_ms);
  TraceCounter("SyncRelativeDelay", relative_delay_ms);

  int target_audio_delay_ms = 0;
  int target_video_delay_ms = video_info->current_delay_ms;
  if (!sync_->ComputeDelays(relative_delay_ms, audio_info->current_delay_ms, &target_audio_delay_ms,
                            &target_video_delay_ms)) {
    return;
  }
  audio_source_->SetPlayoutDelayFloor(target_audio_delay_ms);
  video_source_->SetPlayoutDelayFloor(target_video_delay_ms);
}

bool StreamSyncModule::GetStreamSyncOffset(uint32_t rtp_timestamp, int64_t render_time_ms,
                                           int64_t* stream_offset_ms, double* estimated_freq_khz) {
  rtc::ScopedMutexLock lock(&lock_);
  if (audio_source_ == nullptr) return false;
  if (!HasClockMapping(audio_measurement_.rtp_to_ntp) ||
      !HasClockMapping(video_measurement_.rtp_to_ntp)) {
    return false;
  }
  const uint32_t playout_timestamp = audio_source_->PlayoutRtpTimestamp();
  int64_t latest_audio_ntp_ms = 0;
  if (!audio_measurement_.rtp_to_ntp.Estimate(playout_timestamp, &latest_audio_ntp_ms)) {
    return false;
  }
  int64_t latest_video_ntp_ms = 0;
  if (!video_measurement_.rtp_to_ntp.Estimate(rtp_timestamp, &latest_video_ntp_ms)) return false;

  const int64_t time_to_render_ms = render_time_ms - rtc::ClockNowMillis();
  if (time_to_render_ms > 0) latest_video_ntp_ms += time_to_render_ms;
  *stream_offset_ms = latest_audio_ntp_ms - latest_video_ntp_ms;
  *estimated_freq_khz = video_measurement_.rtp_to_ntp.params().frequency_khz;
  return true;
}

}  // namespace webrtc
