#include "sek_sdk/src/engine_adapter/audio_engine/audio_engine_control.h"

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[AOE]";

}  // namespace

AudioEngineControl::~AudioEngineControl() {
  if (core_ != nullptr) core_->SetPlayout(false);
}

int AudioEngineControl::resetAudioState(const ::rtc::scoped_refptr<AudioStateWrapper>& core) {
  if (core == nullptr) {
    commons::log(commons::kLogWarning, "%s: Reset audio state", kTag);
    core_ = nullptr;
    return kRefused;
  }
  if (core != core_) core_ = core;
  return kOk;
}

bool AudioEngineControl::isReady() const {
  return core_ != nullptr && core_->audioDeviceModule() != nullptr &&
         core_->processingModule() != nullptr && core_->transportWrapperOf() != nullptr;
}

bool AudioEngineControl::startRecording() {
  if (!isReady()) return false;
  webrtc::AudioDeviceModule* adm = core_->audioDeviceModule();
  if (adm->Recording()) return false;
  if (adm->InitRecording() != 0) {
    commons::log(commons::kLogError, "adm->InitRecording failed");
    return false;
  }
  if (adm->StartRecording() != 0) {
    commons::log(commons::kLogError, "adm->StartRecording failed");
    return false;
  }
  return true;
}

bool AudioEngineControl::stopRecording() {
  if (!isReady()) return false;
  webrtc::AudioDeviceModule* adm = core_->audioDeviceModule();
  if (!adm->Recording()) return false;
  if (adm->StopRecording() != 0) {
    commons::log(commons::kLogError, "adm->StopRecording failed");
    return false;
  }
  return true;
}

bool AudioEngineControl::startPlayout() {
  if (!isReady()) return false;
  webrtc::AudioDeviceModule* adm = core_->audioDeviceModule();
  if (adm->Playing()) return false;
  if (adm->InitPlayout() != 0) {
    commons::log(commons::kLogError, "adm->InitPlayout failed");
    return false;
  }
  if (adm->StartPlayout() != 0) {
    commons::log(commons::kLogError, "adm->StartPlayout failed");
    return false;
  }
  return true;
}

bool AudioEngineControl::stopPlayout() {
  if (!isReady()) return false;
  webrtc::AudioDeviceModule* adm = core_->audioDeviceModule();
  if (!adm->Playing()) return false;
  if (adm->StopPlayout() != 0) {
    commons::log(commons::kLogError, "adm->StopPlayout failed");
    return false;
  }
  return true;
}

int AudioEngineControl::getAudioChatMode(bool* enabled) {
  if (!isReady()) return kRefused;
  if (enabled != nullptr) *enabled = core_->audioDeviceModule()->AudioChatModeIsEnabled();
  return kOk;
}

void AudioEngineControl::EnableAudioChatMode(bool enable) {
  if (!isReady()) return;
  commons::log(commons::kLogInfo, "EnableAudioChatMode: %d", enable ? 1 : 0);
  if (core_->audioDeviceModule()->EnableAudioChatMode(enable) != 0) {
    commons::log(commons::kLogError, "EnableAudioChatMode failed");
  }
}

void AudioEngineControl::SetAudioSource(int32_t source, bool use_platform_echo_canceller) {
  if (!isReady()) return;
  commons::log(commons::kLogInfo, "SetAudioSource: %d", source);
  webrtc::AudioDeviceParameters params;
  if (use_platform_echo_canceller) params.sample_rate = 16000;
  params.SetAudioSource(source);
  if (core_->audioDeviceModule()->SetRecordParameters(params) != 0) {
    commons::log(commons::kLogError, "SetRecordParameters failed");
  }
}

void AudioEngineControl::SetPlayoutParameters(float buffer_size_factor) {
  if (!isReady()) return;
  webrtc::AudioDeviceParameters params;
  params.SetBufferSizeFactor(buffer_size_factor);
  if (core_->audioDeviceModule()->SetPlayoutParameters(params) != 0) {
    commons::log(commons::kLogError, "SetPlayoutParameters failed");
  }
}

void AudioEngineControl::setPublishing(bool published) {
  if (!isReady()) return;
  core_->transportWrapperOf()->setPublished(published);
}

void AudioEngineControl::setTransportRouting(int32_t routing) {
  if (!isReady()) return;
  core_->transportWrapperOf()->setOutputRoute(routing);
}

void AudioEngineControl::setPlayoutVolume(int volume) {
  if (!isReady()) return;
  AudioTransportWrapper* atw = core_->transportWrapperOf();
  int current = -1;
  atw->getPlayoutVolume(&current);
  if (current != volume) atw->setPlayoutVolume(volume);
}

}  // namespace rtc
}  // namespace qovix
