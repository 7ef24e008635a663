#include "media_engine2/webrtc/modules/audio_device/audio_device_task_runner.h"

#include <mutex>

namespace webrtc {

namespace {
std::mutex& FactoryMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
AudioDeviceTaskRunnerFactory& Factory() {
  static AudioDeviceTaskRunnerFactory* factory = new AudioDeviceTaskRunnerFactory();
  return *factory;
}
}  // namespace

void SetAudioDeviceTaskRunnerFactory(AudioDeviceTaskRunnerFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  Factory() = std::move(factory);
}

std::shared_ptr<AudioDeviceTaskRunner> CreateAudioDeviceTaskRunner() {
  AudioDeviceTaskRunnerFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = Factory();
  }
  return factory ? factory() : nullptr;
}

}  // namespace webrtc
