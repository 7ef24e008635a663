#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"

#include <utility>

#include "sek_sdk/src/engine_adapter/audio_engine/engine_transport_control.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

void logNoState() { commons::log(commons::kLogError, "[audio] no audio_state!"); }

}  // namespace

::rtc::scoped_refptr<AudioStateWrapper> AudioStateWrapper::create(
    const AudioEnginePipeline& pipeline, const AudioStateMaker& make_state) {
  if (pipeline.audioDeviceModule == nullptr || pipeline.transportWrapper == nullptr) {
    return nullptr;
  }
  ::rtc::scoped_refptr<webrtc::AudioState> state =
      make_state
          ? make_state(pipeline.receiveMixer, pipeline.audioProcessing, pipeline.audioDeviceModule)
          : nullptr;
  // The tracks drive the engine's own transport and processing module
  // unless the pipeline brings faces of its own.
  AudioEnginePipeline wired = pipeline;
  auto* transport = state != nullptr
                        ? dynamic_cast<webrtc::AudioTransportImpl*>(state->audio_transport())
                        : nullptr;
  if (wired.transportControl == nullptr && transport != nullptr) {
    wired.transportControl = std::make_shared<EngineTransportControl>(transport);
  }
  if (wired.echoControl == nullptr && wired.audioProcessing != nullptr) {
    wired.echoControl = std::make_shared<EngineEchoControl>(wired.audioProcessing);
  }
  return ::rtc::scoped_refptr<AudioStateWrapper>(new AudioStateWrapper(wired, std::move(state)));
}

AudioStateWrapper::AudioStateWrapper(const AudioEnginePipeline& pipeline,
                                     ::rtc::scoped_refptr<webrtc::AudioState> audio_state)
    : pipeline_(pipeline), audio_state_(std::move(audio_state)) {
  AudioTransportWrapper* atw = pipeline_.transportWrapper.get();
  webrtc::AudioTransport* engine_transport =
      audio_state_ != nullptr ? audio_state_->audio_transport() : nullptr;
  if (engine_transport != nullptr) atw->addTransport(engine_transport);
  if (pipeline_.playbackMixer != nullptr) atw->setPlaybackMixer(pipeline_.playbackMixer.get());
  atw->setAudioDevice(pipeline_.audioDeviceModule.get());
  if (pipeline_.audioProcessing != nullptr) {
    atw->setAudioProcessing(pipeline_.audioProcessing.get());
  }
  pipeline_.audioDeviceModule->RegisterAudioCallback(atw);
  if (pipeline_.extraDeviceBuffer != nullptr && engine_transport != nullptr) {
    pipeline_.extraDeviceBuffer->RegisterAudioCallback(engine_transport);
    pipeline_.extraDeviceBuffer->StartPlayout();
  }
  if (pipeline_.txMixerTransport != nullptr) {
    pipeline_.txMixerTransport->setTransport(engine_transport);
  }
  auto* transport = dynamic_cast<webrtc::AudioTransportImpl*>(engine_transport);
  if (transport != nullptr && pipeline_.prePlayProcessor != nullptr) {
    render_hook_ = std::make_unique<EngineRenderHook>(pipeline_.prePlayProcessor.get());
    transport->SetRenderFrameHook(render_hook_.get());
  }
  if (audio_state_ != nullptr) {
    record_reporter_ =
        std::make_unique<ResampleNameAdapter>("at_record", pipeline_.recordStatistic);
    playout_reporter_ =
        std::make_unique<ResampleNameAdapter>("at_playout", pipeline_.playoutStatistic);
    audio_state_->SetSampleRateObservers(record_reporter_.get(), playout_reporter_.get());
  }
}

AudioStateWrapper::~AudioStateWrapper() {
  // Unwire first, so that no device or mixer thread reaches a part that is
  // about to be released.
  AudioTransportWrapper* atw = pipeline_.transportWrapper.get();
  webrtc::AudioTransport* engine_transport =
      audio_state_ != nullptr ? audio_state_->audio_transport() : nullptr;
  pipeline_.audioDeviceModule->RegisterAudioCallback(nullptr);
  atw->setAudioDevice(nullptr);
  if (pipeline_.audioProcessing != nullptr) atw->setAudioProcessing(nullptr);
  if (pipeline_.playbackMixer != nullptr) atw->setPlaybackMixer(nullptr);
  if (engine_transport != nullptr) atw->removeTransport(engine_transport);
  if (pipeline_.extraDeviceBuffer != nullptr && engine_transport != nullptr) {
    pipeline_.extraDeviceBuffer->StopPlayout();
    pipeline_.extraDeviceBuffer->RegisterAudioCallback(nullptr);
  }
  if (pipeline_.txMixerTransport != nullptr) pipeline_.txMixerTransport->setTransport(nullptr);
  // The audio state may outlive this core (a call still holds it); the
  // hook and the reporters go with the core.
  if (render_hook_ != nullptr) {
    if (auto* transport = dynamic_cast<webrtc::AudioTransportImpl*>(engine_transport)) {
      transport->SetRenderFrameHook(nullptr);
    }
  }
  if (audio_state_ != nullptr) audio_state_->SetSampleRateObservers(nullptr, nullptr);
  // The transport's hook and processing users go before the transport.
  pipeline_.transportControl.reset();
  // Then release: the device, the transport wrapper, the playback mixer and
  // the record-side processors first, the audio state last.
  pipeline_.audioDeviceModule = nullptr;
  pipeline_.transportWrapper.reset();
  pipeline_.playbackMixer.reset();
  pipeline_.preApmProcessor.reset();
  pipeline_.preSendProcessor.reset();
  pipeline_ = AudioEnginePipeline();
  audio_state_ = nullptr;
}

void AudioStateWrapper::AddRef() const { references_.fetch_add(1); }

int AudioStateWrapper::Release() const {
  const int left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

webrtc::AudioProcessing* AudioStateWrapper::engineAudioProcessing() {
  if (audio_state_ == nullptr) {
    logNoState();
    return nullptr;
  }
  return audio_state_->audio_processing();
}

webrtc::AudioTransport* AudioStateWrapper::engineAudioTransport() {
  if (audio_state_ == nullptr) {
    logNoState();
    return nullptr;
  }
  return audio_state_->audio_transport();
}

void AudioStateWrapper::SetPlayout(bool enabled) {
  if (audio_state_ == nullptr) return logNoState();
  audio_state_->SetPlayout(enabled);
}

void AudioStateWrapper::SetRecording(bool enabled) {
  if (audio_state_ == nullptr) return logNoState();
  audio_state_->SetRecording(enabled);
}

webrtc::AudioState::InputStats AudioStateWrapper::GetAudioInputStats() const {
  if (audio_state_ == nullptr) {
    logNoState();
    webrtc::AudioState::InputStats none;
    none.audio_level = -1;
    return none;
  }
  return audio_state_->GetAudioInputStats();
}

void AudioStateWrapper::SetStereoChannelSwapping(bool enable) {
  if (audio_state_ == nullptr) return logNoState();
  audio_state_->SetStereoChannelSwapping(enable);
}

}  // namespace rtc
}  // namespace qovix
