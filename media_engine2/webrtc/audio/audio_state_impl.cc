#include "media_engine2/webrtc/audio/audio_state_impl.h"

#include <algorithm>
#include <vector>

#include "media_engine2/webrtc/modules/audio_device/include/audio_device.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {
namespace internal {

AudioState::AudioState(const webrtc::AudioState::Config& config)
    : config_(config), audio_transport_(config.audio_mixer.get(), config.audio_processing.get()) {
  receiving_streams_.max_load_factor(1.0f);
}

AudioState::~AudioState() = default;

AudioProcessing* AudioState::audio_processing() { return config_.audio_processing.get(); }

void AudioState::AddReceivingStream(AudioMixer::Source* stream) {
  receiving_streams_.insert(stream);
  if (!config_.audio_mixer->AddSource(stream)) {
    RTC_LOG(LS_ERROR) << "Failed to add source to mixer.";
  }
}

void AudioState::RemoveReceivingStream(AudioMixer::Source* stream) {
  receiving_streams_.erase(stream);
  config_.audio_mixer->RemoveSource(stream);
}

void AudioState::AddSendingStream(AudioSender* stream, int sample_rate_hz, size_t num_channels) {
  sending_streams_[stream] = {sample_rate_hz, num_channels};
  UpdateAudioTransportWithSendingStreams();
}

void AudioState::RemoveSendingStream(AudioSender* stream) {
  sending_streams_.erase(stream);
  UpdateAudioTransportWithSendingStreams();
}

void AudioState::UpdateAudioTransportWithSendingStreams() {
  std::vector<AudioSender*> senders;
  int max_rate = 8000;
  size_t max_channels = 1;
  for (const auto& entry : sending_streams_) {
    senders.push_back(entry.first);
    max_rate = std::max(max_rate, entry.second.first);
    max_channels = std::max(max_channels, entry.second.second);
  }
  audio_transport_.UpdateSendingStreams(std::move(senders), max_rate, max_channels);
}

void AudioState::SetPlayout(bool enabled) {
  RTC_LOG(LS_INFO) << "SetPlayout(" << enabled << ")";
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (enabled) {
    null_audio_poller_.reset();
    if (!adm->PlayoutIsInitialized()) {
      if (adm->InitPlayout() == 0) adm->StartPlayout();
    } else if (!adm->Playing()) {
      adm->StartPlayout();
    }
  } else {
    adm->StopPlayout();
    null_audio_poller_ = std::make_unique<NullAudioPoller>(&audio_transport_);
  }
}

void AudioState::SetRecording(bool enabled) {
  RTC_LOG(LS_INFO) << "SetRecording(" << enabled << ")";
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (!enabled) {
    adm->StopRecording();
    return;
  }
  if (!adm->RecordingIsInitialized()) {
    if (adm->InitRecording() != 0) return;
  } else if (adm->Recording()) {
    return;
  }
  adm->StartRecording();
}

webrtc::AudioState::InputStats AudioState::GetAudioInputStats() const {
  InputStats stats;
  const AudioLevel& level = audio_transport_.input_level();
  stats.audio_level = level.Level();
  stats.total_energy = level.TotalEnergy();
  stats.total_duration = level.TotalDuration();
  return stats;
}

void AudioState::SetStereoChannelSwapping(bool enable) {
  audio_transport_.SetStereoChannelSwapping(enable);
}

void AudioState::SetSampleRateObservers(SampleRateObserver* capture, SampleRateObserver* render) {
  audio_transport_.SetCaptureRateObserver(capture);
  audio_transport_.SetRenderRateObserver(render);
}

}  // namespace internal

rtc::scoped_refptr<AudioState> AudioState::Create(const AudioState::Config& config) {
  return rtc::scoped_refptr<AudioState>(new rtc::RefCountedObject<internal::AudioState>(config));
}

}  // namespace webrtc
