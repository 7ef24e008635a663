#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_DEVICE_MANAGER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_DEVICE_MANAGER_H_

// The audio device manager: microphone and speaker volume and mute, the
// device's audio parameters, and the speaker route. It keeps no device
// state: volumes, mutes and parameters go to the audio device of the audio
// engine (found afresh on each call through the installed device provider),
// routing goes to the service's audio session store. Route changes reported
// by the platform (notifyPlatformAudioRouting) reach the registered observers
// on the callback worker, once each: through the routing observer list of
// the device the manager found at its creation, or directly when that list
// is not the one of the current device.
//
//   auto manager = AudioDeviceManagerImpl::create(majorWorker(), store, factory);
//   manager->changeAudioRouting(kAudioRouteSpeaker);
//   manager->registerObserver(&observer);  // onRoutingChanged on the callback worker
//
// Thread: every device and routing operation runs as a synchronous task on
// the major worker; observers are (un)registered on the caller's thread and
// called on the callback worker, outside any lock, so an observer may
// unregister itself (or others) from inside its callback.

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/engine_adapter/audio_engine/audio_observer_list.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace base {
class AudioSessionStore;
}
namespace rtc {

constexpr int32_t kAudioRouteSpeaker = 3;
constexpr int32_t kAudioRouteOther = 1;

struct AudioDeviceParameters {
  int32_t sampleRate = 0;
  int32_t channels = 0;
  // Samples per channel in 10 ms.
  int32_t framesPerBuffer = 0;
};

// What the manager needs of the audio device module.
class IAudioDeviceControls {
 public:
  virtual ~IAudioDeviceControls() = default;
  virtual int setMicrophoneVolume(uint32_t volume) = 0;
  virtual int microphoneVolume(uint32_t* volume) = 0;
  virtual int setSpeakerVolume(uint32_t volume) = 0;
  virtual int speakerVolume(uint32_t* volume) = 0;
  virtual int setMicrophoneMute(bool mute) = 0;
  virtual int microphoneMute(bool* mute) = 0;
  virtual int setSpeakerMute(bool mute) = 0;
  virtual int speakerMute(bool* mute) = 0;
  virtual int playoutParameters(AudioDeviceParameters* params) = 0;
  virtual int recordParameters(AudioDeviceParameters* params) = 0;
  // The observers of the platform's routing reports on this device; null
  // when the device keeps none.
  virtual std::shared_ptr<AudioObserverList> audioObservers() { return nullptr; }
};

// The audio engine's device, or null while there is none. Installed by the
// engine adapter; asked on the major worker for each operation.
using AudioDeviceControlsProvider = std::function<std::shared_ptr<IAudioDeviceControls>()>;
void setAudioDeviceControlsProvider(AudioDeviceControlsProvider provider);
bool audioDeviceControlsProviderInstalled();

class IAudioDeviceManagerObserver {
 public:
  virtual ~IAudioDeviceManagerObserver() = default;
  virtual void onDeviceStateChanged() {}
  virtual void onRoutingChanged(int32_t route) = 0;
};

// A route change from the platform's routing controller: posted to the major
// worker, where it is announced on the current device's observer list and
// every live manager not listening there forwards it itself. Managers reduce
// codes of 100 and above by 100 and drop codes outside -1..5.
void notifyPlatformAudioRouting(int32_t routing);
// A routing failure from the platform: posted to the major worker and
// announced on the current device's observer list (managers ignore it).
void notifyPlatformAudioRoutingError(int32_t code);

class AudioDeviceManagerImpl : public IAudioDeviceManager {
 public:
  static qovix_refptr<AudioDeviceManagerImpl> create(std::shared_ptr<commons::BaseWorker> worker,
                                                     base::AudioSessionStore* store,
                                                     qovix_refptr<IMediaNodeFactory> factory);

  // Always null: this manager makes no recording sources.
  qovix_refptr<IRecordingDeviceSource> createRecordingDeviceSource(const char* device_id) override;

  // The device's answers, -1 without a device; outputs are left unchanged
  // when the device fails.
  int setMicrophoneVolume(uint32_t volume);
  int getMicrophoneVolume(uint32_t& volume);
  int setSpeakerVolume(uint32_t volume);
  int getSpeakerVolume(uint32_t& volume);
  int setMicrophoneMute(bool mute);
  int getMicrophoneMute(bool& mute);
  int setSpeakerMute(bool mute);
  int getSpeakerMute(bool& mute);
  // -2 for a null pointer, -1 without a device or when it fails.
  int getPlayoutAudioParameters(AudioDeviceParameters* params);
  int getRecordAudioParameters(AudioDeviceParameters* params);

  // -1 without a session store, else the store's answer.
  int setDefaultAudioRouting(int32_t route) override;
  int changeAudioRouting(int32_t route) override;
  // kAudioRouteSpeaker when the speaker is forced, else kAudioRouteOther.
  int getCurrentRouting(int32_t& route);

  // A null observer is ignored; registrations are counted. 0 always.
  int registerObserver(IAudioDeviceManagerObserver* observer) override;
  // Removes one registration; a null observer removes all. 0 always.
  int unregisterObserver(IAudioDeviceManagerObserver* observer) override;

  // Major worker: a reduced route code reaches the observers.
  void onRoutingChanged(int32_t routing);
  // Major worker: whether the manager hears route changes through `list`.
  bool listensTo(const AudioObserverList* list) const;

 protected:
  AudioDeviceManagerImpl(std::shared_ptr<commons::BaseWorker> worker,
                         base::AudioSessionStore* store, qovix_refptr<IMediaNodeFactory> factory);
  ~AudioDeviceManagerImpl() override;

 private:
  int runOnWorker(const std::function<int()>& task);
  int withDevice(const std::function<int(IAudioDeviceControls*)>& task);
  int parameters(AudioDeviceParameters* params, bool playout);

  const std::shared_ptr<commons::BaseWorker> worker_;
  base::AudioSessionStore* const store_;
  qovix_refptr<IMediaNodeFactory> factory_;
  // The manager's entry in a device's routing observer list.
  class RoutingHook : public IAudioObserver {
   public:
    explicit RoutingHook(AudioDeviceManagerImpl* manager) : manager_(manager) {}
    void onAudioRoutingError(int /*code*/) override {}
    void onAudioRoutingChanged(int routing) override { manager_->onRoutingChanged(routing); }

   private:
    AudioDeviceManagerImpl* const manager_;
  };

  const std::shared_ptr<commons::ObserverManager<IAudioDeviceManagerObserver>> observers_;
  RoutingHook routing_hook_{this};
  // Major worker: the list the hook is on, null when there was no device.
  std::shared_ptr<AudioObserverList> routing_list_;
};

// Installs the manager as the service's audio device manager maker.
void installAudioDeviceManagerMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_DEVICE_MANAGER_H_
