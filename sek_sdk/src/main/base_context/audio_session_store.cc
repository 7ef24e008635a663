#include "sek_sdk/src/main/base_context/audio_session_store.h"

#include <algorithm>

#include "sek_sdk/src/engine_adapter/base/audio_scenario_strategy.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/device_info.h"
#include "sek_sdk/src/utils/system/system_info.h"

namespace qovix {
namespace base {
namespace {

constexpr int kEngineParameterLayer = 1;
constexpr int kPresetLayer = 3;
constexpr int kServiceLayer = 4;

}  // namespace

int getMaxCpuFrequencyMhz(const std::string& cpu_root) {
  const int khz = commons::internal::readCpuFrequency(cpu_root, 0, "cpuinfo_max_freq");
  return khz < 0 ? -1 : khz / 1000;
}

AudioSessionStore::AudioSessionStore() : cpu_root_(commons::internal::kSysCpuRoot) {}

AudioSessionStore::~AudioSessionStore() = default;

int AudioSessionStore::initialize(int32_t magic_id, bool low_cpu_device) {
  collectDeviceFacts();
  prepareAudioPlatform();
  startAudioPlatform();
  const int cpu_mhz = getMaxCpuFrequencyMhz(cpu_root_);
  commons::deviceInfo().update([&](commons::DeviceInfo& device) {
    device.magicId = magic_id;
    device.lowCpuDevice = low_cpu_device;
    device.cpuMaxFrequencyMhz = cpu_mhz;
  });
  setAudioScenarioPreset(0);
  return 0;
}

int AudioSessionStore::setAudioScenarioPreset(int scenario) {
  // A negative scenario is refused as well: it names no preset.
  const char* name = rtc::audioScenarioName(scenario);
  if (name == nullptr) {
    commons::log(commons::kLogError, "set audio session preset fail : scenario %d", scenario);
    return rtc::errorResult(rtc::kErrInvalidArgument);
  }
  const commons::DeviceInfo device = commons::deviceInfo().get();
  ::rtc::scoped_refptr<rtc::AudioSessionPreset> preset = rtc::findAudioSessionPreset(name);
  commons::MutexLock lock(&mutex_);
  if (preset) {
    rtc::AudioSessionConfiguration configuration;
    preset->adjust(&configuration, device);
    layers_.setLayer(kPresetLayer, configuration);
  }
  return applyLocked(false);
}

int AudioSessionStore::setConfiguration(const rtc::AudioSessionConfiguration& config,
                                        bool from_engine_parameter) {
  commons::MutexLock lock(&mutex_);
  layers_.setLayer(from_engine_parameter ? kEngineParameterLayer : kServiceLayer, config);
  return applyLocked(from_engine_parameter);
}

int AudioSessionStore::applyLocked(bool whole) {
  const rtc::AudioSessionConfiguration current = layers_.effective();
  const int result =
      applyAudioSessionConfiguration(whole ? current : layers_.changes(applied_, current));
  if (result == 0) applied_ = current;
  return result;
}

int AudioSessionStore::getConfiguration(rtc::AudioSessionConfiguration* out) {
  if (out == nullptr) return rtc::errorResult(rtc::kErrInvalidArgument);
  rtc::AudioSessionConfiguration local;
  {
    commons::MutexLock lock(&mutex_);
    local = layers_.effective();
  }
  const int result = readAudioSessionConfiguration(&local);
  rtc::mergeAudioSessionConfiguration(out, local);
  return result;
}

int AudioSessionStore::callShutdownSequence() {
  stopAudioRoutingMonitoring();
  releaseAudioPlatform();
  stopAudioPlatform();
  return 0;
}

rtc::AudioSessionConfiguration AudioSessionStore::currentForTesting() {
  commons::MutexLock lock(&mutex_);
  return layers_.effective();
}

rtc::AudioSessionConfiguration AudioSessionStore::appliedForTesting() {
  commons::MutexLock lock(&mutex_);
  return applied_;
}

rtc::AudioSessionConfiguration AudioSessionStore::layerForTesting(int layer) {
  commons::MutexLock lock(&mutex_);
  return layers_.layer(layer);
}

int AudioSessionStore::sendEvent(int, int) { return 0; }
int AudioSessionStore::applyAudioSessionConfiguration(const rtc::AudioSessionConfiguration&) {
  return 0;
}
int AudioSessionStore::readAudioSessionConfiguration(rtc::AudioSessionConfiguration*) { return 0; }
int AudioSessionStore::collectDeviceFacts() { return 0; }
int AudioSessionStore::stopAudioRoutingMonitoring() { return 0; }
int AudioSessionStore::startAudioRoutingMonitoring() { return 0; }
int AudioSessionStore::prepareAudioPlatform() { return 0; }
int AudioSessionStore::startAudioPlatform() { return 0; }
int AudioSessionStore::stopAudioPlatform() { return 0; }
int AudioSessionStore::releaseAudioPlatform() { return 0; }
bool AudioSessionStore::isApplicationInForeground() { return true; }
bool AudioSessionStore::isSpeakerphoneEnabled() { return false; }

int AudioSessionStore::onLocalVideoEnabled() {
  sendEvent(kAudioRoutingEventLocalVideo, 0);
  return 0;
}

void AudioSessionStore::registerAudioRoutingObserver(IAudioRoutingObserver* observer) {
  if (observer == nullptr) return;
  commons::MutexLock lock(&observers_mutex_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void AudioSessionStore::unregisterAudioRoutingObserver(IAudioRoutingObserver* observer) {
  commons::MutexLock lock(&observers_mutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

std::vector<IAudioRoutingObserver*> AudioSessionStore::routingObservers() {
  commons::MutexLock lock(&observers_mutex_);
  return observers_;
}

void AudioSessionStore::reportAudioRoutingChanged(int routing) {
  commons::deviceInfo().update(
      [routing](commons::DeviceInfo& device) { device.audioRouting = routing; });
  // A copy, so that an observer may leave from inside its call.
  for (IAudioRoutingObserver* observer : routingObservers()) {
    observer->onAudioRoutingChanged(routing);
  }
}

void AudioSessionStore::reportAudioRoutingError(int err_code) {
  for (IAudioRoutingObserver* observer : routingObservers()) {
    observer->onAudioRoutingError(err_code);
  }
}

int applyAndroidAudioRouting(AudioSessionStore* store,
                             const rtc::AudioSessionConfiguration& changes) {
  // A platform that cannot take an event must not count as having accepted
  // the change: the first failing answer is returned.
  int result = 0;
  if (changes.defaultToSpeaker) {
    const int answer =
        store->sendEvent(kAudioRoutingEventDefaultToSpeaker, *changes.defaultToSpeaker ? 3 : 1);
    if (result == 0) result = answer;
  }
  if (changes.overrideSpeaker) {
    const int answer =
        store->sendEvent(kAudioRoutingEventOverrideSpeaker, *changes.overrideSpeaker ? 1 : 0);
    if (result == 0) result = answer;
  }
  return result;
}

}  // namespace base
}  // namespace qovix
