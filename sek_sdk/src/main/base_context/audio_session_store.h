#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_AUDIO_SESSION_STORE_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_AUDIO_SESSION_STORE_H_

// The device's audio session configuration, set by several sources, each in
// its own layer (L0 the most important):
//
//   L1  setConfiguration() from the engine's audio-session parameter
//   L3  setAudioScenarioPreset()
//   L4  setConfiguration() from the service and the audio tracks
//
// The layers are merged into `current`, the changes are handed to the
// platform and `applied` keeps what the platform last accepted. A field once
// set in `current` cannot be cleared. The platform operations are virtual:
// this base answers 0 for each; the platform bridge overrides them.
//
//   AudioSessionStore store;
//   store.initialize(magic_id, low_cpu_device);  // applies preset "default"
//   store.setConfiguration(config, false);       // difference from applied

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/base/audio_session_configuration.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace base {

constexpr int kAudioRoutingEventDefaultToSpeaker = 10;
constexpr int kAudioRoutingEventOverrideSpeaker = 11;
// The engine's own events to the platform's routing controller.
constexpr int kAudioRoutingEventMuteRemoteVideo = 13;  // the mute flag
constexpr int kAudioRoutingEventLocalVideo = 14;       // 0 enabled, 1 disabled
constexpr int kAudioRoutingEventChannelProfile = 20;   // the channel profile

// Told of the platform's audio route reports, outside the store's locks.
// Thread: the thread that reports (the major worker on Android) calls it.
class IAudioRoutingObserver {
 public:
  virtual ~IAudioRoutingObserver() = default;
  virtual void onAudioRoutingError(int err_code) = 0;
  virtual void onAudioRoutingChanged(int routing) = 0;
};

// The processor's maximum frequency in MHz read below `cpu_root` (cpufreq's
// cpuinfo_max_freq of core 0, in kHz, / 1000); -1 when it is not reported.
int getMaxCpuFrequencyMhz(const std::string& cpu_root);

// Thread: any; one mutex guards the layers, `current` and `applied`, and is
// held while the changes are handed to the platform, so that `applied`
// follows the order of the platform's answers. Platform operations must not
// call back into the store.
class AudioSessionStore {
 public:
  AudioSessionStore();
  virtual ~AudioSessionStore();
  AudioSessionStore(const AudioSessionStore&) = delete;
  AudioSessionStore& operator=(const AudioSessionStore&) = delete;

  // Collects the device facts, records the device table's audio magic id,
  // its low-CPU flag and the processor's maximum frequency in the process's
  // DeviceInfo, then applies scenario preset 0. Answers 0.
  int initialize(int32_t magic_id, bool low_cpu_device);
  // Scenario 0..6 (else -2, logged): the preset of the scenario's name
  // fills L3, then the difference from `applied` goes to the platform.
  int setAudioScenarioPreset(int scenario);
  // Merges `config` into L1 (engine parameter: the whole record goes to the
  // platform) or L4 (the difference from `applied` does). The platform's
  // answer; `applied` changes only on 0.
  int setConfiguration(const rtc::AudioSessionConfiguration& config, bool from_engine_parameter);
  // Merges the fields the store sets (as the platform adjusts them) into
  // `*out`; the platform's answer, or -2 for a null `out`.
  int getConfiguration(rtc::AudioSessionConfiguration* out);
  // Stops routing monitoring and the platform's audio; answers 0.
  int callShutdownSequence();

  // Where the processor's frequency is read (the kernel's cpu folder).
  void setCpuRootForTesting(const std::string& root) { cpu_root_ = root; }
  rtc::AudioSessionConfiguration currentForTesting();
  rtc::AudioSessionConfiguration appliedForTesting();
  rtc::AudioSessionConfiguration layerForTesting(int layer);

  // Platform operations.
  virtual int sendEvent(int event, int value);
  // Hands `changes` to the platform's audio session; 0 when accepted.
  virtual int applyAudioSessionConfiguration(const rtc::AudioSessionConfiguration& changes);
  // Lets the platform adjust `config` to what it really uses.
  virtual int readAudioSessionConfiguration(rtc::AudioSessionConfiguration* config);
  // Fills platform facts (simulator, Android version, ...) into DeviceInfo.
  virtual int collectDeviceFacts();
  virtual int stopAudioRoutingMonitoring();
  virtual int startAudioRoutingMonitoring();
  // Set-up and tear-down of the platform's audio glue around the session.
  virtual int prepareAudioPlatform();
  virtual int startAudioPlatform();
  virtual int stopAudioPlatform();
  virtual int releaseAudioPlatform();
  virtual bool isApplicationInForeground();
  virtual bool isSpeakerphoneEnabled();
  // Local video turned on: event 14 with 0. Answers 0.
  int onLocalVideoEnabled();

  // A null observer or a second registration of one is ignored.
  void registerAudioRoutingObserver(IAudioRoutingObserver* observer);
  void unregisterAudioRoutingObserver(IAudioRoutingObserver* observer);
  // A route reported by the platform: recorded as DeviceInfo's audioRouting,
  // then every observer hears it, in registration order.
  void reportAudioRoutingChanged(int routing);
  void reportAudioRoutingError(int err_code);

 private:
  std::vector<IAudioRoutingObserver*> routingObservers();

  // Hands the new `current` (whole, or its difference from `applied`) to the
  // platform and records it as applied on 0.
  int applyLocked(bool whole) REQUIRES(mutex_);

  commons::Mutex mutex_;
  rtc::AudioSessionConfigurationLayers layers_ GUARDED_BY(mutex_);
  rtc::AudioSessionConfiguration applied_ GUARDED_BY(mutex_);
  std::string cpu_root_;
  commons::Mutex observers_mutex_;
  std::vector<IAudioRoutingObserver*> observers_ GUARDED_BY(observers_mutex_);
};

// The Android rule of applying a configuration: event 10 with 3 (true) or 1
// (false) for a set `defaultToSpeaker`, event 11 with a set
// `overrideSpeaker`; 0, or the first failing answer of an event.
int applyAndroidAudioRouting(AudioSessionStore* store,
                             const rtc::AudioSessionConfiguration& changes);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_AUDIO_SESSION_STORE_H_
