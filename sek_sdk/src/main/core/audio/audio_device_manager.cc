#include "sek_sdk/src/main/core/audio/audio_device_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

commons::Mutex g_provider_mutex;
AudioDeviceControlsProvider g_provider GUARDED_BY(g_provider_mutex);

std::shared_ptr<IAudioDeviceControls> currentDevice() {
  AudioDeviceControlsProvider provider;
  {
    commons::MutexLock lock(&g_provider_mutex);
    provider = g_provider;
  }
  return provider ? provider() : nullptr;
}

// The managers that receive route changes; changed and read on the major
// worker only (the lock keeps a stray caller safe).
commons::Mutex g_managers_mutex;
std::vector<AudioDeviceManagerImpl*> g_managers GUARDED_BY(g_managers_mutex);

std::vector<AudioDeviceManagerImpl*> liveManagers() {
  commons::MutexLock lock(&g_managers_mutex);
  return g_managers;
}

}  // namespace

void setAudioDeviceControlsProvider(AudioDeviceControlsProvider provider) {
  commons::MutexLock lock(&g_provider_mutex);
  g_provider = std::move(provider);
}

bool audioDeviceControlsProviderInstalled() {
  commons::MutexLock lock(&g_provider_mutex);
  return static_cast<bool>(g_provider);
}

void notifyPlatformAudioRouting(int32_t routing) {
  std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
  if (!major) return;
  major->asyncCall(QOVIX_FROM_HERE, [routing] {
    std::shared_ptr<IAudioDeviceControls> device = currentDevice();
    std::shared_ptr<AudioObserverList> list = device ? device->audioObservers() : nullptr;
    notifyAudioRoutingChanged(list.get(), routing);
    // A manager made before this device (or without any) is not on its list
    // and hears the change here instead. Managers leave the registry and
    // their list on this worker, so each one is alive here.
    for (AudioDeviceManagerImpl* manager : liveManagers()) {
      if (!manager->listensTo(list.get())) manager->onRoutingChanged(routing);
    }
  });
}

void notifyPlatformAudioRoutingError(int32_t code) {
  std::shared_ptr<commons::BaseWorker> major = commons::majorWorker();
  if (!major) return;
  major->asyncCall(QOVIX_FROM_HERE, [code] {
    std::shared_ptr<IAudioDeviceControls> device = currentDevice();
    std::shared_ptr<AudioObserverList> list = device ? device->audioObservers() : nullptr;
    notifyAudioRoutingError(list.get(), code);
  });
}

qovix_refptr<AudioDeviceManagerImpl> AudioDeviceManagerImpl::create(
    std::shared_ptr<commons::BaseWorker> worker, base::AudioSessionStore* store,
    qovix_refptr<IMediaNodeFactory> factory) {
  return qovix_refptr<AudioDeviceManagerImpl>(new ::rtc::RefCountedObject<AudioDeviceManagerImpl>(
      std::move(worker), store, std::move(factory)));
}

AudioDeviceManagerImpl::AudioDeviceManagerImpl(std::shared_ptr<commons::BaseWorker> worker,
                                               base::AudioSessionStore* store,
                                               qovix_refptr<IMediaNodeFactory> factory)
    : worker_(std::move(worker)),
      store_(store),
      factory_(std::move(factory)),
      observers_(commons::ObserverManager<IAudioDeviceManagerObserver>::create()) {
  runOnWorker([this] {
    if (std::shared_ptr<IAudioDeviceControls> device = currentDevice()) {
      routing_list_ = device->audioObservers();
      addAudioObserver(routing_list_.get(), &routing_hook_);
    }
    commons::MutexLock lock(&g_managers_mutex);
    g_managers.push_back(this);
    return 0;
  });
}

AudioDeviceManagerImpl::~AudioDeviceManagerImpl() {
  auto leave = [this] {
    factory_ = nullptr;
    removeAudioObserver(routing_list_.get(), &routing_hook_);
    routing_list_ = nullptr;
    commons::MutexLock lock(&g_managers_mutex);
    g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), this), g_managers.end());
    return 0;
  };
  // Must leave the list even when the worker is gone.
  if (runOnWorker(leave) != 0) leave();
}

int AudioDeviceManagerImpl::runOnWorker(const std::function<int()>& task) {
  if (!worker_) return errorResult(kErrNotInitialized);
  commons::SyncCallResult result = worker_->syncCall(QOVIX_FROM_HERE, task);
  return result.ran() ? result.value : -7;
}

int AudioDeviceManagerImpl::withDevice(const std::function<int(IAudioDeviceControls*)>& task) {
  return runOnWorker([&task] {
    std::shared_ptr<IAudioDeviceControls> device = currentDevice();
    return device ? task(device.get()) : -1;
  });
}

qovix_refptr<IRecordingDeviceSource> AudioDeviceManagerImpl::createRecordingDeviceSource(
    const char* /*device_id*/) {
  QOVIX_API_TRACE(this, "void");
  runOnWorker([] { return 0; });
  return nullptr;
}

int AudioDeviceManagerImpl::setMicrophoneVolume(uint32_t volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  return withDevice([volume](IAudioDeviceControls* d) { return d->setMicrophoneVolume(volume); });
}

int AudioDeviceManagerImpl::getMicrophoneVolume(uint32_t& volume) {
  QOVIX_API_TRACE(this, "void");
  return withDevice([&volume](IAudioDeviceControls* d) { return d->microphoneVolume(&volume); });
}

int AudioDeviceManagerImpl::setSpeakerVolume(uint32_t volume) {
  QOVIX_API_TRACE(this, "volume:%d", volume);
  return withDevice([volume](IAudioDeviceControls* d) { return d->setSpeakerVolume(volume); });
}

int AudioDeviceManagerImpl::getSpeakerVolume(uint32_t& volume) {
  QOVIX_API_TRACE(this, "void");
  return withDevice([&volume](IAudioDeviceControls* d) { return d->speakerVolume(&volume); });
}

int AudioDeviceManagerImpl::setMicrophoneMute(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  return withDevice([mute](IAudioDeviceControls* d) { return d->setMicrophoneMute(mute); });
}

int AudioDeviceManagerImpl::getMicrophoneMute(bool& mute) {
  QOVIX_API_TRACE(this, "void");
  return withDevice([&mute](IAudioDeviceControls* d) { return d->microphoneMute(&mute); });
}

int AudioDeviceManagerImpl::setSpeakerMute(bool mute) {
  QOVIX_API_TRACE(this, "mute:%d", mute);
  return withDevice([mute](IAudioDeviceControls* d) { return d->setSpeakerMute(mute); });
}

int AudioDeviceManagerImpl::getSpeakerMute(bool& mute) {
  QOVIX_API_TRACE(this, "void");
  return withDevice([&mute](IAudioDeviceControls* d) { return d->speakerMute(&mute); });
}

int AudioDeviceManagerImpl::parameters(AudioDeviceParameters* params, bool playout) {
  if (params == nullptr) return errorResult(kErrInvalidArgument);
  return withDevice([params, playout](IAudioDeviceControls* d) {
    AudioDeviceParameters read;
    const int result = playout ? d->playoutParameters(&read) : d->recordParameters(&read);
    if (result != 0) return errorResult(kErrFailed);
    *params = read;
    return 0;
  });
}

int AudioDeviceManagerImpl::getPlayoutAudioParameters(AudioDeviceParameters* params) {
  QOVIX_API_TRACE(this, "params:%p", static_cast<void*>(params));
  return parameters(params, true);
}

int AudioDeviceManagerImpl::getRecordAudioParameters(AudioDeviceParameters* params) {
  QOVIX_API_TRACE(this, "params:%p", static_cast<void*>(params));
  return parameters(params, false);
}

int AudioDeviceManagerImpl::setDefaultAudioRouting(int32_t route) {
  QOVIX_API_TRACE(this, "route:%d", route);
  return runOnWorker([this, route] {
    if (store_ == nullptr) return errorResult(kErrFailed);
    AudioSessionConfiguration config;
    config.defaultToSpeaker = route == kAudioRouteSpeaker;
    return store_->setConfiguration(config, false);
  });
}

int AudioDeviceManagerImpl::changeAudioRouting(int32_t route) {
  QOVIX_API_TRACE(this, "route:%d", route);
  return runOnWorker([this, route] {
    if (store_ == nullptr) return errorResult(kErrFailed);
    AudioSessionConfiguration config;
    config.overrideSpeaker = route == kAudioRouteSpeaker;
    return store_->setConfiguration(config, false);
  });
}

int AudioDeviceManagerImpl::getCurrentRouting(int32_t& route) {
  QOVIX_API_TRACE(this, "void");
  return runOnWorker([this, &route] {
    if (store_ == nullptr) return errorResult(kErrFailed);
    AudioSessionConfiguration config;
    store_->getConfiguration(&config);
    route = config.overrideSpeaker.value_or(false) ? kAudioRouteSpeaker : kAudioRouteOther;
    return 0;
  });
}

int AudioDeviceManagerImpl::registerObserver(IAudioDeviceManagerObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  if (observer != nullptr) observers_->addObserver(observer);
  return 0;
}

int AudioDeviceManagerImpl::unregisterObserver(IAudioDeviceManagerObserver* observer) {
  QOVIX_API_TRACE(this, "observer:%p", static_cast<void*>(observer));
  observers_->removeObserver(observer);
  return 0;
}

bool AudioDeviceManagerImpl::listensTo(const AudioObserverList* list) const {
  return list != nullptr && routing_list_.get() == list;
}

void AudioDeviceManagerImpl::onRoutingChanged(int32_t routing) {
  const int32_t route = routing >= 100 ? routing - 100 : routing;
  if (route < -1 || route > 5) return;
  if (!commons::processCallbackWorker()) return;
  if (observers_->asyncNotify(QOVIX_FROM_HERE, [route](IAudioDeviceManagerObserver* observer) {
        observer->onRoutingChanged(route);
      }) != 0) {
    commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                 "[MODULE_RTC_CB]");
  }
}

void installAudioDeviceManagerMaker() {
  ServiceTrackMakers makers = serviceTrackMakers();
  makers.audioDeviceManager = [](const std::shared_ptr<commons::BaseWorker>& worker,
                                 base::AudioSessionStore* store,
                                 const qovix_refptr<IMediaNodeFactory>& factory) {
    return qovix_refptr<IAudioDeviceManager>(
        AudioDeviceManagerImpl::create(worker, store, factory));
  };
  setServiceTrackMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
