#include "media_engine2/webrtc/audio/audio_transport_impl.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "media_engine2/webrtc/audio/remix_resample.h"
#include "media_engine2/webrtc/audio/utility/audio_frame_operations.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

// The lowest native processing rate that holds `rate`.
int NativeRateAtLeast(int rate) {
  for (int native : {8000, 16000, 32000}) {
    if (native >= rate) return native;
  }
  return 48000;
}

}  // namespace

AudioTransportImpl::AudioTransportImpl(AudioMixer* mixer, AudioProcessing* audio_processing)
    : mixer_(mixer), audio_processing_(audio_processing) {}

AudioTransportImpl::~AudioTransportImpl() = default;

int32_t AudioTransportImpl::RecordedDataIsAvailable(const void* audio_data, size_t number_of_frames,
                                                    size_t bytes_per_sample,
                                                    size_t number_of_channels, uint32_t sample_rate,
                                                    uint32_t audio_delay_milliseconds,
                                                    int32_t /*clock_drift*/, uint32_t volume,
                                                    bool key_pressed, uint32_t& new_mic_volume) {
  // The device's format is outside input: only 16-bit, one or two channels,
  // up to 10 ms at 48 kHz.
  if (!audio_data || bytes_per_sample != sizeof(int16_t) * number_of_channels ||
      number_of_channels == 0 || number_of_channels > 2 || sample_rate == 0 ||
      number_of_frames * number_of_channels > AudioFrame::kMaxDataSizeSamples) {
    RTC_LOG(LS_ERROR) << "RecordedDataIsAvailable: unusable capture format";
    return -1;
  }

  int send_sample_rate_hz = 0;
  size_t send_num_channels = 0;
  bool swap_stereo_channels = false;
  bool processing_enabled = false;
  std::unique_ptr<AudioFrame> audio_frame;
  {
    rtc::ScopedMutexLock lock(&capture_lock_);
    send_sample_rate_hz = send_sample_rate_hz_;
    send_num_channels = send_num_channels_;
    swap_stereo_channels = swap_stereo_channels_;
    // The first sender's spare frame: a steady capture allocates none.
    audio_frame = sending_streams_.empty() ? std::make_unique<AudioFrame>()
                                           : sending_streams_[0]->NewAudioFrame();
  }
  {
    rtc::ScopedMutexLock lock(&capture_lock_);
    processing_enabled = processing_enabled_ && audio_processing_ != nullptr;
  }

  const int device_rate = static_cast<int>(sample_rate);
  audio_frame->sample_rate_hz_ = NativeRateAtLeast(std::min(device_rate, send_sample_rate_hz));
  audio_frame->num_channels_ =
      std::min(processing_enabled ? size_t{1} : send_num_channels, number_of_channels);
  RemixAndResample(static_cast<const int16_t*>(audio_data), number_of_frames, number_of_channels,
                   device_rate, &capture_resampler_, audio_frame.get());

  {
    rtc::ScopedMutexLock lock(&capture_lock_);
    if (device_rate != send_sample_rate_hz && capture_rate_observer_) {
      capture_rate_observer_->OnSampleRateMismatch(device_rate, send_sample_rate_hz);
    }
  }

  bool typing_detected = false;
  if (processing_enabled) {
    GainControl* agc = audio_processing_->gain_control();
    const bool analog_agc = agc && agc->mode() == GainControl::kAdaptiveAnalog;
    if (analog_agc) agc->set_stream_analog_level(static_cast<int>(volume));
    audio_processing_->SetStreamDelayMs(static_cast<int>(audio_delay_milliseconds));
    audio_processing_->SetStreamKeyPressed(key_pressed);
    audio_processing_->ProcessStream(audio_frame.get());
    if (swap_stereo_channels) AudioFrameOperations::SwapStereoChannels(audio_frame.get());
    if (analog_agc) new_mic_volume = static_cast<uint32_t>(agc->stream_analog_level());
    const VoiceDetection* vad = audio_processing_->voice_detection();
    if (vad && vad->is_enabled() && audio_frame->vad_activity_ != AudioFrame::kVadUnknown) {
      typing_detected = typing_detection_.Process(
          key_pressed, audio_frame->vad_activity_ == AudioFrame::kVadActive);
    }
    // Processing ran mono; the senders want stereo.
    if (send_num_channels != 1) AudioFrameOperations::MonoToStereo(audio_frame.get());
  }

  rtc::ScopedMutexLock lock(&capture_lock_);
  typing_noise_detected_ = typing_detected;
  if (recorded_frame_hook_) {
    audio_frame = recorded_frame_hook_->OnRecordedFrame(std::move(audio_frame));
    if (!audio_frame) return 0;
  }
  // The frame's own rate: it may differ from the device's, and the duration
  // must stay 10 ms either way.
  input_level_.ComputeLevel(*audio_frame, static_cast<double>(audio_frame->samples_per_channel_) /
                                              static_cast<double>(audio_frame->sample_rate_hz_));
  if (!sending_streams_.empty()) {
    for (size_t i = 1; i < sending_streams_.size(); ++i) {
      std::unique_ptr<AudioFrame> copy = sending_streams_[i]->NewAudioFrame();
      copy->AssignFrom(*audio_frame);
      sending_streams_[i]->SendAudioData(std::move(copy));
    }
    sending_streams_[0]->SendAudioData(std::move(audio_frame));
  }
  return 0;
}

int AudioTransportImpl::ResampleRender(const AudioFrame& frame, int target_rate_hz,
                                       int16_t* destination) {
  if (render_resampler_.InitializeIfNeeded(frame.sample_rate_hz_, target_rate_hz,
                                           frame.num_channels_) != 0) {
    RTC_LOG(LS_ERROR) << "InitializeIfNeeded(" << frame.sample_rate_hz_ << ", " << target_rate_hz
                      << ", " << frame.num_channels_ << ") failed.";
    return -1;
  }
  return render_resampler_.Resample(
      frame.ReadSamples(), frame.samples_per_channel_ * frame.num_channels_, destination,
      frame.num_channels_ * static_cast<size_t>(target_rate_hz / 100));
}

int32_t AudioTransportImpl::NeedMorePlayData(size_t nsamples, size_t bytes_per_sample,
                                             size_t number_of_channels, uint32_t samples_per_sec,
                                             void* audio_samples, size_t& nsamples_out,
                                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  // The device's buffer holds `nsamples` x channels; never write more.
  if (!audio_samples || number_of_channels == 0 || number_of_channels > 2 ||
      bytes_per_sample != sizeof(int16_t) * number_of_channels || samples_per_sec == 0 ||
      nsamples < samples_per_sec / 100) {
    RTC_LOG(LS_ERROR) << "NeedMorePlayData: unusable playout format";
    return -1;
  }
  mixer_->Mix(number_of_channels, &mixed_frame_);
  *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  *ntp_time_ms = mixed_frame_.ntp_time_ms_;

  const AudioFrame* frame = &mixed_frame_;
  std::unique_ptr<AudioFrame> replacement;
  {
    rtc::ScopedMutexLock lock(&render_lock_);
    if (render_frame_hook_) {
      std::unique_ptr<AudioFrame> copy;
      if (!mixed_frame_.IsMuted()) {
        copy = std::make_unique<AudioFrame>();
        copy->AssignFrom(mixed_frame_);
      }
      replacement = render_frame_hook_->OnRenderFrame(number_of_channels, std::move(copy));
      if (replacement) frame = replacement.get();
    }
  }

  bool processing_enabled = false;
  {
    rtc::ScopedMutexLock lock(&capture_lock_);
    processing_enabled = processing_enabled_ && audio_processing_ != nullptr;
  }
  if (processing_enabled) {
    audio_processing_->ProcessReverseStream(frame == &mixed_frame_ ? &mixed_frame_
                                                                   : replacement.get());
  }

  int16_t* out = static_cast<int16_t*>(audio_samples);
  if (frame->IsMuted()) {
    std::memset(out, 0, nsamples * number_of_channels * sizeof(int16_t));
    nsamples_out = nsamples * number_of_channels;
    return 0;
  }
  const int device_rate = static_cast<int>(samples_per_sec);
  if (frame->sample_rate_hz_ != device_rate) {
    rtc::ScopedMutexLock lock(&render_lock_);
    if (render_rate_observer_) {
      render_rate_observer_->OnSampleRateMismatch(frame->sample_rate_hz_, device_rate);
    }
  }
  if (frame->num_channels_ != number_of_channels) {
    RTC_LOG(LS_ERROR) << "NeedMorePlayData: frame of " << frame->num_channels_
                      << " channels for a device of " << number_of_channels;
    return -1;
  }
  const int written = ResampleRender(*frame, device_rate, out);
  if (written < 0) return -1;
  nsamples_out = static_cast<size_t>(written);
  return 0;
}

void AudioTransportImpl::PullRenderData(int bits_per_sample, int sample_rate,
                                        size_t number_of_channels, size_t number_of_frames,
                                        void* audio_data, int64_t* elapsed_time_ms,
                                        int64_t* ntp_time_ms) {
  if (bits_per_sample != 16 || !audio_data || number_of_channels == 0 || number_of_channels > 2 ||
      sample_rate <= 0 || number_of_frames < static_cast<size_t>(sample_rate / 100)) {
    RTC_LOG(LS_ERROR) << "PullRenderData: unusable format";
    return;
  }
  mixer_->Mix(number_of_channels, &mixed_frame_);
  *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  ResampleRender(mixed_frame_, sample_rate, static_cast<int16_t*>(audio_data));
}

int AudioTransportImpl::SendChannelCount() const {
  rtc::ScopedMutexLock lock(&capture_lock_);
  return static_cast<int>(send_num_channels_);
}

int AudioTransportImpl::SendSampleRate() const {
  rtc::ScopedMutexLock lock(&capture_lock_);
  return send_sample_rate_hz_;
}

void AudioTransportImpl::UpdateSendingStreams(std::vector<AudioSender*> senders,
                                              int send_sample_rate_hz, size_t send_num_channels) {
  rtc::ScopedMutexLock lock(&capture_lock_);
  sending_streams_ = std::move(senders);
  send_sample_rate_hz_ = send_sample_rate_hz;
  send_num_channels_ = send_num_channels;
}

void AudioTransportImpl::SetStereoChannelSwapping(bool enable) {
  rtc::ScopedMutexLock lock(&capture_lock_);
  swap_stereo_channels_ = enable;
}

void AudioTransportImpl::SetRecordedFrameHook(RecordedFrameHook* hook) {
  rtc::ScopedMutexLock lock(&capture_lock_);
  recorded_frame_hook_ = hook;
}

void AudioTransportImpl::SetCaptureRateObserver(SampleRateObserver* observer) {
  rtc::ScopedMutexLock lock(&capture_lock_);
  capture_rate_observer_ = observer;
}

void AudioTransportImpl::AdjustProcessingUsers(bool add) {
  rtc::ScopedMutexLock lock(&capture_lock_);
  processing_users_ += add ? 1 : -1;
  processing_enabled_ = processing_users_ > 0;
}

void AudioTransportImpl::SetRenderFrameHook(RenderFrameHook* hook) {
  rtc::ScopedMutexLock lock(&render_lock_);
  render_frame_hook_ = hook;
}

void AudioTransportImpl::SetRenderRateObserver(SampleRateObserver* observer) {
  rtc::ScopedMutexLock lock(&render_lock_);
  render_rate_observer_ = observer;
}

bool AudioTransportImpl::typing_noise_detected() const {
  rtc::ScopedMutexLock lock(&capture_lock_);
  return typing_noise_detected_;
}

}  // namespace webrtc
