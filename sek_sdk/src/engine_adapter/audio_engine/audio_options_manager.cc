#include "sek_sdk/src/engine_adapter/audio_engine/audio_options_manager.h"

#include <cstdint>
#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/device_info.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[AOM]";
constexpr char kFilterTag[] = "[AOF]";
constexpr int kOptionSetLayer = 4;
constexpr int kAdjustedOptionSetLayer = 3;

int flag(const std::optional<bool>& value) { return value.value_or(false) ? 1 : 0; }
bool isTrue(const std::optional<bool>& value) { return value.value_or(false); }

}  // namespace

AudioOptionsManager::AudioOptionsManager() : control_(std::make_unique<AudioEngineControl>()) {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  // No core yet: nothing reaches the engine, but the adjusted set is kept.
  applyBaseOptionSet();
  const commons::DeviceInfo device = commons::deviceInfo().get();
  if (device.audioRouting.has_value()) {
    AudioOptions routing;
    routing.audio_routing = *device.audioRouting;
    requested_.setLayer(kCallerLayer, routing);
  }
}

AudioOptionsManager::~AudioOptionsManager() {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  control_.reset();
}

AudioOptions AudioOptionsManager::appliedOptions() const {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  return applied_.effective();
}

AudioOptions AudioOptionsManager::requestedOptions() const {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  return requested_.effective();
}

bool AudioOptionsManager::setOptionsLayer(int layer, const AudioOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  return requested_.setLayer(layer, options);
}

void AudioOptionsManager::setEngineCore(const ::rtc::scoped_refptr<AudioStateWrapper>& core) {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  if (control_->resetAudioState(core) != AudioEngineControl::kOk) return;
  applyScenario();
  gain_config_ = control_->readGainControlConfig();
  const commons::DeviceInfo device = commons::deviceInfo().get();
  if (device.audioRouting.has_value()) control_->setTransportRouting(*device.audioRouting);
}

bool AudioOptionsManager::getOptionSet(AudioOptionSet* set) const {
  if (set == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(entry_);
  *set = option_set_.effective();
  return true;
}

bool AudioOptionsManager::setOptionSet(const AudioOptionSet& set) {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  option_set_.merge(&option_set_.layer(kOptionSetLayer), set);
  return applyBaseOptionSet();
}

bool AudioOptionsManager::setAudioOptions(const AudioOptions& options, int layer) {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  // The scenario strategies own these.
  AudioOptions copy = options;
  copy.adm_input_sample_rate.reset();
  copy.adm_output_sample_rate.reset();
  copy.adm_stereo_out.reset();
  copy.adm_use_hw_aec.reset();
  copy.adm_enable_record_but_not_publish.reset();
  copy.playout_volume_percent.reset();
  copy.derived_headset_black_list_device.reset();
  if (!requested_.setLayer(layer, copy)) {
    commons::log(commons::kLogWarning, "%s: Set audio options failed", kTag);
    return false;
  }
  if (!applyScenario()) return false;
  for (int i = 0; i < AudioOptionsLayers::kLayerCount; ++i) applied_.layer(i) = requested_.layer(i);
  return true;
}

bool AudioOptionsManager::getAudioOptions(AudioOptions* options) const {
  if (options == nullptr) return false;
  *options = requestedOptions();
  return true;
}

int AudioOptionsManager::applyLayer(int layer, const AudioOptions& options) {
  if (static_cast<uint32_t>(layer) >= static_cast<uint32_t>(AudioOptionsLayers::kSettableLayers)) {
    return errorResult(kErrInvalidArgument);
  }
  setAudioOptions(options, layer);
  return 0;
}

AgcConfig AudioOptionsManager::gainConfig() const {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  return gain_config_;
}

bool AudioOptionsManager::applyScenario() {
  const char* name = "default";
  const AudioOptions previous = applied_.effective();
  AudioOptions merged;
  for (int layer = AudioOptionsLayers::kDefaultsLayer; layer >= kCallerLayer; --layer) {
    mergeAudioOptions(&merged, requested_.layer(layer));
  }
  if (merged.audio_scenario.has_value()) {
    const char* scenario = audioScenarioName(*merged.audio_scenario);
    if (scenario != nullptr) name = scenario;
  }
  ::rtc::scoped_refptr<AudioScenarioStrategy> strategy = findAudioScenarioStrategy(name);
  if (strategy == nullptr) {
    commons::log(commons::kLogWarning, "%s: Cannot find strategy for scenario %s", kTag, name);
    return false;
  }
  return strategy->fillScenarioOptions(this, control_.get(), previous, &merged,
                                       commons::deviceInfo().get());
}

bool AudioOptionsManager::applyScenarioOptions(AudioScenarioStrategy* strategy,
                                               AudioEngineControl* control,
                                               const AudioOptions& options) {
  std::lock_guard<std::recursive_mutex> lock(entry_);
  if (control == nullptr) return false;
  const AudioOptions previous = applied_.effective();
  requested_.setLayer(kScenarioLayer, options);
  // Layers 2..0 still override what the strategy chose.
  const AudioOptions current = requested_.effective();
  const AudioOptions delta = audioOptionsChanges(previous, current);
  if (!control->isReady()) return false;
  checkChatModeSwitch(strategy, current);
  applyOptionsFilter(strategy, current);
  control->updateAnalogLevelControl();
  if (current.has_published_stream.has_value())
    control->setPublishing(*current.has_published_stream);
  if (delta.playout_volume_percent.has_value()) {
    control->setPlayoutVolume(*delta.playout_volume_percent);
  }
  // Every strategy writes its scenario id.
  control->setAudioScenario(current.audio_scenario.value_or(0));
  return true;
}

void AudioOptionsManager::checkChatModeSwitch(AudioScenarioStrategy* strategy,
                                              const AudioOptions& current) {
  bool chat = false;
  bool restart = false;
  if (control_->getAudioChatMode(&chat) == AudioEngineControl::kOk) {
    commons::log(commons::kLogInfo, "Current chatModeIsEnabled: %d", chat ? 1 : 0);
    restart = current.adm_use_hw_aec.has_value() && *current.adm_use_hw_aec != chat;
  }
  if (isTrue(current.derived_headset_black_list_device)) {
    commons::log(commons::kLogWarning,
                 "derived_headset_black_list_device true, no need to restart adm");
    if (strategy != nullptr) strategy->setDeviceRestarted(false);
    return;
  }
  if (restart) restartDeviceForChatMode(current);
  if (strategy != nullptr) strategy->setDeviceRestarted(restart);
}

void AudioOptionsManager::restartDeviceForChatMode(const AudioOptions& current) {
  const bool hw_aec = current.adm_use_hw_aec.value_or(false);
  control_->stopRecording();
  control_->stopPlayout();
  control_->EnableAudioChatMode(hw_aec);
  control_->SetAudioSource(current.adm_audio_source.value_or(7), hw_aec);
  if (current.adm_playout_bufsize_factor.has_value()) {
    control_->SetPlayoutParameters(*current.adm_playout_bufsize_factor);
  }
  if (isTrue(current.has_published_stream) || isTrue(current.adm_enable_record_but_not_publish)) {
    control_->startRecording();
  }
  control_->startPlayout();
}

void AudioOptionsManager::applyOptionsFilter(AudioScenarioStrategy* strategy,
                                             const AudioOptions& o) {
  commons::log(commons::kLogInfo,
               "%s: enable_aec: %d, enable_agc: %d, enable_ns: %d, enable_md: %d", kFilterTag,
               flag(o.apm_enable_aec), flag(o.apm_enable_agc), flag(o.apm_enable_ns),
               flag(o.apm_enable_md));
  AudioEngineControl* c = control_.get();
  if (strategy != nullptr && strategy->deviceRestarted()) c->resetEchoCanceller();
  if (o.apm_delay_offset_ms) c->setDelayOffset(*o.apm_delay_offset_ms);
  if (o.apm_aec_suppression_level) c->setEchoSuppressionLevel(*o.apm_aec_suppression_level);
  if (o.audio_routing) c->setAudioRouting(*o.audio_routing);
  if (o.apm_aec_delay_type) c->setEchoDelayType(*o.apm_aec_delay_type);
  if (o.apm_aec_nlp_aggressiveness) c->setEchoNlpAggressiveness(*o.apm_aec_nlp_aggressiveness);
  // The "rtc.audio.*.enable" switches arrive as overrides: set, they keep
  // the module off whatever the scenario enables.
  auto switched = [](const std::optional<bool>& enable, const std::optional<bool>& forced_off) {
    std::optional<bool> on = enable;
    if (isTrue(forced_off)) on = false;
    return on;
  };
  const std::optional<bool> aec = switched(o.apm_enable_aec, o.apm_override_lua_enable_aec);
  const std::optional<bool> ns = switched(o.apm_enable_ns, o.apm_override_lua_enable_ns);
  const std::optional<bool> agc = switched(o.apm_enable_agc, o.apm_override_lua_enable_agc);
  const std::optional<bool> md = switched(o.apm_enable_md, o.apm_override_lua_enable_md);
  if (aec) c->enableEchoCanceller(*aec);
  if (o.apm_ns_level) c->setNoiseSuppressionLevel(*o.apm_ns_level);
  if (ns) c->enableNoiseSuppressor(*ns);
  if (o.apm_agc_mode) c->setGainControlMode(*o.apm_agc_mode);
  if (o.apm_agc_compression_gain_db) {
    c->setGainControlCompressionGain(*o.apm_agc_compression_gain_db);
  }
  if (o.apm_agc_target_level_dbfs) c->setGainControlTargetLevel(*o.apm_agc_target_level_dbfs);
  if (agc) c->enableGainControl(*agc);
  if (md) c->enableMusicDetector(*md);
  if (o.apm_enable_highpass_filter) c->enableHighPassFilter(*o.apm_enable_highpass_filter);
  if (o.apm_enable_tone_remover) c->enableToneRemover(*o.apm_enable_tone_remover);
  if (o.apm_enable_pitch_smoother) c->enablePitchSmoother(*o.apm_enable_pitch_smoother);
  if (o.apm_enable_howling_control) c->enableHowlingControl(*o.apm_enable_howling_control);
}

bool AudioOptionsManager::applyBaseOptionSet() {
  AudioOptionSet base;
  for (int layer = AudioOptionSetLayers::kDefaultsLayer; layer >= kOptionSetLayer; --layer) {
    mergeAudioOptionSet(&base, option_set_.layer(layer));
  }
  ::rtc::scoped_refptr<AudioScenarioStrategy> webrtc = findAudioScenarioStrategy("webrtc");
  if (webrtc != nullptr) webrtc->adjustOptionSet(&base);
  mergeAudioOptionSet(&option_set_.layer(kAdjustedOptionSetLayer), base);
  option_set_.recompute();
  return applyOptionSet(option_set_.effective());
}

bool AudioOptionsManager::applyOptionSet(AudioOptionSet set) {
  AudioEngineControl* c = control_.get();
  if (!c->isReady()) return false;
  if (set.echoCancellation.has_value()) {
    c->setEchoControl(*set.echoCancellation, isTrue(set.echoCancellerOption7),
                      isTrue(set.comfortNoise));
  }
  if (set.autoGainControl.has_value()) {
    bool enable = *set.autoGainControl;
    c->setGainControl(&enable);
    set.autoGainControl = enable;
  }
  if (set.agcTargetLevel || set.agcCompressionGain || set.agcLimiter) {
    if (set.agcTargetLevel)
      gain_config_.targetLevelDbfs = static_cast<int16_t>(*set.agcTargetLevel);
    if (set.agcCompressionGain) {
      gain_config_.compressionGainDb = static_cast<int16_t>(*set.agcCompressionGain);
    }
    if (set.agcLimiter) gain_config_.limiterEnabled = *set.agcLimiter;
    c->writeGainControlConfig(gain_config_);
  }
  c->updateAnalogLevelControl();
  if (set.softwareNoiseSuppression.has_value()) {
    software_noise_suppression_ = set.softwareNoiseSuppression;
  }
  if (isTrue(software_noise_suppression_)) set.noiseSuppression = true;
  if (set.noiseSuppression.has_value()) {
    c->setNoiseSuppression(*set.noiseSuppression, software_noise_suppression_.value_or(false));
  }
  if (set.typingDetection.has_value()) c->setTypingDetection(*set.typingDetection);

  if (set.echoCancellerOption7.has_value()) echo_canceller_option7_ = set.echoCancellerOption7;
  if (set.echoCancellerOption6.has_value()) echo_canceller_option6_ = set.echoCancellerOption6;
  if (set.transientSuppression.has_value()) transient_suppression_ = set.transientSuppression;
  ExtraOptions extra;
  if (echo_canceller_option7_) extra[7] = *echo_canceller_option7_;
  if (echo_canceller_option6_) extra[6] = *echo_canceller_option6_;
  if (transient_suppression_) extra[9] = *transient_suppression_;
  if (software_noise_suppression_) extra[11] = *software_noise_suppression_;
  c->setExtraOptions(extra);

  std::optional<webrtc::ApmConfig> config = c->getProcessingConfig();
  if (config.has_value()) {
    if (set.highpassFilter) config->high_pass_filter.enabled = *set.highpassFilter;
    if (set.residualEchoDetector)
      config->residual_echo_detector.enabled = *set.residualEchoDetector;
    c->applyProcessingConfig(*config);
  }
  return true;
}

}  // namespace rtc
}  // namespace qovix
