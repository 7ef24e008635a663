#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_SCENARIO_STRATEGY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_SCENARIO_STRATEGY_H_

// The named objects that turn the application's audio scenario and the
// channel profile into engine settings, registered once at library load in
// three process-wide registries:
//
//   scenario strategies  "webrtc", "default", "chatroom_entertainment",
//                        "chatroom_gaming", "education", "high_definition",
//                        "iot", "showroom"
//   session presets      "webrtc", "default", "high_definition"
//   profile adjusters    "broadcast", "communicate", "game"
//
// A strategy fills the scenario's fields of an AudioOptions record from its
// contents and the device facts, then has the record applied by the audio
// options manager; "webrtc" instead adjusts the media engine's switch set.
// Lookups compare names exactly and hand out a reference.
// Thread: any, for the lookups.

#include <atomic>
#include <string>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/engine_adapter/base/audio_session_configuration.h"
#include "sek_sdk/src/engine_adapter/base/video_options.h"
#include "sek_sdk/src/utils/system/device_info.h"

namespace qovix {
namespace rtc {

class AudioEngineControl;
class AudioScenarioStrategy;

// The audio options manager's side of a scenario fill: takes the filled
// record and applies the merged options to the engine control.
class IAudioScenarioApplier {
 public:
  virtual bool applyScenarioOptions(AudioScenarioStrategy* strategy, AudioEngineControl* control,
                                    const AudioOptions& options) = 0;

 protected:
  virtual ~IAudioScenarioApplier() = default;
};

// A named, reference-counted registry entry; the name never changes.
class NamedProfileObject : public ::rtc::RefCountInterface {
 public:
  void AddRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
  // 0 when this dropped the last reference (the object is gone), else 1.
  int Release() const override;
  bool hasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  const std::string& name() const { return name_; }

 protected:
  explicit NamedProfileObject(const char* name) : name_(name) {}
  ~NamedProfileObject() override = default;

 private:
  mutable std::atomic<int> count_{0};
  const std::string name_;
};

class AudioScenarioStrategy : public NamedProfileObject {
 public:
  // Base adjustments of the media engine's switches; only "webrtc" makes
  // any.
  virtual void adjustOptionSet(AudioOptionSet* set) const;
  // Writes the scenario's fields into `options` and answers
  // applyScenarioOptions(); "webrtc" writes nothing and answers true.
  // `last_applied` is read by no strategy.
  virtual bool fillScenarioOptions(IAudioScenarioApplier* manager, AudioEngineControl* control,
                                   const AudioOptions& last_applied, AudioOptions* options,
                                   const commons::DeviceInfo& device) = 0;
  // Hands `options` to the manager (false without one).
  bool applyScenarioOptions(IAudioScenarioApplier* manager, AudioEngineControl* control,
                            const AudioOptions& options);

  // Written and read only by the manager's apply.
  bool deviceRestarted() const { return device_restarted_; }
  void setDeviceRestarted(bool restarted) { device_restarted_ = restarted; }

 protected:
  explicit AudioScenarioStrategy(const char* name) : NamedProfileObject(name) {}

 private:
  bool device_restarted_ = false;
};

class AudioSessionPreset : public NamedProfileObject {
 public:
  // None of the registered presets changes anything.
  virtual void adjust(AudioSessionConfiguration* /*configuration*/,
                      commons::DeviceInfo /*device*/) const {}

 protected:
  explicit AudioSessionPreset(const char* name) : NamedProfileObject(name) {}
};

class ChannelProfileVideoAdjuster : public NamedProfileObject {
 public:
  // Only "broadcast" changes anything: it keeps the small-video policy and
  // turns the hardware encoder off for sizes of at most 255x255.
  virtual void adjust(VideoOptions* /*options*/) const {}

 protected:
  explicit ChannelProfileVideoAdjuster(const char* name) : NamedProfileObject(name) {}
};

// The strategy name of scenario id 0..6 (3 reads as 6, "high_definition"),
// or null for any other id.
const char* audioScenarioName(int scenario);

// Exact-name lookups; null when no entry has the name.
::rtc::scoped_refptr<AudioScenarioStrategy> findAudioScenarioStrategy(const char* name);
::rtc::scoped_refptr<AudioSessionPreset> findAudioSessionPreset(const char* name);
::rtc::scoped_refptr<ChannelProfileVideoAdjuster> findChannelProfileVideoAdjuster(const char* name);

// Builds the three registries; runs at library load and answers true (later
// calls do nothing).
bool InitAudioScenarioProfiles();  // NOLINT(readability-identifier-naming)

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_SCENARIO_STRATEGY_H_
