// The audio device manager's device: the media engine's device module.
#include <memory>
#include <utility>

#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/audio_engine.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

DeviceModuleControls::DeviceModuleControls(::rtc::scoped_refptr<webrtc::AudioDeviceModule> module,
                                           std::shared_ptr<AudioObserverList> observers)
    : module_(std::move(module)), observers_(std::move(observers)) {}

DeviceModuleControls::~DeviceModuleControls() = default;

int DeviceModuleControls::setMicrophoneVolume(uint32_t volume) {
  return module_->SetMicrophoneVolume(volume);
}

int DeviceModuleControls::microphoneVolume(uint32_t* volume) {
  return module_->MicrophoneVolume(volume);
}

int DeviceModuleControls::setSpeakerVolume(uint32_t volume) {
  return module_->SetSpeakerVolume(volume);
}

int DeviceModuleControls::speakerVolume(uint32_t* volume) { return module_->SpeakerVolume(volume); }

int DeviceModuleControls::setMicrophoneMute(bool mute) { return module_->SetMicrophoneMute(mute); }

int DeviceModuleControls::microphoneMute(bool* mute) { return module_->MicrophoneMute(mute); }

int DeviceModuleControls::setSpeakerMute(bool mute) { return module_->SetSpeakerMute(mute); }

int DeviceModuleControls::speakerMute(bool* mute) { return module_->SpeakerMute(mute); }

namespace {

int copyParameters(int result, const webrtc::AudioParameters& from, AudioDeviceParameters* to) {
  if (result != 0) return result;
  to->sampleRate = from.sample_rate;
  to->channels = from.channels;
  to->framesPerBuffer = from.frames_per_10ms_buffer;
  return 0;
}

}  // namespace

int DeviceModuleControls::playoutParameters(AudioDeviceParameters* params) {
  if (params == nullptr) return errorResult(kErrFailed);
  webrtc::AudioParameters read;
  return copyParameters(module_->GetPlayoutAudioParameters(&read), read, params);
}

int DeviceModuleControls::recordParameters(AudioDeviceParameters* params) {
  if (params == nullptr) return errorResult(kErrFailed);
  webrtc::AudioParameters read;
  return copyParameters(module_->GetRecordAudioParameters(&read), read, params);
}

std::shared_ptr<IAudioDeviceControls> mediaEngineDeviceControls() {
  auto manager = std::dynamic_pointer_cast<MediaEngineManagerImpl>(
      RtcGlobals::instance().mediaEngineManager());
  if (manager == nullptr) return nullptr;
  IAudioEngine* engine = manager->audioEngine();
  if (engine == nullptr) return nullptr;
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> module = engine->deviceModule();
  if (module == nullptr) return nullptr;
  std::shared_ptr<AudioObserverList> observers = module->sharedAudioObservers();
  return std::make_shared<DeviceModuleControls>(std::move(module), std::move(observers));
}

}  // namespace rtc
}  // namespace qovix
