#include "media_engine2/qovix/modules/audio_processing/gain_control_impl.h"

#include <algorithm>
#include <atomic>

#include "media_engine2/qovix/modules/audio_processing/agc/legacy/legacy_agc.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr int kScenarioTable[6] = {0, 1, 2, 3, 3, 0};

// Instance indexes of the dumpers, each type counted from 1.
std::atomic<int> g_gain_control_count{0};
std::atomic<int> g_agc_manager_face_count{0};

int NextIndex(std::atomic<int>* counter) {
  return counter->fetch_add(1, std::memory_order_relaxed) + 1;
}

int16_t CoreMode(GainControl::Mode mode) {
  switch (mode) {
    case GainControl::kAdaptiveAnalog:
      return kLegacyAgcAdaptiveAnalog;
    case GainControl::kAdaptiveDigital:
      return kLegacyAgcAdaptiveDigital;
    case GainControl::kFixedDigital:
      return kLegacyAgcFixedDigital;
  }
  return -1;
}

}  // namespace

void LegacyAgcStateDeleter::operator()(LegacyAgcState* state) const { legacyAgcFree(state); }

GainControlImpl::GainControlImpl()
    : data_dumper_(new ApmDataDumper(NextIndex(&g_gain_control_count))) {}
GainControlImpl::~GainControlImpl() = default;

int GainControlImpl::set_stream_analog_level(int level) {
  rtc::ScopedMutexLock lock(&lock_);
  // A refused level still counts as given: the frame runs with the last one.
  analog_level_set_ = true;
  if (level < minimum_capture_level_ || level > maximum_capture_level_) {
    return AudioProcessing::kBadParameterError;
  }
  analog_capture_level_ = level;
  return AudioProcessing::kNoError;
}

int GainControlImpl::stream_analog_level() const { return Locked(analog_capture_level_); }

int GainControlImpl::set_mode(Mode mode) {
  if (CoreMode(mode) < 0) return AudioProcessing::kBadParameterError;
  rtc::ScopedMutexLock lock(&lock_);
  mode_ = mode;
  InitializeLocked();
  return AudioProcessing::kNoError;
}

GainControl::Mode GainControlImpl::mode() const { return Locked(mode_); }

int GainControlImpl::set_target_level_dbfs(int level) {
  if (level < 0 || level > 31) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&target_level_dbfs_, level);
}

int GainControlImpl::target_level_dbfs() const { return Locked(target_level_dbfs_); }

int GainControlImpl::set_compression_gain_db(int gain) {
  if (gain < 0 || gain > 90) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&compression_gain_db_, gain);
}

int GainControlImpl::compression_gain_db() const { return Locked(compression_gain_db_); }

int GainControlImpl::enable_limiter(bool enable) {
  return SetAndConfigure(&limiter_enabled_, enable);
}

bool GainControlImpl::is_limiter_enabled() const { return Locked(limiter_enabled_); }

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  if (minimum < 0 || maximum > 65535 || maximum < minimum) {
    return AudioProcessing::kBadParameterError;
  }
  rtc::ScopedMutexLock lock(&lock_);
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  InitializeLocked();
  return AudioProcessing::kNoError;
}

int GainControlImpl::analog_level_minimum() const { return Locked(minimum_capture_level_); }

int GainControlImpl::analog_level_maximum() const { return Locked(maximum_capture_level_); }

bool GainControlImpl::stream_is_saturated() const { return Locked(stream_is_saturated_); }

int GainControlImpl::set_scenario_level(int level) {
  // Negative levels are refused too: they would index before the table.
  if (level < 0 || level > 5) return AudioProcessing::kBadParameterError;
  rtc::ScopedMutexLock lock(&lock_);
  scenario_level_ = kScenarioTable[level];
  return AudioProcessing::kNoError;
}

int GainControlImpl::scenario_level() const { return Locked(scenario_level_); }

void GainControlImpl::Initialize(size_t num_channels, int sample_rate_hz) {
  rtc::ScopedMutexLock lock(&lock_);
  has_format_ = true;
  num_channels_ = num_channels;
  sample_rate_hz_ = sample_rate_hz;
  InitializeLocked();
}

void GainControlImpl::InitializeLocked() {
  data_dumper_->startNewRecordingSet();
  if (!MakeHandlesLocked(num_channels_, HandleCount::kExact, &legacyAgcCreate)) return;
  for (HandlePtr& core : handles_) {
    legacyAgcInit(core.get(), minimum_capture_level_, maximum_capture_level_, CoreMode(mode_),
                  static_cast<uint32_t>(sample_rate_hz_));
  }
  capture_levels_.assign(handles_.size(), analog_capture_level_);
  ConfigureLocked();
}

int GainControlImpl::ConfigureLocked() {
  LegacyAgcConfig config;
  config.target_level_dbfs = static_cast<int16_t>(target_level_dbfs_);
  config.compression_gain_db = static_cast<int16_t>(compression_gain_db_);
  config.limiter_enable = limiter_enabled_ ? 1 : 0;
  return ForEachHandleLocked(
      [&config](LegacyAgcState* core) { return legacyAgcSetConfig(core, config); });
}

void GainControlImpl::PackRenderAudio(const AudioBuffer& render, std::vector<int16_t>* packed) {
  packed->clear();
  const size_t channels = render.ChannelCount();
  const size_t frames = render.FramesPerBand();
  if (channels == 0) return;
  if (channels == 1) {
    const int16_t* low = render.Bands16(0)[0];
    packed->insert(packed->end(), low, low + frames);
    return;
  }
  // The channels' mean, as the capture side would hear them mixed.
  for (size_t i = 0; i < frames; ++i) {
    int32_t sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += render.Bands16(c)[0][i];
    packed->push_back(static_cast<int16_t>(sum / static_cast<int32_t>(channels)));
  }
}

void GainControlImpl::ProcessRenderAudio(const std::vector<int16_t>& packed) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return;
  for (HandlePtr& core : handles_) legacyAgcMeasureRender(core.get(), packed.data(), packed.size());
}

int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* capture) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return AudioProcessing::kNoError;
  const size_t channels = std::min(handles_.size(), capture->ChannelCount());
  for (size_t i = 0; i < channels; ++i) {
    LegacyAgcState* core = handles_[i].get();
    int16_t* const* bands = capture->MutableBands16(i);
    if (mode_ == kAdaptiveAnalog) {
      capture_levels_[i] = analog_capture_level_;
      if (legacyAgcMeasureCapture(core, bands, capture->BandCount(), capture->FramesPerBand()) !=
          0) {
        return AudioProcessing::kUnspecifiedError;
      }
    } else if (mode_ == kAdaptiveDigital) {
      int32_t level = 0;
      const int error =
          legacyAgcEmulateMicLevel(core, bands, capture->BandCount(), capture->FramesPerBand(),
                                   analog_capture_level_, &level);
      capture_levels_[i] = level;
      if (error != 0) return AudioProcessing::kUnspecifiedError;
    }
  }
  return AudioProcessing::kNoError;
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* capture, bool stream_has_echo) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return AudioProcessing::kNoError;
  if (mode_ == kAdaptiveAnalog && !analog_level_set_) {
    return AudioProcessing::kStreamParameterNotSetError;
  }
  stream_is_saturated_ = false;
  const size_t channels = std::min(handles_.size(), capture->ChannelCount());
  for (size_t i = 0; i < channels; ++i) {
    int16_t* const* bands = capture->MutableBands16(i);
    int32_t level = 0;
    uint8_t saturation = 0;
    if (legacyAgcProcess(handles_[i].get(), bands, capture->BandCount(), capture->FramesPerBand(),
                         bands, capture_levels_[i], &level, stream_has_echo ? 1 : 0,
                         &saturation) != 0) {
      return AudioProcessing::kUnspecifiedError;
    }
    capture_levels_[i] = level;
    if (saturation == 1) stream_is_saturated_ = true;
  }
  if (mode_ == kAdaptiveAnalog && !capture_levels_.empty()) {
    int64_t sum = 0;
    for (const int capture_level : capture_levels_) sum += capture_level;
    analog_capture_level_ = static_cast<int>(sum / static_cast<int64_t>(capture_levels_.size()));
  }
  analog_level_set_ = false;
  return AudioProcessing::kNoError;
}

const LegacyAgcState* GainControlImpl::CoreForTest(size_t channel) const {
  return HandleForTest(channel);
}

GainControlForAgcManager::GainControlForAgcManager(GainControlImpl* gain_control)
    : data_dumper_(new ApmDataDumper(NextIndex(&g_agc_manager_face_count))),
      gain_control_(gain_control) {}

GainControlForAgcManager::~GainControlForAgcManager() = default;

void GainControlForAgcManager::Initialize() { data_dumper_->startNewRecordingSet(); }

int GainControlForAgcManager::Enable(bool enable) { return gain_control_->Enable(enable); }
bool GainControlForAgcManager::is_enabled() const { return gain_control_->is_enabled(); }

int GainControlForAgcManager::set_stream_analog_level(int level) {
  {
    rtc::ScopedMutexLock lock(&lock_);
    level_flag_ = true;
    volume_ = level;
  }
  return gain_control_->set_stream_analog_level(level);
}

int GainControlForAgcManager::stream_analog_level() const {
  rtc::ScopedMutexLock lock(&lock_);
  level_flag_ = false;
  return volume_;
}

int GainControlForAgcManager::set_mode(Mode mode) { return gain_control_->set_mode(mode); }
GainControl::Mode GainControlForAgcManager::mode() const { return gain_control_->mode(); }
int GainControlForAgcManager::set_target_level_dbfs(int level) {
  return gain_control_->set_target_level_dbfs(level);
}
int GainControlForAgcManager::target_level_dbfs() const {
  return gain_control_->target_level_dbfs();
}
int GainControlForAgcManager::set_compression_gain_db(int gain) {
  return gain_control_->set_compression_gain_db(gain);
}
int GainControlForAgcManager::compression_gain_db() const {
  return gain_control_->compression_gain_db();
}
int GainControlForAgcManager::enable_limiter(bool enable) {
  return gain_control_->enable_limiter(enable);
}
bool GainControlForAgcManager::is_limiter_enabled() const {
  return gain_control_->is_limiter_enabled();
}
int GainControlForAgcManager::set_analog_level_limits(int minimum, int maximum) {
  return gain_control_->set_analog_level_limits(minimum, maximum);
}
int GainControlForAgcManager::analog_level_minimum() const {
  return gain_control_->analog_level_minimum();
}
int GainControlForAgcManager::analog_level_maximum() const {
  return gain_control_->analog_level_maximum();
}
bool GainControlForAgcManager::stream_is_saturated() const {
  return gain_control_->stream_is_saturated();
}
int GainControlForAgcManager::set_scenario_level(int level) {
  return gain_control_->set_scenario_level(level);
}
int GainControlForAgcManager::scenario_level() const { return gain_control_->scenario_level(); }

void GainControlForAgcManager::SetMicVolume(int volume) {
  rtc::ScopedMutexLock lock(&lock_);
  volume_ = volume;
}

int GainControlForAgcManager::GetMicVolume() {
  rtc::ScopedMutexLock lock(&lock_);
  return volume_;
}

bool GainControlForAgcManager::level_flag() const {
  rtc::ScopedMutexLock lock(&lock_);
  return level_flag_;
}

}  // namespace webrtc
