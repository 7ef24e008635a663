#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"

#include <atomic>
#include <cstring>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

namespace {
// The level is measured on every 50th recorded block (every 500 ms).
constexpr int16_t kLevelMeasureInterval = 50;
constexpr uint32_t kMinRecordingTimeForZerosReportMs = 10000;
}  // namespace

AudioDeviceBuffer::AudioDeviceBuffer() {
  RTC_LOG(LS_INFO) << "AudioDeviceBuffer::ctor";
  SplInitOnce();
}

AudioDeviceBuffer::~AudioDeviceBuffer() { RTC_LOG(LS_INFO) << "AudioDeviceBuffer::~dtor"; }

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audio_callback) {
  RTC_LOG(LS_INFO) << "RegisterAudioCallback";
  rtc::ScopedMutexLock recording(&recording_lock_);
  rtc::ScopedMutexLock playout(&playout_lock_);
  if (playing_ || recording_) {
    RTC_LOG(LS_ERROR) << "Failed to set audio transport since media was active";
    return -1;
  }
  audio_transport_ = audio_callback;
  return 0;
}

void AudioDeviceBuffer::StartPlayout() {
  rtc::ScopedMutexLock lock(&playout_lock_);
  if (playing_) return;
  RTC_LOG(LS_INFO) << "StartPlayout";
  playout_start_time_ = rtc::ClockNowMillis();
  playing_ = true;
}

void AudioDeviceBuffer::StopPlayout() {
  rtc::ScopedMutexLock lock(&playout_lock_);
  if (!playing_) return;
  RTC_LOG(LS_INFO) << "StopPlayout";
  playing_ = false;
  RTC_LOG(LS_INFO) << "total playout time: " << rtc::ClockNowMillis() - playout_start_time_;
}

void AudioDeviceBuffer::StartRecording() {
  rtc::ScopedMutexLock lock(&recording_lock_);
  if (recording_) return;
  RTC_LOG(LS_INFO) << "StartRecording";
  recording_start_time_ = rtc::ClockNowMillis();
  recording_ = true;
  only_zeros_ = true;
}

void AudioDeviceBuffer::StopRecording() {
  rtc::ScopedMutexLock lock(&recording_lock_);
  if (!recording_) return;
  RTC_LOG(LS_INFO) << "StopRecording";
  recording_ = false;
  uint32_t elapsed =
      static_cast<uint32_t>(rtc::ClockNowMillis()) - static_cast<uint32_t>(recording_start_time_);
  if (elapsed > kMinRecordingTimeForZerosReportMs) {
    static std::atomic<metrics::RtcHistogram*> slot{nullptr};
    metrics::HistogramAddEnumeration(&slot, "WebRTC.Audio.RecordedOnlyZeros", 2,
                                     only_zeros_.load() ? 1 : 0);
    RTC_LOG(LS_INFO) << "HISTOGRAM(WebRTC.Audio.RecordedOnlyZeros): "
                     << (only_zeros_.load() ? 1 : 0);
  }
  RTC_LOG(LS_INFO) << "total recording time: " << elapsed;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(int fs_hz) {
  rtc::ScopedMutexLock lock(&recording_lock_);
  RTC_LOG(LS_INFO) << "SetRecordingSampleRate(" << fs_hz << ")";
  recording_sample_rate_ = fs_hz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(int fs_hz) {
  rtc::ScopedMutexLock lock(&playout_lock_);
  RTC_LOG(LS_INFO) << "SetPlayoutSampleRate(" << fs_hz << ")";
  playout_sample_rate_ = fs_hz;
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingChannels(int channels) {
  rtc::ScopedMutexLock lock(&recording_lock_);
  RTC_LOG(LS_INFO) << "SetRecordingChannels(" << channels << ")";
  recording_channels_ = channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(int channels) {
  rtc::ScopedMutexLock lock(&playout_lock_);
  RTC_LOG(LS_INFO) << "SetPlayoutChannels(" << channels << ")";
  playout_channels_ = channels;
  return 0;
}

int AudioDeviceBuffer::RecordingSampleRate() {
  rtc::ScopedMutexLock lock(&recording_lock_);
  return recording_sample_rate_;
}

int AudioDeviceBuffer::PlayoutSampleRate() {
  rtc::ScopedMutexLock lock(&playout_lock_);
  return playout_sample_rate_;
}

int AudioDeviceBuffer::RecordingChannels() {
  rtc::ScopedMutexLock lock(&recording_lock_);
  return recording_channels_;
}

int AudioDeviceBuffer::PlayoutChannels() {
  rtc::ScopedMutexLock lock(&playout_lock_);
  return playout_channels_;
}

int32_t AudioDeviceBuffer::SetRecordedSamples(const void* samples, size_t samples_per_channel) {
  // A channel count not set yet (or negative) records nothing.
  const int recording_channels = recording_channels_;
  size_t channels = recording_channels > 0 ? static_cast<size_t>(recording_channels) : 0;
  size_t count = channels * samples_per_channel;
  size_t old_size = recording_buffer_.size();
  recording_buffer_.SetData(static_cast<const int16_t*>(samples), count);
  if (recording_buffer_.size() != old_size) {
    RTC_LOG(LS_INFO) << "Size of recording buffer: " << recording_buffer_.size();
  }
  if (++recording_level_counter_ >= kLevelMeasureInterval) {
    recording_level_counter_ = 0;
    int16_t level = recording_buffer_.empty()
                        ? 0
                        : SplPeakAbsW16(recording_buffer_.data(), recording_buffer_.size());
    if (level > 0) only_zeros_ = false;
  }
  return 0;
}

void AudioDeviceBuffer::SetDelayEstimates(int playout_delay_ms, int recording_delay_ms) {
  playout_delay_ms_ = playout_delay_ms;
  recording_delay_ms_ = recording_delay_ms;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  rtc::ScopedMutexLock lock(&recording_lock_);
  if (audio_transport_ == nullptr) {
    RTC_LOG(LS_WARNING) << "Invalid audio transport";
    return 0;
  }
  if (recording_sample_rate_ == 0) {
    RTC_LOG(LS_WARNING) << "Invalid sample rate";
    return 0;
  }
  const int recording_channels = recording_channels_;
  size_t channels = recording_channels > 0 ? static_cast<size_t>(recording_channels) : 0;
  if (channels == 0) return 0;
  uint32_t new_mic_level = 0;
  int32_t result = audio_transport_->RecordedDataIsAvailable(
      recording_buffer_.data(), recording_buffer_.size() / channels, 2 * channels, channels,
      static_cast<uint32_t>(recording_sample_rate_.load()),
      static_cast<uint32_t>(playout_delay_ms_ + recording_delay_ms_), 0, 0, false, new_mic_level);
  if (result == -1) RTC_LOG(LS_ERROR) << "RecordedDataIsAvailable() failed";
  return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(size_t samples_per_channel) {
  const int playout_channels = playout_channels_;
  size_t channels = playout_channels > 0 ? static_cast<size_t>(playout_channels) : 0;
  size_t total = samples_per_channel * channels;
  if (total != playout_buffer_.size()) {
    playout_buffer_.Resize(total);
    RTC_LOG(LS_INFO) << "Size of playout buffer: " << total;
  }
  size_t samples_out = 0;
  {
    rtc::ScopedMutexLock lock(&playout_lock_);
    if (audio_transport_ == nullptr) {
      RTC_LOG(LS_WARNING) << "Invalid audio transport";
      return 0;
    }
    if (channels == 0) return 0;
    int64_t elapsed_time_ms = -1;
    int64_t ntp_time_ms = -1;
    int32_t result = audio_transport_->NeedMorePlayData(
        samples_per_channel, 2 * channels, channels,
        static_cast<uint32_t>(playout_sample_rate_.load()), playout_buffer_.data(), samples_out,
        &elapsed_time_ms, &ntp_time_ms);
    if (result != 0) RTC_LOG(LS_ERROR) << "NeedMorePlayData() failed";
  }
  // The transport cannot make the buffer hold more than was asked for.
  if (samples_out > samples_per_channel * channels) samples_out = samples_per_channel * channels;
  return static_cast<int32_t>(samples_out / channels);
}

int32_t AudioDeviceBuffer::CopyPlayoutData(void* destination) {
  if (playout_buffer_.size() > 0) {
    std::memcpy(destination, playout_buffer_.data(), playout_buffer_.size() * sizeof(int16_t));
  }
  const int channels = playout_channels_;
  return channels > 0 ? static_cast<int32_t>(playout_buffer_.size() / static_cast<size_t>(channels))
                      : 0;
}

int32_t AudioDeviceBuffer::CopyPlayoutData(void* destination, size_t max_bytes) {
  const int playout_channels = playout_channels_;
  if (playout_channels <= 0) return 0;
  size_t channels = static_cast<size_t>(playout_channels);
  size_t frames = playout_buffer_.size() / channels;
  size_t room = max_bytes / (2 * channels);
  if (frames > room) frames = room;
  if (frames > 0) std::memcpy(destination, playout_buffer_.data(), frames * channels * 2);
  return static_cast<int32_t>(frames);
}

}  // namespace webrtc
