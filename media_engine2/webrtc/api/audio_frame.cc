#include "media_engine2/webrtc/api/audio_frame.h"

#include <cstring>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {
// Read in place of a muted frame's samples; never written.
const int16_t kZeroSamples[AudioFrame::kMaxDataSizeSamples] = {};
const int16_t* ZeroSamples() { return kZeroSamples; }
}  // namespace

AudioFrame::AudioFrame() { ResetToDefaults(); }

void AudioFrame::ResetToDefaults() {
  ResetKeepingMute();
  muted_ = true;
}

void AudioFrame::ResetKeepingMute() {
  timestamp_ = 0;
  elapsed_time_ms_ = -1;
  ntp_time_ms_ = -1;
  samples_per_channel_ = 0;
  sample_rate_hz_ = 0;
  num_channels_ = 0;
  speech_type_ = kUndefined;
  vad_activity_ = kVadUnknown;
  profile_timestamp_ms_ = 0;
}

void AudioFrame::Fill(uint32_t timestamp, const int16_t* samples, size_t samples_per_channel,
                      int sample_rate_hz, SpeechType speech_type, VADActivity vad_activity,
                      size_t num_channels) {
  timestamp_ = timestamp;
  samples_per_channel_ = samples_per_channel;
  sample_rate_hz_ = sample_rate_hz;
  speech_type_ = speech_type;
  vad_activity_ = vad_activity;
  num_channels_ = num_channels;
  const size_t length = samples_per_channel * num_channels;
  RTC_CHECK_LE(length, kMaxDataSizeSamples);
  if (samples != nullptr) {
    memcpy(data_, samples, sizeof(int16_t) * length);
    muted_ = false;
  } else {
    muted_ = true;
  }
}

void AudioFrame::AssignFrom(const AudioFrame& source) {
  if (this == &source) return;
  timestamp_ = source.timestamp_;
  elapsed_time_ms_ = source.elapsed_time_ms_;
  ntp_time_ms_ = source.ntp_time_ms_;
  muted_ = source.muted_;
  samples_per_channel_ = source.samples_per_channel_;
  sample_rate_hz_ = source.sample_rate_hz_;
  speech_type_ = source.speech_type_;
  vad_activity_ = source.vad_activity_;
  num_channels_ = source.num_channels_;
  const size_t length = samples_per_channel_ * num_channels_;
  RTC_CHECK_LE(length, kMaxDataSizeSamples);
  if (!source.muted_) memcpy(data_, source.data_, sizeof(int16_t) * length);
}

const int16_t* AudioFrame::ReadSamples() const { return muted_ ? ZeroSamples() : data_; }

int16_t* AudioFrame::WritableSamples() {
  if (muted_) {
    memset(data_, 0, kMaxDataSizeBytes);
    muted_ = false;
  }
  return data_;
}

void AudioFrame::UpdateProfileTime() { profile_timestamp_ms_ = rtc::ClockNowMillis(); }

int64_t AudioFrame::ElapsedProfileTimeMs() const {
  if (profile_timestamp_ms_ == 0) return -1;
  return rtc::ClockNowMillis() - profile_timestamp_ms_;
}

}  // namespace webrtc
