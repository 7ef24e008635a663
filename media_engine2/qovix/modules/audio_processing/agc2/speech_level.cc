#include "media_engine2/qovix/modules/audio_processing/agc2/speech_level.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr uint32_t kFullWindowMs = 1600;
constexpr float kLeak = 1.0f - 1.0f / 1600.0f;
constexpr uint32_t kSuperFrameMs = 400;
constexpr float kAttack = 0.99884939f;
constexpr float kAttackInput = 0.0011506081f;
constexpr float kDecay = 0.99976975f;
constexpr float kDecayInput = 0.00023025274f;

float marginFromTrial(const char* name, float low, float high, float fallback) {
  if (!field_trial::IsEnabled(name)) return fallback;
  const std::string value = field_trial::FindFullName(name);
  float parsed = -1.0f;
  if (std::sscanf(value.c_str(), "Enabled-%f", &parsed) == 1 && parsed >= low && parsed <= high) {
    return parsed;
  }
  return fallback;
}

}  // namespace

float initialMarginFromTrial() {
  return marginFromTrial("WebRTC-Audio-Agc2ForceInitialSaturationMargin", 12.0f, 25.0f, 20.0f);
}

float extraMarginFromTrial() {
  return marginFromTrial("WebRTC-Audio-Agc2ForceExtraSaturationMargin", 0.0f, 10.0f, 2.0f);
}

Agc2SaturationMargin::Agc2SaturationMargin(ApmDataDumper* dumper)
    : dumper_(dumper),
      margin_db_(initialMarginFromTrial()),
      extra_margin_db_(extraMarginFromTrial()) {}

float Agc2SaturationMargin::delayedPeakDbfs() const {
  return count_ > 0 ? slots_[0] : super_frame_peak_dbfs_;
}

void Agc2SaturationMargin::track(const VoiceResult& voice, float estimate_dbfs) {
  super_frame_peak_dbfs_ = std::max(super_frame_peak_dbfs_, voice.speech_peak_dbfs);
  super_frame_ms_ += 10;
  if (super_frame_ms_ > kSuperFrameMs) {
    super_frame_ms_ = 0;
    if (count_ == kPeakSlots) {
      std::copy(slots_.begin() + 1, slots_.end(), slots_.begin());
      slots_[kPeakSlots - 1] = super_frame_peak_dbfs_;
    } else {
      slots_[count_++] = super_frame_peak_dbfs_;
    }
    super_frame_peak_dbfs_ = -90.0f;
  }
  const float difference = delayedPeakDbfs() - estimate_dbfs;
  if (difference > margin_db_) {
    margin_db_ = margin_db_ * kAttack + difference * kAttackInput;
  } else {
    margin_db_ = margin_db_ * kDecay + difference * kDecayInput;
  }
  margin_db_ = std::min(kMaxMarginDb, std::max(kMinMarginDb, margin_db_));
}

void Agc2SaturationMargin::reset() {
  super_frame_ms_ = 0;
  super_frame_peak_dbfs_ = -90.0f;
  count_ = 0;
  slots_.fill(0.0f);
}

void Agc2SaturationMargin::dumpState() {
  if (dumper_ == nullptr || !ApmDataDumper::dumpingEnabled()) return;
  dumper_->dumpRaw("agc2_adaptive_saturation_protector_delayed_peak_dbfs", delayedPeakDbfs());
  dumper_->dumpRaw("agc2_adaptive_saturation_margin_db", margin_db_);
}

Agc2SpeechLevelTracker::Agc2SpeechLevelTracker(ApmDataDumper* dumper)
    : margin_(dumper), dumper_(dumper) {}

void Agc2SpeechLevelTracker::update(const VoiceResult& voice) {
  if (voice.speech_probability >= kAgc2SpeechThreshold) {
    float leak = 1.0f;
    if (speech_ms_ < kFullWindowMs) {
      speech_ms_ += 10;
    } else {
      leak = kLeak;
    }
    weighted_sum_ = weighted_sum_ * leak + voice.speech_probability * voice.speech_rms_dbfs;
    weight_sum_ = weight_sum_ * leak + voice.speech_probability;
    weighted_level_dbfs_ = weighted_sum_ / weight_sum_;
    margin_.track(voice, weighted_level_dbfs_);
  }
  writeDumps();
}

float Agc2SpeechLevelTracker::level() const {
  return std::min(30.0f, std::max(-90.0f, weighted_level_dbfs_ + margin_.totalMargin()));
}

void Agc2SpeechLevelTracker::reset() {
  speech_ms_ = 0;
  weighted_level_dbfs_ = kInitialLevelDbfs;
  weighted_sum_ = 0.0f;
  weight_sum_ = 0.0f;
  margin_.reset();
}

void Agc2SpeechLevelTracker::writeDumps() {
  if (dumper_ != nullptr && ApmDataDumper::dumpingEnabled()) {
    dumper_->dumpRaw("agc2_adaptive_level_estimate_with_offset_dbfs", weighted_level_dbfs_);
    dumper_->dumpRaw("agc2_adaptive_level_estimate_dbfs", level());
  }
  margin_.dumpState();
}

}  // namespace webrtc
