#include "media_engine2/qovix/modules/audio_processing/echo_cancellation_impl.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_core.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_frontend.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr int kUnsupportedFunctionError = -4;
constexpr int kNotEnabledError = -12;
constexpr int kStreamParameterNotSetError = -11;
constexpr int kSoundCardRate = 48000;
constexpr int kScenarioFilterModes[6] = {0, 1, 2, 3, 3, 0};
constexpr double kMetricFloor = -50.0;

int MapError(int error) {
  switch (error) {
    case 0:
      return AudioProcessing::kNoError;
    case kAecFeatureOffError:
      return kUnsupportedFunctionError;
    case kAecBadParameterError:
      return AudioProcessing::kBadParameterError;
    case kAecDriftWarning:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace

void AecInstanceDeleter::operator()(AecInstance* aec) const { aecFree(aec); }

EchoCancellationImpl::EchoCancellationImpl() = default;
EchoCancellationImpl::~EchoCancellationImpl() = default;

int EchoCancellationImpl::enable_drift_compensation(bool enable) {
  return SetAndConfigure(&drift_compensation_enabled_, enable);
}

bool EchoCancellationImpl::is_drift_compensation_enabled() const {
  return Locked(drift_compensation_enabled_);
}

void EchoCancellationImpl::set_stream_drift_samples(int drift) {
  rtc::ScopedMutexLock lock(&lock_);
  stream_drift_samples_ = drift;
  drift_set_ = true;
}

int EchoCancellationImpl::stream_drift_samples() const { return Locked(stream_drift_samples_); }

int EchoCancellationImpl::set_suppression_level(int level) {
  // Negative levels are refused as well: they name no level.
  if (level < 0 || level > 2) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&suppression_level_, level);
}

EchoCancellation::SuppressionLevel EchoCancellationImpl::suppression_level() const {
  return static_cast<SuppressionLevel>(Locked(suppression_level_));
}

bool EchoCancellationImpl::stream_has_echo() const { return Locked(stream_has_echo_); }

int EchoCancellationImpl::enable_metrics(bool enable) {
  return SetAndConfigure(&metrics_enabled_, enable);
}

bool EchoCancellationImpl::are_metrics_enabled() const {
  rtc::ScopedMutexLock lock(&lock_);
  return enabled_ && metrics_enabled_;
}

int EchoCancellationImpl::enable_delay_logging(bool enable) {
  return SetAndConfigure(&delay_logging_enabled_, enable);
}

bool EchoCancellationImpl::is_delay_logging_enabled() const {
  rtc::ScopedMutexLock lock(&lock_);
  return enabled_ && delay_logging_enabled_;
}

bool EchoCancellationImpl::is_delay_agnostic_enabled() const {
  return Locked(delay_agnostic_enabled_);
}

bool EchoCancellationImpl::is_extended_filter_enabled() const {
  return Locked(extended_filter_enabled_);
}

int EchoCancellationImpl::set_scenario_level(int level) {
  if (level < 0 || level > 5) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&scenario_level_, level);
}

int EchoCancellationImpl::scenario_level() const { return Locked(scenario_level_); }

int EchoCancellationImpl::set_delay_mode(int mode) {
  if (mode < 0 || mode > 2) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&delay_mode_, mode);
}

int EchoCancellationImpl::delay_mode() const { return Locked(delay_mode_); }

int EchoCancellationImpl::set_suppression_override(int value) {
  if (value < 0 || value > 4) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&suppression_override_, value);
}

int EchoCancellationImpl::suppression_override() const { return Locked(suppression_override_); }

int EchoCancellationImpl::GetMetrics(Metrics* metrics) const {
  if (metrics == nullptr) return AudioProcessing::kNullPointerError;
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || !metrics_enabled_) return kNotEnabledError;
  std::memset(metrics, 0, sizeof(*metrics));
  if (handles_.empty()) return AudioProcessing::kUnspecifiedError;
  AecMetrics m;
  const int error = aecGetMetrics(handles_[0].get(), &m);
  if (error != 0) return MapError(error);
  auto copy = [](const AecMetricLevel& from, Metrics::Level* to) {
    *to = {from.instant, from.average, from.max, from.min};
  };
  copy(m.residualEchoLoss, &metrics->residual_echo_return_loss);
  copy(m.erl, &metrics->echo_return_loss);
  copy(m.erle, &metrics->echo_return_loss_enhancement);
  copy(m.nlpAttenuation, &metrics->a_nlp);
  metrics->divergent_filter_fraction = m.divergentFilterFraction;
  return AudioProcessing::kNoError;
}

const AecCore* EchoCancellationImpl::aec_core() const {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || handles_.empty()) return nullptr;
  return aecCore(handles_[0].get());
}

void EchoCancellationImpl::Initialize(int sample_rate_hz, size_t num_render_channels,
                                      size_t num_output_channels,
                                      size_t /*num_processing_channels*/) {
  SetFormat(sample_rate_hz, num_render_channels, num_output_channels);
}

void EchoCancellationImpl::InitializeLocked() {
  // The list only grows: fewer channels later use the first cancellers.
  if (!MakeHandlesLocked(PairCountLocked(), HandleCount::kKeepSpares, &aecCreate)) {
    return;
  }
  for (HandlePtr& canceller : handles_) {
    const int error = aecInit(canceller.get(), sample_rate_hz_, kSoundCardRate);
    RTC_CHECK_EQ(0, error);
  }
  ConfigureLocked();
}

int EchoCancellationImpl::ConfigureLocked() {
  if (scenario_level_ < 0 || scenario_level_ > 5 || delay_mode_ < 0 || delay_mode_ > 2 ||
      suppression_override_ != 0) {
    return AudioProcessing::kBadParameterError;
  }
  AecConfig config;
  config.suppressionLevel = static_cast<int16_t>(
      suppression_level_ >= 0 && suppression_level_ <= 2 ? suppression_level_ : -1);
  config.driftCompensation = drift_compensation_enabled_ ? 1 : 0;
  config.metricsEnabled = metrics_enabled_ ? 1 : 0;
  config.delayLogging = delay_logging_enabled_ ? 1 : 0;
  config.filterMode = static_cast<int16_t>(kScenarioFilterModes[scenario_level_]);
  config.delayMode = static_cast<int16_t>(delay_mode_);
  config.suppressionOverride = 0;
  return ForEachHandleLocked(
      [&config](AecInstance* canceller) { return MapError(aecSetConfig(canceller, config)); });
}

void EchoCancellationImpl::SetExtraOptions(const KeyedOptionMap& options) {
  rtc::ScopedMutexLock lock(&lock_);
  extended_filter_enabled_ = options.Get<ExtendedFilter>().enabled;
  delay_agnostic_enabled_ = options.Get<DelayAgnostic>().enabled;
  refined_adaptive_filter_enabled_ = options.Get<RefinedAdaptiveFilter>().enabled;
  ConfigureLocked();
}

void EchoCancellationImpl::EnableMetricsAndDelayLogging() {
  rtc::ScopedMutexLock lock(&lock_);
  metrics_enabled_ = true;
  delay_logging_enabled_ = true;
  ConfigureLocked();
}

void EchoCancellationImpl::PackRenderAudio(const AudioBuffer& render, std::vector<float>* packed) {
  packed->clear();
  const size_t outputs = packed_output_channels_.load(std::memory_order_relaxed);
  const size_t renders = render.ChannelCount();
  const size_t frames = std::min<size_t>(render.FramesPerBand(), 160);
  for (size_t out = 0; out < outputs; ++out) {
    for (size_t r = 0; r < renders; ++r) {
      const float* low = render.BandsFloat(r)[0];
      packed->insert(packed->end(), low, low + frames);
    }
  }
}

void EchoCancellationImpl::ProcessRenderAudio(const std::vector<float>& packed) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || handles_.empty()) return;
  const size_t slices = num_output_channels_ * num_render_channels_;
  if (slices == 0) return;
  const size_t slice = packed.size() / slices;
  for (size_t k = 0; k < slices && k < handles_.size(); ++k) {
    aecBufferFarend(handles_[k].get(), packed.data() + k * slice, slice);
  }
}

int EchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* capture, int stream_delay_ms,
                                              const uint8_t* flags) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return AudioProcessing::kNoError;
  if (drift_compensation_enabled_ && !drift_set_) return kStreamParameterNotSetError;
  stream_has_echo_ = false;
  const int16_t delay = static_cast<int16_t>(std::min(std::max(stream_delay_ms, -32768), 32767));
  const size_t frames = capture->FramesPerBand();
  const size_t bands = capture->BandCount();
  size_t k = 0;
  for (size_t i = 0; i < capture->ChannelCount(); ++i) {
    float* const* channel = capture->MutableBandsFloat(i);
    for (size_t r = 0; r < num_render_channels_ && k < handles_.size(); ++r, ++k) {
      const int error = aecProcess(handles_[k].get(), channel, bands, channel, frames, delay,
                                   stream_drift_samples_, flags);
      if (error != 0 && error != kAecDriftWarning) return MapError(error);
      int state = 0;
      const int state_error = aecGetEchoState(handles_[k].get(), &state);
      if (state_error != 0) return MapError(state_error);
      if (state == 1) stream_has_echo_ = true;
    }
  }
  drift_set_ = false;
  return AudioProcessing::kNoError;
}

int EchoCancellationImpl::GetSystemDelayInSamples() const {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || handles_.empty()) return 0;
  return aecCoreSystemDelay(aecCore(handles_[0].get()));
}

void EchoCancellationImpl::GetStatistics(ApmStatistics* stats) const {
  rtc::ScopedMutexLock lock(&lock_);
  if (handles_.empty()) {
    stats->echo_return_loss = 0.0;
    stats->echo_return_loss_enhancement = 0.0;
    stats->divergent_filter_fraction = 0.0;
    stats->fourth_echo_metric = 0.0;
    stats->delay_ms = 0;
    return;
  }
  AecMetrics m;
  if (aecGetMetrics(handles_[0].get(), &m) != 0) return;
  stats->echo_return_loss = std::max<double>(m.erl.average, kMetricFloor);
  stats->echo_return_loss_enhancement = std::max<double>(m.erle.average, kMetricFloor);
  stats->divergent_filter_fraction = m.divergentFilterFraction;
  stats->fourth_echo_metric = std::max<double>(m.nlpAttenuation.average, kMetricFloor);
  stats->delay_ms = aecDelayAdjustmentMs(handles_[0].get());
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std, float* fraction_poor) const {
  if (median == nullptr || std == nullptr) return AudioProcessing::kNullPointerError;
  float local_fraction = 0.f;
  if (fraction_poor == nullptr) fraction_poor = &local_fraction;
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || !delay_logging_enabled_) return kNotEnabledError;
  if (handles_.empty()) return AudioProcessing::kUnspecifiedError;
  return MapError(aecGetDelayMetrics(handles_[0].get(), median, std, fraction_poor));
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std) const {
  float fraction_poor = 0.f;
  return GetDelayMetrics(median, std, &fraction_poor);
}

std::string EchoCancellationImpl::GetExperimentsDescription() const {
  rtc::ScopedMutexLock lock(&lock_);
  return refined_adaptive_filter_enabled_ ? "RefinedAdaptiveFilter;" : "";
}

const AecInstance* EchoCancellationImpl::CancellerForTest(size_t index) const {
  return HandleForTest(index);
}

size_t EchoCancellationImpl::CancellerCountForTest() const {
  rtc::ScopedMutexLock lock(&lock_);
  return handles_.size();
}

EchoCancellationProxy::EchoCancellationProxy(AudioProcessing* apm, EchoCancellationImpl* impl)
    : apm_(apm), impl_(impl) {}

int EchoCancellationProxy::Enable(bool enable) {
  SwitchEchoCanceller(apm_, enable, /*mobile=*/false);
  impl_->Enable(enable);
  return AudioProcessing::kNoError;
}

bool EchoCancellationProxy::is_enabled() const { return impl_->is_enabled(); }
int EchoCancellationProxy::enable_drift_compensation(bool enable) {
  return impl_->enable_drift_compensation(enable);
}
bool EchoCancellationProxy::is_drift_compensation_enabled() const {
  return impl_->is_drift_compensation_enabled();
}
void EchoCancellationProxy::set_stream_drift_samples(int drift) {
  impl_->set_stream_drift_samples(drift);
}
int EchoCancellationProxy::stream_drift_samples() const { return impl_->stream_drift_samples(); }
int EchoCancellationProxy::set_suppression_level(int level) {
  return impl_->set_suppression_level(level);
}
EchoCancellation::SuppressionLevel EchoCancellationProxy::suppression_level() const {
  return impl_->suppression_level();
}
bool EchoCancellationProxy::stream_has_echo() const { return impl_->stream_has_echo(); }
int EchoCancellationProxy::enable_metrics(bool enable) { return impl_->enable_metrics(enable); }
bool EchoCancellationProxy::are_metrics_enabled() const { return impl_->are_metrics_enabled(); }
int EchoCancellationProxy::GetMetrics(Metrics* metrics) const { return impl_->GetMetrics(metrics); }
int EchoCancellationProxy::enable_delay_logging(bool enable) {
  return impl_->enable_delay_logging(enable);
}
bool EchoCancellationProxy::is_delay_logging_enabled() const {
  return impl_->is_delay_logging_enabled();
}
int EchoCancellationProxy::GetDelayMetrics(int* median, int* std) const {
  return impl_->GetDelayMetrics(median, std);
}
int EchoCancellationProxy::GetDelayMetrics(int* median, int* std, float* fraction_poor) const {
  return impl_->GetDelayMetrics(median, std, fraction_poor);
}
int EchoCancellationProxy::set_scenario_level(int level) {
  return impl_->set_scenario_level(level);
}
int EchoCancellationProxy::scenario_level() const { return impl_->scenario_level(); }
int EchoCancellationProxy::set_delay_mode(int mode) { return impl_->set_delay_mode(mode); }
int EchoCancellationProxy::delay_mode() const { return impl_->delay_mode(); }
int EchoCancellationProxy::set_suppression_override(int value) {
  return impl_->set_suppression_override(value);
}
int EchoCancellationProxy::suppression_override() const { return impl_->suppression_override(); }
const AecCore* EchoCancellationProxy::aec_core() const { return impl_->aec_core(); }
bool EchoCancellationProxy::is_delay_agnostic_enabled() const {
  return impl_->is_delay_agnostic_enabled();
}
bool EchoCancellationProxy::is_extended_filter_enabled() const {
  return impl_->is_extended_filter_enabled();
}

}  // namespace webrtc
