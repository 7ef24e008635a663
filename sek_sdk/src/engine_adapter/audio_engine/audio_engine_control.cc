#include "sek_sdk/src/engine_adapter/audio_engine/audio_engine_control.h"

#include <memory>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[AOE]";

// The module would refuse these too, but silently; a refused option is worth
// a line.
bool inRange(const char* what, int32_t value, int32_t maximum) {
  if (value >= 0 && value <= maximum) return true;
  commons::log(commons::kLogError, "%s: %s %d out of range 0..%d, not applied", kTag, what, value,
               maximum);
  return false;
}

}  // namespace

AudioEngineControl::~AudioEngineControl() {
  if (core_ != nullptr) core_->SetPlayout(false);
}

int AudioEngineControl::resetAudioState(const ::rtc::scoped_refptr<AudioStateWrapper>& core) {
  if (core == nullptr) {
    commons::log(commons::kLogWarning, "%s: Reset audio state", kTag);
    core_ = nullptr;
    return errorResult(kErrFailed);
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
  if (!isReady()) return errorResult(kErrFailed);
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

void AudioEngineControl::setEchoControl(bool enable, bool full_canceller, bool comfort_noise) {
  if (!isReady()) return;
  const bool mobile = !full_canceller;
  if (adm()->BuiltInAECIsAvailable()) {
    const int32_t r = adm()->EnableBuiltInAEC(enable && mobile);
    enable = enable && (r != 0 || full_canceller);
  }
  setEcStatus(apm(), enable, mobile ? kEcModeMobile : kEcModeDesktop);
  if (mobile) setCngStatus(apm(), comfort_noise);
}

void AudioEngineControl::setGainControl(bool* enable) {
  if (!isReady() || enable == nullptr) return;
  if (adm()->BuiltInAGCIsAvailable()) {
    if (adm()->EnableBuiltInAGC(*enable) == 0 && *enable) *enable = false;
  }
  setAgcStatus(apm(), *enable);
}

void AudioEngineControl::setNoiseSuppression(bool enable, bool software_only) {
  if (!isReady()) return;
  if (adm()->BuiltInNSIsAvailable()) {
    const int32_t r = adm()->EnableBuiltInNS(enable && !software_only);
    enable = enable && (r != 0 || software_only);
  }
  setNsStatus(apm(), enable);
}

void AudioEngineControl::setTypingDetection(bool on) {
  if (!isReady()) return;
  setTypingDetectionStatus(apm(), on);
}

AgcConfig AudioEngineControl::readGainControlConfig() const {
  if (core_ == nullptr) return AgcConfig();
  return getAgcConfig(apm());
}

void AudioEngineControl::writeGainControlConfig(const AgcConfig& config) {
  if (!isReady()) return;
  setAgcConfig(apm(), config);
}

void AudioEngineControl::updateAnalogLevelControl() {
  if (!isReady()) return;
  const webrtc::GainControl* gc = apm()->gain_control();
  const bool analog =
      gc != nullptr && gc->is_enabled() && gc->mode() == webrtc::GainControl::kAdaptiveAnalog;
  core_->transportWrapperOf()->enableAnalogLevelControl(analog);
}

void AudioEngineControl::setExtraOptions(const ExtraOptions& options) {
  if (!isReady()) return;
  webrtc::KeyedOptionMap map;
  for (const auto& [id, on] : options) {
    switch (id) {
      case webrtc::ExtendedFilter::kId:
        map.Set(std::make_unique<webrtc::ExtendedFilter>(on));
        break;
      case webrtc::DelayAgnostic::kId:
        map.Set(std::make_unique<webrtc::DelayAgnostic>(on));
        break;
      case webrtc::ExperimentalNs::kId:
        map.Set(std::make_unique<webrtc::ExperimentalNs>(on));
        break;
      case webrtc::Intelligibility::kId:
        map.Set(std::make_unique<webrtc::Intelligibility>(on));
        break;
      default:
        break;  // no switch of the module has this id
    }
  }
  apm()->SetExtraOptions(map);
}

std::optional<webrtc::ApmConfig> AudioEngineControl::getProcessingConfig() const {
  if (!isReady()) return std::nullopt;
  return apm()->GetConfig();
}

void AudioEngineControl::applyProcessingConfig(const webrtc::ApmConfig& config) {
  if (!isReady()) return;
  apm()->ApplyConfig(config);
}

void AudioEngineControl::setAudioRouting(int32_t routing) {
  if (!isReady()) return;
  webrtc::EchoCancellation* ec = apm()->echo_cancellation();
  webrtc::NoiseSuppression* ns = apm()->noise_suppression();
  webrtc::GainControl* gc = apm()->gain_control();
  if (ec == nullptr || ns == nullptr || gc == nullptr) return;
  if (ec->scenario_level() != routing) ec->set_scenario_level(routing);
  if (ns->scenario_level() != routing) ns->set_scenario_level(routing);
  if (gc->scenario_level() != routing) gc->set_scenario_level(routing);
  core_->transportWrapperOf()->setOutputRoute(routing);
}

void AudioEngineControl::resetEchoCanceller() {
  if (!isReady()) return;
  webrtc::EchoCancellation* ec = apm()->echo_cancellation();
  if (ec == nullptr || !ec->is_enabled()) return;
  ec->Enable(false);
  ec->Enable(true);
}

void AudioEngineControl::setDelayOffset(int32_t ms) {
  if (!isReady()) return;
  if (apm()->DelayOffsetMs() != ms) apm()->SetDelayOffsetMs(ms);
}

void AudioEngineControl::setEchoSuppressionLevel(int32_t level) {
  if (!isReady()) return;
  webrtc::EchoCancellation* ec = apm()->echo_cancellation();
  if (ec == nullptr || !inRange("echo suppression level", level, 2)) return;
  if (ec->suppression_level() != level) ec->set_suppression_level(level);
}

void AudioEngineControl::setEchoDelayType(int32_t type) {
  if (!isReady()) return;
  webrtc::EchoCancellation* ec = apm()->echo_cancellation();
  if (ec == nullptr || !inRange("echo delay type", type, 2)) return;
  if (ec->delay_mode() != type) ec->set_delay_mode(type);
}

void AudioEngineControl::setEchoNlpAggressiveness(int32_t value) {
  if (!isReady()) return;
  webrtc::EchoCancellation* ec = apm()->echo_cancellation();
  if (ec == nullptr || !inRange("echo NLP aggressiveness", value, 4)) return;
  if (ec->suppression_override() != value) ec->set_suppression_override(value);
}

void AudioEngineControl::enableEchoCanceller(bool on) {
  if (!isReady()) return;
  webrtc::EchoCancellation* ec = apm()->echo_cancellation();
  if (ec == nullptr) return;
  if (!on) {
    // Off means no echo canceller at all: the mobile one, when it is the
    // one running, goes off too.
    webrtc::EchoControlMobile* ecm = apm()->echo_control_mobile();
    if (ecm != nullptr && ecm->is_enabled()) ecm->Enable(false);
  }
  if (ec->is_enabled() == on) return;
  ec->enable_metrics(on);
  ec->Enable(on);
}

void AudioEngineControl::setNoiseSuppressionLevel(int32_t level) {
  if (!isReady()) return;
  webrtc::NoiseSuppression* ns = apm()->noise_suppression();
  if (ns != nullptr && ns->level() != level) ns->set_level(level);
}

void AudioEngineControl::enableNoiseSuppressor(bool on) {
  if (!isReady()) return;
  webrtc::NoiseSuppression* ns = apm()->noise_suppression();
  if (ns != nullptr && ns->is_enabled() != on) ns->Enable(on);
}

void AudioEngineControl::setGainControlMode(int32_t mode) {
  if (!isReady()) return;
  webrtc::GainControl* gc = apm()->gain_control();
  if (gc != nullptr && gc->mode() != mode) {
    gc->set_mode(static_cast<webrtc::GainControl::Mode>(mode));
  }
}

void AudioEngineControl::setGainControlCompressionGain(int32_t db) {
  if (!isReady()) return;
  webrtc::GainControl* gc = apm()->gain_control();
  if (gc != nullptr && gc->compression_gain_db() != db) gc->set_compression_gain_db(db);
}

void AudioEngineControl::setGainControlTargetLevel(int32_t dbfs) {
  if (!isReady()) return;
  webrtc::GainControl* gc = apm()->gain_control();
  if (gc != nullptr && gc->target_level_dbfs() != dbfs) gc->set_target_level_dbfs(dbfs);
}

void AudioEngineControl::enableGainControl(bool on) {
  if (!isReady()) return;
  webrtc::GainControl* gc = apm()->gain_control();
  if (gc == nullptr || gc->is_enabled() == on) return;
  gc->enable_limiter(on);
  gc->Enable(on);
}

void AudioEngineControl::enableMusicDetector(bool on) {
  if (!isReady()) return;
  webrtc::MusicDetection* md = apm()->music_detection();
  if (md->is_enabled() != on) md->Enable(on);
}

void AudioEngineControl::enableHighPassFilter(bool on) {
  if (!isReady()) return;
  webrtc::HighPassFilter* hpf = apm()->high_pass_filter();
  if (hpf->IsEnabled() != on) hpf->Enable(on);
}

void AudioEngineControl::enableHowlingControl(bool on) {
  if (!isReady()) return;
  webrtc::EffectFilters* howling = apm()->effect_filters();
  if (howling->is_enabled() != on) howling->Enable(on);
}

void AudioEngineControl::enableToneRemover(bool on) {
  if (!isReady()) return;
  webrtc::ApmConfig config = apm()->GetConfig();
  if (config.tone_remover.enabled == on) return;
  config.tone_remover.enabled = on;
  apm()->ApplyConfig(config);
}

void AudioEngineControl::enablePitchSmoother(bool on) {
  if (!isReady()) return;
  webrtc::ApmConfig config = apm()->GetConfig();
  if (config.pitch_smoother.enabled == on) return;
  config.pitch_smoother.enabled = on;
  apm()->ApplyConfig(config);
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

void AudioEngineControl::setAudioScenario(int scenario) {
  if (!isReady()) return;
  if (ITransmitMixer* mixer = core_->transmitMixer()) mixer->setAudioScenario(scenario);
}

}  // namespace rtc
}  // namespace qovix
