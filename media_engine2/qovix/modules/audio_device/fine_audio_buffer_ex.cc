#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"

#include <algorithm>

#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {

// Rounds half away from zero and saturates to 16 bits.
int16_t SaturatingRound(float v) {
  if (v > 0) return v >= 32766.5f ? 32767 : static_cast<int16_t>(v + 0.5f);
  return v <= -32767.5f ? -32768 : static_cast<int16_t>(v - 0.5f);
}

size_t FramesPer10Ms(int rate) { return rate > 0 ? static_cast<size_t>(rate * 10 / 1000) : 0; }

size_t Positive(int value) { return value > 0 ? static_cast<size_t>(value) : 0; }

}  // namespace

FineAudioBufferEx::FineAudioBufferEx() { RTC_LOG(LS_INFO) << "FineAudioBufferEx::ctor"; }

FineAudioBufferEx::~FineAudioBufferEx() { RTC_LOG(LS_INFO) << "FineAudioBufferEx::~dtor"; }

void FineAudioBufferEx::SetPlayoutFineAudioBuffer(FineAudioBuffer* fine_buffer, int sample_rate,
                                                  int channels) {
  RTC_LOG(LS_INFO) << "SetPlayoutFineAudioBuffer SamplesRate(" << sample_rate << ")"
                   << ", Channels(" << channels << ")";
  // Under the lock: the recording thread reads the playout format.
  rtc::ScopedMutexLock lock(&lock_);
  if (sample_rate != formats_.playout_rate || channels != formats_.playout_channels) {
    // The ear-monitor audio is in the old playout format: played in the new
    // one it would sound wrong, and its age would be counted in the wrong
    // units (ahead of the clock, a negative latency).
    monitored_.Clear();
    oldest_capture_time_ms_ = 0;
  }
  playout_fine_buffer_ = fine_buffer;
  formats_.playout_rate = sample_rate;
  formats_.playout_channels = channels;
  formats_.playout_frames_10ms = FramesPer10Ms(sample_rate);
}

void FineAudioBufferEx::SetRecordFineAudioBuffer(FineAudioBuffer* fine_buffer, int sample_rate,
                                                 int channels) {
  RTC_LOG(LS_INFO) << "SetRecordFineAudioBuffer SamplesRate(" << sample_rate << ")"
                   << ", Channels(" << channels << ")";
  rtc::ScopedMutexLock lock(&lock_);
  monitored_.Clear();
  oldest_capture_time_ms_ = 0;
  record_fine_buffer_ = fine_buffer;
  formats_.record_rate = sample_rate;
  formats_.record_channels = channels;
  formats_.record_frames_10ms = FramesPer10Ms(sample_rate);
  size_t per_10ms = formats_.playout_frames_10ms != 0
                        ? formats_.playout_frames_10ms * Positive(formats_.playout_channels)
                        : Positive(channels) * formats_.record_frames_10ms;
  max_buffered_samples_ = per_10ms * Positive(max_buffered_frames_);
}

void FineAudioBufferEx::ClearPlayoutFineAudioBuffer() {
  rtc::ScopedMutexLock lock(&lock_);
  playout_fine_buffer_ = nullptr;
}

void FineAudioBufferEx::ClearRecordFineAudioBuffer() {
  rtc::ScopedMutexLock lock(&lock_);
  record_fine_buffer_ = nullptr;
}

void FineAudioBufferEx::SetMaxBufferedRecordedFrames(int frames) {
  RTC_LOG(LS_INFO) << "Set max buffered recorded frames " << frames;
  rtc::ScopedMutexLock lock(&lock_);
  max_buffered_frames_ = frames;
}

void FineAudioBufferEx::DeliverRecordedData(const int16_t* source, size_t n, int record_delay_ms) {
  // The recording driver sets and clears this pointer under its own lock,
  // which it also holds around this call.
  if (record_fine_buffer_ != nullptr) {
    record_fine_buffer_->DeliverRecordedData(n > 0 ? source : nullptr, n, record_delay_ms);
  }
  staging_.Append(source, n);
  Formats formats;
  {
    rtc::ScopedMutexLock lock(&lock_);
    last_record_block_size_ = static_cast<int>(n);
    formats = formats_;
    if (playout_fine_buffer_ == nullptr || formats.playout_rate == 0 ||
        formats.playout_channels == 0) {
      RTC_LOG(LS_WARNING) << "DeliverRecordedData"
                          << "playout not ready, ignore";
      // Keep no more than the monitor could ever play.
      size_t limit = Positive(formats.record_channels) * formats.record_frames_10ms *
                     Positive(max_buffered_frames_);
      if (staging_.size() > limit) {
        dropped_samples_ += staging_.size() - limit;
        staging_.RemoveFront(staging_.size() - limit);
      }
      return;
    }
  }
  ConvertStaged(formats);

  rtc::ScopedMutexLock lock(&lock_);
  TrimLocked(max_buffered_samples_);
  if (formats.playout_frames_10ms == 0) return;
  int64_t now = rtc::ClockNowMillis();
  record_burst_count_ = now - last_record_time_ms_ > 10 ? 1 : record_burst_count_ + 1;
  last_record_time_ms_ = now;
  int64_t monitored_ms = static_cast<int64_t>(monitored_.size()) * 10 /
                         static_cast<int64_t>(formats.playout_frames_10ms) /
                         formats.playout_channels;
  oldest_capture_time_ms_ = now - monitored_ms - StagedMsLocked(formats);
}

int64_t FineAudioBufferEx::StagedMsLocked(const Formats& formats) const {
  if (staging_.empty() || formats.record_frames_10ms == 0 || formats.record_channels <= 0) {
    return 0;
  }
  return static_cast<int64_t>(staging_.size()) * 10 /
         static_cast<int64_t>(formats.record_frames_10ms) / formats.record_channels;
}

void FineAudioBufferEx::ConvertStaged(const Formats& formats) {
  if (formats.record_channels <= 0 || formats.record_frames_10ms == 0) {
    // Audio of no usable format can never be converted: keep nothing.
    staging_.Clear();
    return;
  }
  if (formats.playout_frames_10ms == formats.record_frames_10ms) {
    rtc::ScopedMutexLock lock(&lock_);
    AppendMonitored(staging_.data(), staging_.size(), formats.record_channels,
                    formats.playout_channels);
    staging_.Clear();
    return;
  }
  if (formats.playout_rate != blocks_for_.playout_rate ||
      formats.record_rate != blocks_for_.record_rate ||
      formats.playout_channels != blocks_for_.playout_channels ||
      formats.record_channels != blocks_for_.record_channels) {
    blocks_for_ = formats;
    record_samples_10ms_ = formats.record_frames_10ms * Positive(formats.record_channels);
    resampled_samples_10ms_ = formats.playout_frames_10ms * Positive(formats.record_channels);
    converted_samples_10ms_ = formats.playout_frames_10ms * Positive(formats.playout_channels);
    resampled_block_.assign(resampled_samples_10ms_, 0);
    if (formats.playout_channels != formats.record_channels) {
      converted_block_.assign(converted_samples_10ms_, 0);
    }
  }
  size_t consumed = 0;
  while (staging_.size() - consumed >= record_samples_10ms_) {
    const int16_t* block = staging_.data() + consumed;
    consumed += record_samples_10ms_;
    int written = -1;
    if (resampler_.InitializeIfNeeded(formats.record_rate, formats.playout_rate,
                                      Positive(formats.record_channels)) != 0) {
      RTC_LOG(LS_ERROR) << "InitializeIfNeeded(" << formats.record_rate << ", "
                        << formats.playout_rate << ", " << formats.record_channels << ") failed.";
    } else {
      written = resampler_.Resample(block, record_samples_10ms_, resampled_block_.data(),
                                    resampled_block_.size());
    }
    if (written != static_cast<int>(resampled_samples_10ms_)) {
      // Never mix a block that was not converted.
      ++resample_failures_;
      continue;
    }
    rtc::ScopedMutexLock lock(&lock_);
    AppendMonitored(resampled_block_.data(), resampled_samples_10ms_, formats.record_channels,
                    formats.playout_channels);
  }
  staging_.RemoveFront(consumed);
}

void FineAudioBufferEx::AppendMonitored(const int16_t* samples, size_t n, int from_channels,
                                        int to_channels) {
  if (from_channels == to_channels) {
    monitored_.Append(samples, n);
  } else if (from_channels == 1 && to_channels == 2) {
    if (channel_scratch_.size() < 2 * n) channel_scratch_.resize(2 * n);
    AudioFrameOperations::MonoToStereo(samples, n, channel_scratch_.data());
    monitored_.Append(channel_scratch_.data(), 2 * n);
  } else if (from_channels == 2 && to_channels == 1) {
    if (channel_scratch_.size() < n / 2) channel_scratch_.resize(n / 2);
    AudioFrameOperations::StereoToMono(samples, n / 2, channel_scratch_.data());
    monitored_.Append(channel_scratch_.data(), n / 2);
  }
}

void FineAudioBufferEx::TrimLocked(size_t limit) {
  if (monitored_.size() <= limit) return;
  size_t excess = monitored_.size() - limit;
  dropped_samples_ += excess;
  monitored_.RemoveFront(excess);
}

void FineAudioBufferEx::GetPlayoutData(int16_t* destination, size_t n, int playout_delay_ms) {
  // The playout driver sets and clears this pointer under its own lock, which
  // it also holds around this call.
  if (playout_fine_buffer_ != nullptr) {
    playout_fine_buffer_->GetPlayoutData(n > 0 ? destination : nullptr, n, playout_delay_ms);
  }
  rtc::ScopedMutexLock lock(&lock_);
  last_playout_request_size_ = static_cast<int>(n);
  if (record_fine_buffer_ == nullptr || formats_.record_rate == 0 ||
      formats_.record_channels == 0) {
    RTC_LOG(LS_WARNING) << "GetPlayoutData"
                        << "record not ready, ignore";
    return;
  }
  size_t m = std::min(n, monitored_.size());
  if (m == 0) return;
  int16_t* ear = monitored_.data();
  const float volume = volume_;
  if (volume != 1.0f) {
    for (size_t i = 0; i < m; ++i) ear[i] = SaturatingRound(static_cast<float>(ear[i]) * volume);
  }
  // The float sum of two 16-bit samples is exact, so its rounding is the
  // integer sum clamped.
  for (size_t i = 0; i < m; ++i) {
    const int32_t sum = static_cast<int32_t>(destination[i]) + ear[i];
    destination[i] = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
  }
  monitored_.RemoveFront(m);
  if (oldest_capture_time_ms_ < 1) return;
  int64_t now = rtc::ClockNowMillis();
  playout_burst_count_ = now - last_playout_time_ms_ > 10 ? 1 : playout_burst_count_ + 1;
  last_playout_time_ms_ = now;
  monitor_latency_ms_ = now - oldest_capture_time_ms_;
  if (monitored_.empty()) {
    oldest_capture_time_ms_ = 0;
  } else if (formats_.playout_frames_10ms != 0 && formats_.playout_channels > 0) {
    oldest_capture_time_ms_ += static_cast<int64_t>(m) * 10 /
                               static_cast<int64_t>(formats_.playout_frames_10ms) /
                               formats_.playout_channels;
  }
}

FineAudioBufferStats FineAudioBufferEx::Statistics() {
  rtc::ScopedMutexLock lock(&lock_);
  FineAudioBufferStats stats;
  stats.playout_sample_rate = formats_.playout_rate;
  stats.record_sample_rate = formats_.record_rate;
  stats.playout_channels = formats_.playout_channels;
  stats.record_channels = formats_.record_channels;
  stats.last_record_block_size = last_record_block_size_;
  stats.last_playout_request_size = last_playout_request_size_;
  stats.record_burst_count = record_burst_count_;
  stats.playout_burst_count = playout_burst_count_;
  stats.dropped_samples = dropped_samples_;
  stats.monitor_latency_ms = monitor_latency_ms_;
  return stats;
}

}  // namespace webrtc
