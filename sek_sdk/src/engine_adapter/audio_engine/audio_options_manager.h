#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_OPTIONS_MANAGER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_OPTIONS_MANAGER_H_

// Decides which audio settings are in force and pushes them into the audio
// engine. Three layer stacks: the requested options (callers and the
// scenario strategy), the applied options (the requested stack as of the
// last successful application) and the media engine's switch set. Every
// options change runs the strategy of the requested audio scenario, which
// fills the scenario's fields (layer 3) and hands the merged record back to
// applyScenarioOptions(): device chat mode and restart, the processing
// switches and levels, the analog level flag, the published flag and the
// playout volume reach the engine control.
//
//   auto manager = std::make_shared<AudioOptionsManager>();
//   manager->setEngineCore(core);             // applies the scenario
//   AudioOptions o; o.apm_enable_ns = false;
//   manager->setAudioOptions(o, 4);
//
// Thread: any; one entry lock serialises the callers (the strategy calls
// back into the manager on the same thread, inside the entry).

#include <memory>
#include <mutex>
#include <optional>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/audio_engine/apm_helpers.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_engine_control.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/engine_adapter/base/audio_scenario_strategy.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"

namespace qovix {
namespace rtc {

class AudioOptionsManager : public IAudioScenarioApplier, public IAudioOptionsManager {
 public:
  // Layers of the requested stack.
  static constexpr int kCallerLayer = 4;
  static constexpr int kScenarioLayer = 3;
  static constexpr int kConfigurationLayer = 2;

  AudioOptionsManager();
  ~AudioOptionsManager() override;
  AudioOptionsManager(const AudioOptionsManager&) = delete;
  AudioOptionsManager& operator=(const AudioOptionsManager&) = delete;

  // The applied and requested effective records.
  AudioOptions appliedOptions() const;
  AudioOptions requestedOptions() const;
  // Stores `options` in requested layer 0..6 without applying; false for
  // any other layer.
  bool setOptionsLayer(int layer, const AudioOptions& options);
  // The engine's core after it is built (applies the scenario), null when
  // the engine goes.
  void setEngineCore(const ::rtc::scoped_refptr<AudioStateWrapper>& core);
  bool getOptionSet(AudioOptionSet* set) const;
  // Merges `set` into switch-set layer 4 and applies the effective set.
  bool setOptionSet(const AudioOptionSet& set);
  // The main entry: stores the caller's options in `layer` (0..6, the
  // fields the strategies own stripped) and applies the scenario. True when
  // the scenario was applied.
  bool setAudioOptions(const AudioOptions& options, int layer);
  bool getAudioOptions(AudioOptions* options) const;

  // The scenario strategy's hand-back; runs inside setAudioOptions() or
  // setEngineCore() on the caller's thread.
  bool applyScenarioOptions(AudioScenarioStrategy* strategy, AudioEngineControl* control,
                            const AudioOptions& options) override;

  // IAudioOptionsManager, for the tracks and stream managers.
  AudioOptions currentOptions() const override { return requestedOptions(); }
  // -2 for a layer outside 0..6, else 0 (the options are kept; they reach
  // the engine once it has a core).
  int applyLayer(int layer, const AudioOptions& options) override;

  // The gain configuration last read or written.
  AgcConfig gainConfig() const;

 private:
  bool applyScenario();
  bool applyBaseOptionSet();
  bool applyOptionSet(AudioOptionSet set);
  void checkChatModeSwitch(AudioScenarioStrategy* strategy, const AudioOptions& current);
  void restartDeviceForChatMode(const AudioOptions& current);
  void applyOptionsFilter(AudioScenarioStrategy* strategy, const AudioOptions& current);

  // Serialises the entries; recursive because the strategy re-enters.
  mutable std::recursive_mutex entry_;
  // All below are used only under entry_.
  std::unique_ptr<AudioEngineControl> control_;
  AudioOptionSetLayers option_set_;
  AudioOptionsLayers requested_;
  AudioOptionsLayers applied_;
  AgcConfig gain_config_;
  std::optional<bool> echo_canceller_option6_;
  std::optional<bool> echo_canceller_option7_;
  std::optional<bool> transient_suppression_;
  std::optional<bool> software_noise_suppression_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_AUDIO_OPTIONS_MANAGER_H_
