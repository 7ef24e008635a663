#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_EXPAND_H_

// Packet-loss concealment. The first call of a concealment period analyses
// the last 256 * fs_mult samples of the sync buffer (pitch lags, a voiced
// part made of pitch periods, an all-pole noise model for the unvoiced part,
// mixing and muting factors); every call then produces one pitch period,
// fading the voiced part into noise and muting the whole towards the
// background noise. Fixed-point throughout (Q14 gains, Q20 slopes). Used by
// NetEqImpl under its lock on the playout thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"

namespace webrtc {

class Expand {
 public:
  // The referenced objects are not owned and outlive the expand object.
  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer, RandomVector* random_vector,
         StatisticsCalculator* statistics, int fs, size_t num_channels);
  Expand(const Expand&) = delete;
  Expand& operator=(const Expand&) = delete;
  virtual ~Expand();

  // Ends a concealment period: the next Process analyses again.
  virtual void Reset();
  // Writes one concealment segment (the current lag) per channel. 0.
  virtual int Process(AudioMultiVector* output);
  // Before the last Process of a period that ends in normal playout.
  virtual void SetParametersForNormalAfterExpand();
  // Before the last Process of a period that ends in a merge.
  virtual void SetParametersForMergeAfterExpand();
  virtual size_t overlap_length() const { return overlap_length_; }

  // Every channel is muted (never at the start or end of a period).
  bool Muted() const;
  int16_t MuteFactor(size_t channel) const;  // Q14
  size_t max_lag() const { return max_lag_; }
  int consecutive_expands() const { return consecutive_expands_; }
  size_t expand_duration_samples() const { return expand_duration_samples_; }
  int16_t VoiceMixFactor(size_t channel) const;
  const int16_t* ArFilter(size_t channel) const;
  bool onset(size_t channel) const;

  // Adds `num_noise_samples` of the background noise of `channel` (shaped
  // from `random_vector`) to `buffer`; zeros when the estimate is not ready.
  void GenerateBackgroundNoise(const int16_t* random_vector, size_t channel,
                               size_t num_noise_samples, int16_t* buffer);

  static constexpr size_t kMaxSampleRate = 48000;
  static constexpr size_t kMaxLagSamples = 120 * (kMaxSampleRate / 8000);
  static constexpr size_t kRandomBufferLength = kMaxLagSamples + 30;

 protected:
  static constexpr int kUnvoicedLpcOrder = 6;
  static constexpr size_t kNumCorrelationCandidates = 3;
  static constexpr size_t kDistortionLength = 20;
  static constexpr size_t kLpcAnalysisLength = 160;
  static constexpr size_t kNumLags = 3;
  static constexpr size_t kDownsampledLength = 124;
  static constexpr size_t kCorrelationLength = 54;
  static constexpr int kMaxConsecutiveExpands = 200;

  struct ChannelParameters {
    ChannelParameters();
    int16_t mute_factor = 16384;
    int16_t ar_filter[kUnvoicedLpcOrder + 1] = {0};
    int16_t ar_filter_state[kUnvoicedLpcOrder] = {0};
    int16_t ar_gain = 0;
    int16_t ar_gain_scale = 0;
    int16_t voice_mix_factor = 0;
    int16_t current_voice_mix_factor = 0;
    AudioVector expand_vector0;
    AudioVector expand_vector1;
    bool onset = false;
    int mute_slope = 0;  // Q20
  };

  void AnalyzeSignal(int16_t* random_vector);
  // 54 normalised correlation values of the downsampled history.
  void Correlation(const int16_t* input, size_t input_length, int16_t* output) const;
  void UpdateLagIndex();
  void GenerateRandomVector(int16_t seed_increment, size_t length, int16_t* random_vector);

  RandomVector* const random_vector_;
  SyncBuffer* const sync_buffer_;
  bool first_expand_ = true;
  const int fs_hz_;
  const size_t num_channels_;
  int consecutive_expands_ = 0;
  BackgroundNoise* const background_noise_;
  StatisticsCalculator* const statistics_;
  const size_t overlap_length_;
  size_t max_lag_ = 0;
  size_t expand_lags_[kNumLags] = {0, 0, 0};
  int lag_index_direction_ = 0;
  int current_lag_index_ = 0;
  bool stop_muting_ = false;
  size_t expand_duration_samples_ = 0;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
  // Working buffers kept between blocks so that concealment allocates nothing
  // once they have reached their size.
  std::vector<int16_t> noise_scaled_;
  std::vector<int16_t> noise_filtered_;
  std::vector<int16_t> voiced_;
  std::vector<int16_t> unvoiced_storage_;
  std::vector<int16_t> scaled_random_;
  std::vector<int16_t> temp_data_;
  std::vector<int16_t> noise_;
  std::vector<int16_t> vector0_;
  std::vector<int16_t> vector1_;
  std::vector<std::vector<int16_t>> histories_;
  std::vector<int32_t> correlation_;
  std::vector<int16_t> scaled_vector_;
};

class ExpandFactory {
 public:
  ExpandFactory() = default;
  virtual ~ExpandFactory() = default;
  // A new expand object, already Reset.
  virtual Expand* Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                         RandomVector* random_vector, StatisticsCalculator* statistics, int fs,
                         size_t num_channels) const;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_EXPAND_H_
