#include "media_engine2/qovix/modules/audio_processing/agc/agc_manager_direct.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "media_engine2/qovix/modules/audio_processing/agc/agc2_level_analysis.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

const int kLevelGainDb[256] = {
    -56, -54, -52, -50, -48, -47, -45, -43, -42, -40, -38, -37, -35, -34, -33, -31, -30, -29, -27,
    -26, -25, -24, -23, -22, -20, -19, -18, -17, -16, -15, -14, -14, -13, -12, -11, -10, -9,  -8,
    -8,  -7,  -6,  -5,  -5,  -4,  -3,  -2,  -2,  -1,  0,   0,   1,   1,   2,   3,   3,   4,   4,
    5,   5,   6,   6,   7,   7,   8,   8,   9,   9,   10,  10,  11,  11,  12,  12,  13,  13,  13,
    14,  14,  15,  15,  15,  16,  16,  17,  17,  17,  18,  18,  18,  19,  19,  19,  20,  20,  21,
    21,  21,  22,  22,  22,  23,  23,  23,  24,  24,  24,  24,  25,  25,  25,  26,  26,  26,  27,
    27,  27,  28,  28,  28,  28,  29,  29,  29,  30,  30,  30,  30,  31,  31,  31,  32,  32,  32,
    32,  33,  33,  33,  33,  34,  34,  34,  35,  35,  35,  35,  36,  36,  36,  36,  37,  37,  37,
    38,  38,  38,  38,  39,  39,  39,  39,  40,  40,  40,  40,  41,  41,  41,  41,  42,  42,  42,
    42,  43,  43,  43,  44,  44,  44,  44,  45,  45,  45,  45,  46,  46,  46,  46,  47,  47,  47,
    47,  48,  48,  48,  48,  49,  49,  49,  49,  50,  50,  50,  50,  51,  51,  51,  51,  52,  52,
    52,  52,  53,  53,  53,  53,  54,  54,  54,  54,  55,  55,  55,  55,  56,  56,  56,  56,  57,
    57,  57,  57,  58,  58,  58,  58,  59,  59,  59,  59,  60,  60,  60,  60,  61,  61,  61,  61,
    62,  62,  62,  62,  63,  63,  63,  63,  64,
};

namespace {

std::atomic<int> g_manager_count{0};
std::atomic<metrics::RtcHistogram*> g_clipping_allowed{nullptr};
std::atomic<metrics::RtcHistogram*> g_set_level{nullptr};
std::atomic<metrics::RtcHistogram*> g_gain_applied{nullptr};
std::atomic<metrics::RtcHistogram*> g_gain_updated{nullptr};

std::unique_ptr<AgcLevelAnalysis> makeAnalysis(bool use_agc2, ApmDataDumper* dumper) {
  if (use_agc2) return std::unique_ptr<AgcLevelAnalysis>(new Agc2LevelAnalysis(dumper));
  return std::unique_ptr<AgcLevelAnalysis>(new AgcLevelAnalysis());
}

}  // namespace

AgcManagerDirect::AgcManagerDirect(GainControl* gain_control, VolumeCallbacks* volume_callbacks,
                                   int startup_min_level, int clipped_level_min,
                                   bool use_agc2_level_estimation, bool disable_digital_adaptive)
    : data_dumper_(new ApmDataDumper(g_manager_count.fetch_add(1, std::memory_order_relaxed))),
      analysis_(makeAnalysis(use_agc2_level_estimation, data_dumper_.get())),
      gain_control_(gain_control),
      volume_callbacks_(volume_callbacks),
      use_agc2_level_estimation_(use_agc2_level_estimation),
      disable_digital_adaptive_(disable_digital_adaptive),
      startup_min_level_(std::min(kMaxMicLevel, std::max(kMinMicLevel, startup_min_level))),
      clipped_level_min_(clipped_level_min) {}

AgcManagerDirect::AgcManagerDirect(std::unique_ptr<AgcLevelAnalysis> analysis,
                                   GainControl* gain_control, VolumeCallbacks* volume_callbacks,
                                   int startup_min_level, int clipped_level_min,
                                   bool disable_digital_adaptive)
    : data_dumper_(new ApmDataDumper(g_manager_count.fetch_add(1, std::memory_order_relaxed))),
      analysis_(std::move(analysis)),
      gain_control_(gain_control),
      volume_callbacks_(volume_callbacks),
      use_agc2_level_estimation_(false),
      disable_digital_adaptive_(disable_digital_adaptive),
      startup_min_level_(std::min(kMaxMicLevel, std::max(kMinMicLevel, startup_min_level))),
      clipped_level_min_(clipped_level_min) {}

AgcManagerDirect::~AgcManagerDirect() {
  analysis_.reset();
  data_dumper_.reset();
}

int AgcManagerDirect::Initialize() {
  if (initialized_) return 0;
  max_level_ = kMaxMicLevel;
  max_compression_gain_ = kMaxCompressionGain;
  target_compression_ = disable_digital_adaptive_ ? 0 : kDefaultCompressionGain;
  compression_ = target_compression_;
  compression_accumulator_ = static_cast<float>(compression_);
  capture_muted_ = false;
  check_volume_on_next_process_ = true;
  data_dumper_->startNewRecordingSet();

  if (gain_control_->set_mode(GainControl::kFixedDigital) != 0) {
    RTC_LOG(LS_ERROR) << "set_mode(GainControl::kFixedDigital) failed.";
    return -1;
  }
  if (gain_control_->set_target_level_dbfs(disable_digital_adaptive_ ? 0 : 2) != 0) {
    RTC_LOG(LS_ERROR) << "set_target_level_dbfs() failed.";
    return -1;
  }
  if (gain_control_->set_compression_gain_db(disable_digital_adaptive_ ? 0 : 7) != 0) {
    RTC_LOG(LS_ERROR) << "set_compression_gain_db() failed.";
    return -1;
  }
  if (gain_control_->enable_limiter(!disable_digital_adaptive_) != 0) {
    RTC_LOG(LS_ERROR) << "enable_limiter() failed.";
    return -1;
  }
  initialized_ = true;
  return 0;
}

void AgcManagerDirect::LimitMaxLevel(int level) {
  max_level_ = level;
  // The compression makes up for part of the lost microphone range.
  const float span = static_cast<float>(kMaxMicLevel - clipped_level_min_);
  const float extra = span != 0.0f ? std::floor((255.0f - static_cast<float>(max_level_)) / span *
                                                    static_cast<float>(kSurplusCompressionGain) +
                                                0.5f)
                                   : 0.0f;
  max_compression_gain_ = kMaxCompressionGain + static_cast<int>(extra);
}

void AgcManagerDirect::AnalyzePreProcess(const int16_t* audio, size_t num_channels,
                                         size_t samples_per_channel) {
  if (capture_muted_) return;
  if (frames_since_clipped_ < kClippedWaitFrames) {
    ++frames_since_clipped_;
    return;
  }
  const float ratio = analysis_->ClippedRatio(audio, num_channels * samples_per_channel);
  if (ratio > kClippedRatioThreshold) {
    LimitMaxLevel(std::max(max_level_ - kClippedLevelStep, clipped_level_min_));
    metrics::HistogramAddEnumeration(&g_clipping_allowed,
                                     "WebRTC.Audio.AgcClippingAdjustmentAllowed", 2,
                                     level_ - kClippedLevelStep >= clipped_level_min_ ? 1 : 0);
    if (level_ > clipped_level_min_) {
      ApplyMicLevel(std::max(level_ - kClippedLevelStep, clipped_level_min_));
      analysis_->Reset();
    }
    frames_since_clipped_ = 0;
  }
}

void AgcManagerDirect::ApplyMicLevel(int new_level) {
  const int current = volume_callbacks_->GetMicVolume();
  if (current == 0) return;
  if (current < 0 || current > kMaxMicLevel) {
    RTC_LOG(LS_ERROR) << "VolumeCallbacks returned an invalid level=" << current;
    return;
  }
  if (current > level_ + kLevelQuantizationSlack || current < level_ - kLevelQuantizationSlack) {
    // The user moved the volume: take it as the new starting point.
    level_ = current;
    if (level_ > max_level_) LimitMaxLevel(level_);
    analysis_->Reset();
    return;
  }
  new_level = std::min(new_level, max_level_);
  if (new_level == level_) return;
  volume_callbacks_->SetMicVolume(new_level);
  level_ = new_level;
}

void AgcManagerDirect::CheckMicLevel() {
  int value = volume_callbacks_->GetMicVolume();
  if (value == 0 && !startup_) return;
  if (value < 0 || value > kMaxMicLevel) {
    RTC_LOG(LS_ERROR) << "[agc] VolumeCallbacks returned an invalid level=" << value;
    return;
  }
  const int minimum = startup_ ? startup_min_level_ : kMinMicLevel;
  if (value < minimum) {
    volume_callbacks_->SetMicVolume(minimum);
    value = minimum;
  }
  analysis_->Reset();
  level_ = value;
  startup_ = false;
}

void AgcManagerDirect::Process(const int16_t* audio, size_t length, int sample_rate_hz) {
  if (capture_muted_) return;
  if (check_volume_on_next_process_) {
    check_volume_on_next_process_ = false;
    CheckMicLevel();
  }
  analysis_->Process(audio, length, sample_rate_hz);
  UpdateMicLevel();
  if (gain_control_->scenario_level() != 1 && !disable_digital_adaptive_) UpdateCompressionGain();
}

void AgcManagerDirect::UpdateMicLevel() {
  int error = 0;
  if (!analysis_->LevelErrorDb(&error)) return;
  const int e = error + kMinCompressionGain;
  const int raw = error <= 0 ? kMinCompressionGain : std::min(e, max_compression_gain_);
  if ((raw == max_compression_gain_ && target_compression_ == max_compression_gain_ - 1) ||
      (raw == kMinCompressionGain && target_compression_ == kMinCompressionGain + 1)) {
    target_compression_ = raw;
  } else {
    target_compression_ += (raw - target_compression_) / 2;
  }
  const int residual = std::min(kMaxResidualGainChange, std::max(-kMaxResidualGainChange, e - raw));
  if (residual == 0) return;
  const int old_level = level_;
  ApplyMicLevel(LevelForGainChange(residual, level_));
  if (level_ != old_level) {
    metrics::HistogramAddCounts(&g_set_level, "WebRTC.Audio.AgcSetLevel", 1, kMaxMicLevel, 50,
                                level_);
    analysis_->Reset();
  }
}

int AgcManagerDirect::LevelForGainChange(int gain_error, int level) {
  // Levels outside the table cannot be looked up; they are left alone.
  if (level < 0 || level > kMaxMicLevel) return level;
  int new_level = level;
  if (gain_error > 0) {
    while (new_level < kMaxMicLevel &&
           (new_level == level || kLevelGainDb[new_level] - kLevelGainDb[level] < gain_error)) {
      ++new_level;
    }
  } else if (gain_error < 0) {
    while (new_level > kMinMicLevel &&
           (new_level == level || kLevelGainDb[new_level] - kLevelGainDb[level] > gain_error)) {
      --new_level;
    }
  }
  return new_level;
}

void AgcManagerDirect::UpdateCompressionGain() {
  if (++calls_since_last_gain_log_ == 100) {
    calls_since_last_gain_log_ = 0;
    metrics::HistogramAddCounts(&g_gain_applied, "WebRTC.Audio.Agc.DigitalGainApplied", 0,
                                kMaxCompressionGain, kMaxCompressionGain + 1, compression_);
  }
  if (compression_ == target_compression_) return;
  if (target_compression_ > compression_) {
    compression_accumulator_ += kCompressionGainStep;
  } else {
    compression_accumulator_ -= kCompressionGainStep;
  }
  const int nearest = static_cast<int>(std::floor(compression_accumulator_ + 0.5f));
  const int new_compression =
      std::fabs(compression_accumulator_ - static_cast<float>(nearest)) < kCompressionGainStep / 2
          ? nearest
          : compression_;
  if (new_compression != compression_) {
    metrics::HistogramAddCounts(&g_gain_updated, "WebRTC.Audio.Agc.DigitalGainUpdated", 0,
                                kMaxCompressionGain, kMaxCompressionGain + 1, new_compression);
    compression_ = new_compression;
    compression_accumulator_ = static_cast<float>(new_compression);
    if (gain_control_->set_compression_gain_db(compression_) != 0) {
      RTC_LOG(LS_ERROR) << "set_compression_gain_db(" << compression_ << ") failed.";
    }
  }
}

void AgcManagerDirect::SetCaptureMuted(bool muted) {
  if (muted == capture_muted_) return;
  capture_muted_ = muted;
  if (!muted) check_volume_on_next_process_ = true;
}

float AgcManagerDirect::VoiceProbability() const { return analysis_->VoiceProbability(); }

}  // namespace webrtc
