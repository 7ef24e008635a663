#include "media_engine2/qovix/modules/audio_processing/agc/agc_level_analysis.h"

#include <cmath>

namespace webrtc {
namespace {

// dB and loudness per natural-log unit (20 / ln 10 and 13.4 / ln 10).
constexpr double kDbPerLogUnit = 8.6858896380803;
constexpr double kLoudnessPerLogUnit = 5.8195460575138;

}  // namespace

double AgcLevelAnalysis::LoudnessToDb(double loudness) {
  return loudness * kDbPerLogUnit / kLoudnessPerLogUnit;
}

double AgcLevelAnalysis::LinearToLoudness(double rms) {
  if (rms == 0) return -15;
  return std::log(rms) * kLoudnessPerLogUnit;
}

double AgcLevelAnalysis::DbfsToLoudness(double dbfs) {
  return (dbfs + 90) * kLoudnessPerLogUnit / kDbPerLogUnit;
}

AgcLevelAnalysis::AgcLevelAnalysis()
    : target_loudness_(DbfsToLoudness(kDefaultTargetLevelDbfs)),
      histogram_(LevelHistogram::Create(kHistogramWindow)),
      vad_(new VoiceActivityDetector()) {}

AgcLevelAnalysis::~AgcLevelAnalysis() = default;

float AgcLevelAnalysis::ClippedRatio(const int16_t* audio, size_t length) {
  // An empty frame has nothing clipped (rather than 0 / 0).
  if (audio == nullptr || length == 0) return 0.0f;
  int clipped = 0;
  for (size_t n = 0; n < length; ++n) {
    if (audio[n] == 32767 || audio[n] == -32768) ++clipped;
  }
  return static_cast<float>(clipped) / static_cast<float>(length);
}

int AgcLevelAnalysis::Process(const int16_t* audio, size_t length, int sample_rate_hz) {
  if (vad_->AnalyzeChunk(audio, length, sample_rate_hz, histogram_->AudioContent()) != 0) return -1;
  const std::vector<double>& rms = vad_->chunkwise_rms();
  const std::vector<double>& probabilities = vad_->chunkwise_voice_probabilities();
  for (size_t i = 0; i < rms.size(); ++i) histogram_->Update(rms[i], probabilities[i]);
  return 0;
}

bool AgcLevelAnalysis::LevelErrorDb(int* error) {
  if (error == nullptr) return false;
  if (histogram_->update_count() < kAnalysisFramesNeeded) return false;
  if (histogram_->AudioContent() < kMinAudioContentFrames) return false;
  const double loudness = LinearToLoudness(histogram_->CurrentRms());
  *error = static_cast<int>(std::floor(LoudnessToDb(target_loudness_ - loudness) + 0.5));
  histogram_->Reset();
  return true;
}

void AgcLevelAnalysis::Reset() { histogram_->Reset(); }

int AgcLevelAnalysis::SetTargetLevelDbfs(int level) {
  if (level < -99 || level > -1) return -1;
  target_level_dbfs_ = level;
  target_loudness_ = DbfsToLoudness(level);
  return 0;
}

int AgcLevelAnalysis::TargetLevelDbfs() const { return target_level_dbfs_; }

float AgcLevelAnalysis::VoiceProbability() const { return vad_->last_voice_probability(); }

}  // namespace webrtc
