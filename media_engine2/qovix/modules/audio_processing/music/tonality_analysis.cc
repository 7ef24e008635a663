#include "media_engine2/qovix/modules/audio_processing/music/tonality_analysis.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/webrtc/common_audio/ooura_rdft.h"

namespace webrtc {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kEpsilon = 1e-9f;
// FFT bins (31.25 Hz each) where the bands start; the last entry ends the
// last band.
constexpr size_t kBandEdges[TonalityAnalysis::kBands + 1] = {4,  8,  16,  24,  32, 48,
                                                             64, 96, 128, 176, 256};
// The range of the whole-frame tonality and flatness: 125 Hz to 5 kHz.
constexpr size_t kFirstBin = 4;
constexpr size_t kLastBin = 160;
// A bin's second phase difference at which its tonality is one half.
constexpr float kPhaseSpread = 0.35f;
// Frames whose level lies this far below the second's loudest count as
// low-energy frames (the pauses of speech).
constexpr float kLowEnergyDb = 15.0f;

float wrapPhase(float phase) {
  phase = std::fmod(phase + kPi, 2 * kPi);
  if (phase < 0) phase += 2 * kPi;
  return phase - kPi;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

TonalityAnalysis::TonalityAnalysis() {
  // Periodic Hann window.
  for (size_t i = 0; i < kFftSize; ++i) {
    window_[i] = 0.5f - 0.5f * std::cos(2 * kPi * static_cast<float>(i) / kFftSize);
  }
  reset();
}

void TonalityAnalysis::reset() {
  input_.fill(0);
  pending_ = 0;
  phase1_.fill(0);
  phase2_.fill(0);
  band_energy_db_.fill(0);
  frames_ = 0;
  past_count_ = 0;
  past_next_ = 0;
  features_.fill(0);
  music_ = kInitialMusicProbability;
  info_ = TonalityInfo();
}

void TonalityAnalysis::analyze(const int16_t* samples, size_t count) {
  if (samples == nullptr) return;
  for (size_t i = 0; i < count;) {
    // The input slides by what this frame still needs; the newest samples
    // go to its end.
    const size_t take = std::min(count - i, kFrameSize - pending_);
    std::copy(input_.begin() + static_cast<std::ptrdiff_t>(take), input_.end(), input_.begin());
    for (size_t k = 0; k < take; ++k) {
      input_[kFftSize - take + k] = static_cast<float>(samples[i + k]);
    }
    pending_ += take;
    i += take;
    if (pending_ == kFrameSize) {
      pending_ = 0;
      analyzeFrame();
    }
  }
}

void TonalityAnalysis::analyzeFrame() {
  for (size_t i = 0; i < kFftSize; ++i) fft_[i] = input_[i] * window_[i];
  oouraRdft(static_cast<int>(kFftSize), 1, fft_.data(), fft_work_.data(), fft_table_.data());

  // Per bin: power and tonality (bin 0, DC, has neither).
  std::array<float, kFftSize / 2> power{};
  std::array<float, kFftSize / 2> tonal{};
  for (size_t k = 1; k < kFftSize / 2; ++k) {
    const float re = fft_[2 * k];
    const float im = fft_[2 * k + 1];
    power[k] = re * re + im * im;
    const float phase = std::atan2(im, re);
    if (frames_ >= 2) {
      const float d = wrapPhase(phase - 2 * phase1_[k] + phase2_[k]) / kPhaseSpread;
      tonal[k] = 1.0f / (1.0f + d * d);
    }
    phase2_[k] = phase1_[k];
    phase1_[k] = phase;
  }
  ++frames_;

  Features& f = features_;
  float flux = 0;
  std::array<float, kBands> band_tonality{};
  for (size_t b = 0; b < kBands; ++b) {
    float energy = 0;
    float weighted = 0;
    for (size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) {
      energy += power[k];
      weighted += power[k] * tonal[k];
    }
    band_tonality[b] = weighted / (energy + kEpsilon);
    const float db = 10 * std::log10(energy + 1.0f);
    if (frames_ > 1) flux += std::fabs(db - band_energy_db_[b]);
    band_energy_db_[b] = db;
    f[b] = band_tonality[b];
  }
  flux /= kBands;

  float energy = 0;
  float weighted = 0;
  float log_sum = 0;
  for (size_t k = kFirstBin; k < kLastBin; ++k) {
    energy += power[k];
    weighted += power[k] * tonal[k];
    log_sum += std::log(power[k] + 1.0f);
  }
  const float tonality = weighted / (energy + kEpsilon);
  const float bins = static_cast<float>(kLastBin - kFirstBin);
  const float flatness = log_sum / bins - std::log(energy / bins + 1.0f);
  float total = 0;
  float moment = 0;
  for (size_t k = 1; k < kFftSize / 2; ++k) {
    total += power[k];
    moment += static_cast<float>(k) * power[k];
  }
  const float centroid = moment / (total + kEpsilon) / (static_cast<float>(kFftSize) / 2);
  float square = 0;
  for (size_t i = kFftSize - kFrameSize; i < kFftSize; ++i) square += input_[i] * input_[i];
  const float level_db = 10 * std::log10(square / kFrameSize / (32768.0f * 32768.0f) + 1e-12f);

  Past& now = past_[past_next_];
  now.tonality = tonality;
  now.flux = flux;
  now.level_db = level_db;
  now.flatness = flatness;
  now.centroid = centroid;
  now.low = (band_tonality[0] + band_tonality[1] + band_tonality[2] + band_tonality[3]) / 4;
  now.mid = (band_tonality[4] + band_tonality[5] + band_tonality[6]) / 3;
  now.high = (band_tonality[7] + band_tonality[8] + band_tonality[9]) / 3;
  past_next_ = (past_next_ + 1) % kHistoryFrames;
  past_count_ = std::min(past_count_ + 1, kHistoryFrames);

  f[10] = tonality;
  f[11] = flatness;
  f[12] = flux;
  f[14] = centroid;
  computeFeatures();

  const float activity = sigmoid((level_db + 55.0f) / 2.5f);
  const float frame_music = network();
  if (frames_ > 3) {
    filter(frame_music, activity);
  }
  info_.valid = true;
  info_.tonality = tonality;
  info_.noisiness = 1.0f - tonality;
  info_.frameMusic = frame_music;
  info_.musicProbability = music_;
  info_.activityProbability = activity;
}

void TonalityAnalysis::computeFeatures() {
  // Statistics of the last second (the frames there are so far).
  const auto n = static_cast<float>(past_count_);
  float tonality = 0;
  float tonality2 = 0;
  float flux = 0;
  float level = 0;
  float level2 = 0;
  float loudest = -200.0f;
  float flatness = 0;
  float centroid = 0;
  float centroid2 = 0;
  float low = 0;
  float mid = 0;
  float high = 0;
  for (size_t i = 0; i < past_count_; ++i) {
    const Past& p = past_[i];
    tonality += p.tonality;
    tonality2 += p.tonality * p.tonality;
    flux += p.flux;
    level += p.level_db;
    level2 += p.level_db * p.level_db;
    loudest = std::max(loudest, p.level_db);
    flatness += p.flatness;
    centroid += p.centroid;
    centroid2 += p.centroid * p.centroid;
    low += p.low;
    mid += p.mid;
    high += p.high;
  }
  size_t quiet = 0;
  for (size_t i = 0; i < past_count_; ++i) {
    if (past_[i].level_db < loudest - kLowEnergyDb) ++quiet;
  }
  const auto deviation = [n](float sum, float squares) {
    return std::sqrt(std::max(0.0f, squares / n - (sum / n) * (sum / n)));
  };
  const Past& now = past_[(past_next_ + kHistoryFrames - 1) % kHistoryFrames];
  Features& f = features_;
  f[13] = now.level_db - level / n;
  f[15] = tonality / n;
  f[16] = deviation(tonality, tonality2);
  f[17] = flux / n;
  f[18] = deviation(level, level2);
  f[19] = static_cast<float>(quiet) / n;
  f[20] = flatness / n;
  f[21] = low / n;
  f[22] = mid / n;
  f[23] = high / n;
  f[24] = centroid / n;
  f[25] = deviation(centroid, centroid2);
}

float TonalityAnalysis::network() const {
  const MusicModel& m = musicModel();
  std::array<float, kFeatures> x{};
  for (size_t i = 0; i < kFeatures; ++i) x[i] = (features_[i] - m.mean[i]) * m.scale[i];
  float sum = m.outputBias;
  for (size_t h = 0; h < MusicModel::kHidden; ++h) {
    float a = m.hiddenBias[h];
    for (size_t i = 0; i < kFeatures; ++i) a += m.hiddenWeights[h][i] * x[i];
    sum += m.outputWeights[h] * std::tanh(a);
  }
  return sigmoid(sum);
}

void TonalityAnalysis::filter(float frame_music, float activity) {
  const MusicModel& m = musicModel();
  // A silent frame says nothing of music or speech: its evidence counts as
  // much as the frame holds sound.
  const float answer = std::min(1.0f - m.answerFloor, std::max(m.answerFloor, frame_music));
  const float exponent = m.evidenceExponent * activity;
  const float prior = music_ * (1.0f - m.switchProbability) + (1.0f - music_) * m.switchProbability;
  const float for_music = prior * std::pow(answer, exponent);
  const float for_other = (1.0f - prior) * std::pow(1.0f - answer, exponent);
  music_ = for_music / (for_music + for_other);
}

}  // namespace webrtc
