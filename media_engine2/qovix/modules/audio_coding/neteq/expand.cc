#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/dsp_helper.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

namespace {

int16_t SaturateW16(int64_t value) {
  return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(value, -32768), 32767));
}

// (value * gain + round) >> shift over a vector, for any shift (a negative
// one shifts left), saturated.
void ScaleWithRound(const int16_t* in, int16_t gain, int shift, int64_t round, size_t length,
                    int16_t* out) {
  for (size_t i = 0; i < length; ++i) {
    const int64_t product = static_cast<int64_t>(in[i]) * gain + round;
    out[i] =
        SaturateW16(shift >= 0 ? product >> std::min(shift, 62) : product << std::min(-shift, 30));
  }
}

// Q15 overlap window increments, 32768 / (overlap_length + 1).
int WindowIncrement(int fs_hz) {
  switch (fs_hz) {
    case 8000:
      return 5461;
    case 16000:
      return 2979;
    case 32000:
      return 1560;
    default:
      return 1057;
  }
}

}  // namespace

Expand::ChannelParameters::ChannelParameters() = default;

Expand::Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
               RandomVector* random_vector, StatisticsCalculator* statistics, int fs,
               size_t num_channels)
    : random_vector_(random_vector),
      sync_buffer_(sync_buffer),
      fs_hz_(fs),
      num_channels_(num_channels == 0 ? 1 : num_channels),
      background_noise_(background_noise),
      statistics_(statistics),
      overlap_length_(static_cast<size_t>(fs / 1600)),
      channel_parameters_(new ChannelParameters[num_channels_]) {
  SplInitOnce();
}

Expand::~Expand() = default;

void Expand::Reset() {
  first_expand_ = true;
  consecutive_expands_ = 0;
  max_lag_ = 0;
  for (size_t ix = 0; ix < num_channels_; ++ix) {
    channel_parameters_[ix].expand_vector0.Clear();
    channel_parameters_[ix].expand_vector1.Clear();
  }
}

bool Expand::Muted() const {
  if (first_expand_ || stop_muting_) return false;
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    if (channel_parameters_[ch].mute_factor != 0) return false;
  }
  return true;
}

int16_t Expand::MuteFactor(size_t channel) const {
  return channel_parameters_[channel].mute_factor;
}
int16_t Expand::VoiceMixFactor(size_t channel) const {
  return channel_parameters_[channel].voice_mix_factor;
}
const int16_t* Expand::ArFilter(size_t channel) const {
  return channel_parameters_[channel].ar_filter;
}
bool Expand::onset(size_t channel) const { return channel_parameters_[channel].onset; }

void Expand::SetParametersForNormalAfterExpand() {
  current_lag_index_ = 0;
  lag_index_direction_ = 0;
  stop_muting_ = true;
  if (statistics_ != nullptr && fs_hz_ >= 1000) {
    statistics_->LogDelayedPacketOutageEvent(
        static_cast<int>(expand_duration_samples_ / static_cast<size_t>(fs_hz_ / 1000)));
  }
}

void Expand::SetParametersForMergeAfterExpand() {
  current_lag_index_ = -1;
  lag_index_direction_ = 1;
  stop_muting_ = true;
}

void Expand::GenerateRandomVector(int16_t seed_increment, size_t length, int16_t* random_vector) {
  // The table walk takes at most 256 values per seed increment.
  constexpr size_t kMaxRandSamples = 256;
  size_t samples_generated = 0;
  while (samples_generated < length) {
    const size_t rand_length = std::min(length - samples_generated, kMaxRandSamples);
    random_vector_->IncreaseSeedIncrement(seed_increment);
    random_vector_->Generate(rand_length, &random_vector[samples_generated]);
    samples_generated += rand_length;
  }
}

void Expand::UpdateLagIndex() {
  current_lag_index_ += lag_index_direction_;
  if (current_lag_index_ <= 0) {
    current_lag_index_ = 0;
    lag_index_direction_ = 1;
  }
  if (current_lag_index_ >= static_cast<int>(kNumLags) - 1) {
    current_lag_index_ = static_cast<int>(kNumLags) - 1;
    lag_index_direction_ = -1;
  }
}

void Expand::GenerateBackgroundNoise(const int16_t* random_vector, size_t channel,
                                     size_t num_noise_samples, int16_t* buffer) {
  constexpr size_t kNoiseLpcOrder = BackgroundNoise::kMaxLpcOrder;
  if (background_noise_ == nullptr || !background_noise_->initialized()) {
    std::fill(buffer, buffer + num_noise_samples, 0);
    return;
  }
  std::vector<int16_t>& scaled = ZeroedScratch(&noise_scaled_, num_noise_samples);
  std::vector<int16_t>& noise = ZeroedScratch(&noise_filtered_, kNoiseLpcOrder + num_noise_samples);
  std::memcpy(noise.data(), background_noise_->FilterState(channel),
              kNoiseLpcOrder * sizeof(int16_t));
  const int shift = background_noise_->ScaleShift(channel);
  ScaleWithRound(random_vector, background_noise_->Scale(channel), shift,
                 shift > 1 ? (int64_t{1} << (shift - 1)) : 0, num_noise_samples, scaled.data());
  SplFilterArQ12(scaled.data(), &noise[kNoiseLpcOrder], background_noise_->Filter(channel),
                 kNoiseLpcOrder + 1, num_noise_samples);
  background_noise_->SetFilterState(channel, &noise[num_noise_samples], kNoiseLpcOrder);
  const int16_t mute_factor = background_noise_->MuteFactor(channel);
  int16_t* noise_samples = &noise[kNoiseLpcOrder];
  if (mute_factor < 16384) {
    for (size_t i = 0; i < num_noise_samples; ++i) {
      noise_samples[i] = static_cast<int16_t>((noise_samples[i] * mute_factor + 8192) >> 14);
    }
  }
  background_noise_->SetMuteFactor(channel, mute_factor);
  std::memcpy(buffer, noise_samples, num_noise_samples * sizeof(int16_t));
}

int Expand::Process(AudioMultiVector* output) {
  int16_t random_vector[kRandomBufferLength] = {0};
  const int fs_mult = fs_hz_ / 8000;

  if (first_expand_) {
    AnalyzeSignal(random_vector);
    first_expand_ = false;
    expand_duration_samples_ = 0;
  } else {
    GenerateRandomVector(2, max_lag_, random_vector);
  }

  UpdateLagIndex();
  const size_t current_lag = expand_lags_[current_lag_index_];
  if (current_lag == 0 || max_lag_ < current_lag) {
    // Nothing to extend (no analysis was possible).
    output->Clear();
    return 0;
  }

  const size_t voiced_length = current_lag + overlap_length_;
  std::vector<int16_t>& voiced_vector = ZeroedScratch(&voiced_, voiced_length);
  std::vector<int16_t>& unvoiced_storage =
      ZeroedScratch(&unvoiced_storage_, kUnvoicedLpcOrder + current_lag);
  std::vector<int16_t>& scaled_random = ZeroedScratch(&scaled_random_, current_lag);
  std::vector<int16_t>& temp_data = ZeroedScratch(&temp_data_, current_lag);
  std::vector<int16_t>& noise = ZeroedScratch(&noise_, current_lag);
  const int window_increment = WindowIncrement(fs_hz_);

  for (size_t channel_ix = 0; channel_ix < num_channels_; ++channel_ix) {
    ChannelParameters& parameters = channel_parameters_[channel_ix];
    const size_t expansion_vector_position = max_lag_ - current_lag;

    // Voiced part: pitch periods, blending the two expand vectors by lag.
    std::vector<int16_t>& vector0 = ZeroedScratch(&vector0_, voiced_length);
    parameters.expand_vector0.CopyTo(voiced_length, expansion_vector_position, vector0.data());
    if (current_lag_index_ == 0) {
      voiced_vector = vector0;
    } else {
      std::vector<int16_t>& vector1 = ZeroedScratch(&vector1_, voiced_length);
      parameters.expand_vector1.CopyTo(voiced_length, expansion_vector_position, vector1.data());
      for (size_t i = 0; i < voiced_length; ++i) {
        voiced_vector[i] = current_lag_index_ == 1
                               ? static_cast<int16_t>((3 * vector0[i] + vector1[i] + 2) >> 2)
                               : static_cast<int16_t>((vector0[i] + vector1[i] + 1) >> 1);
      }
    }

    // Smooth the end of the sync buffer into the voiced part.
    if (parameters.mute_factor > 819 && parameters.current_voice_mix_factor > 8192) {
      AudioVector& history = sync_buffer_->Channel(channel_ix);
      const size_t size = history.Size();
      const size_t start_ix = size >= overlap_length_ ? size - overlap_length_ : 0;
      int muting_window = 32768 - window_increment;
      int unmuting_window = window_increment;
      for (size_t i = 0; i + start_ix < size; ++i) {
        const int32_t voiced = (parameters.mute_factor * voiced_vector[i]) >> 14;
        history[start_ix + i] = static_cast<int16_t>(
            (history[start_ix + i] * muting_window + voiced * unmuting_window + 16384) >> 15);
        muting_window -= window_increment;
        unmuting_window += window_increment;
      }
    }

    // Unvoiced part: shaped noise through the all-pole model.
    const int ar_shift = parameters.ar_gain_scale;
    ScaleWithRound(random_vector, parameters.ar_gain, ar_shift,
                   ar_shift > 0 ? (int64_t{1} << std::min(ar_shift - 1, 62)) : 0, current_lag,
                   scaled_random.data());
    std::memcpy(unvoiced_storage.data(), parameters.ar_filter_state,
                sizeof(int16_t) * kUnvoicedLpcOrder);
    int16_t* unvoiced_vector = &unvoiced_storage[kUnvoicedLpcOrder];
    SplFilterArQ12(scaled_random.data(), unvoiced_vector, parameters.ar_filter,
                   kUnvoicedLpcOrder + 1, current_lag);
    std::memcpy(parameters.ar_filter_state, &unvoiced_storage[current_lag],
                sizeof(int16_t) * kUnvoicedLpcOrder);

    // Mix voiced into unvoiced, the voiced share falling with time.
    int temp_shift = std::max(0, SplGetSizeInBits(static_cast<uint32_t>(max_lag_)) - 5);
    temp_shift = std::min(temp_shift, 8);
    const int16_t mix_factor_increment = stop_muting_ ? 0 : static_cast<int16_t>(256 >> temp_shift);
    const int mix_difference =
        std::max(0, parameters.current_voice_mix_factor - parameters.voice_mix_factor);
    const size_t temp_length =
        std::min(static_cast<size_t>(mix_difference >> (8 - temp_shift)), current_lag);
    DspHelper::CrossFade(&voiced_vector[overlap_length_], unvoiced_vector, temp_length,
                         &parameters.current_voice_mix_factor, mix_factor_increment,
                         temp_data.data());
    if (temp_length < current_lag) {
      if (mix_factor_increment != 0) {
        parameters.current_voice_mix_factor = parameters.voice_mix_factor;
      }
      const int m = parameters.current_voice_mix_factor;
      for (size_t i = temp_length; i < current_lag; ++i) {
        temp_data[i] = static_cast<int16_t>(
            (voiced_vector[overlap_length_ + i] * m + unvoiced_vector[i] * (16384 - m) + 8192) >>
            14);
      }
    }

    // Faster muting for long losses.
    if (consecutive_expands_ == 3) {
      parameters.mute_slope = std::max(parameters.mute_slope, 1049 / fs_mult);
    }
    if (consecutive_expands_ == 7) {
      parameters.mute_slope = std::max(parameters.mute_slope, 2097 / fs_mult);
    }

    // An onset is played without muting the first time.
    if (consecutive_expands_ != 0 || !parameters.onset) {
      for (size_t i = 0; i < current_lag; ++i) {
        temp_data[i] = static_cast<int16_t>((temp_data[i] * parameters.mute_factor + 8192) >> 14);
      }
      if (!stop_muting_) {
        DspHelper::MuteSignal(temp_data.data(), parameters.mute_slope, current_lag);
        int gain = 16256 - static_cast<int>(
                               (static_cast<int64_t>(current_lag) * parameters.mute_slope) >> 6);
        gain = std::max(0, (gain * parameters.mute_factor + 8192) >> 14);
        if (consecutive_expands_ > 3 && gain >= parameters.mute_factor) {
          parameters.mute_factor = 0;
        } else {
          parameters.mute_factor = static_cast<int16_t>(gain);
        }
      }
    }

    GenerateBackgroundNoise(random_vector, channel_ix, current_lag, noise.data());
    for (size_t i = 0; i < current_lag; ++i) {
      temp_data[i] = SaturateW16(static_cast<int32_t>(temp_data[i]) + noise[i]);
    }

    if (channel_ix == 0) {
      output->Clear();
      output->AssertSize(current_lag);
    }
    (*output)[channel_ix].OverwriteAt(temp_data.data(), current_lag, 0);
  }

  consecutive_expands_ = std::min(consecutive_expands_ + 1, kMaxConsecutiveExpands);
  expand_duration_samples_ =
      std::min(expand_duration_samples_ + output->Size(), static_cast<size_t>(2 * fs_hz_));
  return 0;
}

void Expand::Correlation(const int16_t* input, size_t input_length, int16_t* output) const {
  size_t factor;
  size_t filter_length;
  size_t filter_delay;
  switch (fs_hz_) {
    case 8000:
      factor = 2, filter_length = 3, filter_delay = 2;
      break;
    case 16000:
      factor = 4, filter_length = 5, filter_delay = 3;
      break;
    case 32000:
      factor = 8, filter_length = 7, filter_delay = 4;
      break;
    default:
      factor = 12, filter_length = 7, filter_delay = 4;
      break;
  }
  // The decimator's history and delay come from samples before the window so
  // the last output lines up with the end of the history.
  const size_t needed = filter_length + filter_delay + factor * (kDownsampledLength - 1);
  const size_t num_samples = std::min(input_length, needed);
  int16_t downsampled[kDownsampledLength] = {0};
  if (DspHelper::DownsampleTo4kHz(&input[input_length - num_samples], num_samples,
                                  kDownsampledLength, fs_hz_, true, downsampled) != 0) {
    std::fill(output, output + kCorrelationLength, 0);
    return;
  }
  const int16_t max_value = SplPeakAbsW16(downsampled, kDownsampledLength);
  const int16_t norm_shift = static_cast<int16_t>(16 - SplNormW32(max_value));
  SplShiftVectorW16(downsampled, kDownsampledLength, downsampled, norm_shift);

  constexpr size_t kCorrelationStart = 64;  // the last 60 samples
  constexpr size_t kCorrelationWindow = 60;
  constexpr size_t kMinLag = 10;
  int32_t correlation[kCorrelationLength];
  DspHelper::CrossCorrelationWithAutoShift(&downsampled[kCorrelationStart],
                                           &downsampled[kCorrelationStart - kMinLag],
                                           kCorrelationWindow, kCorrelationLength, -1, correlation);
  const int32_t max_correlation = SplPeakAbsW32(correlation, kCorrelationLength);
  const int shift = std::max(18 - SplNormW32(max_correlation), 0);
  shiftW32ToW16(output, kCorrelationLength, correlation, shift);
}

void Expand::AnalyzeSignal(int16_t* random_vector) {
  const int fs_mult = fs_hz_ / 8000;
  const size_t fs_mult_u = static_cast<size_t>(fs_mult);
  const size_t signal_length = 256 * fs_mult_u;

  lag_index_direction_ = 1;
  current_lag_index_ = -1;
  stop_muting_ = false;
  random_vector_->set_seed_increment(1);
  consecutive_expands_ = 0;
  for (size_t ix = 0; ix < num_channels_; ++ix) {
    channel_parameters_[ix].current_voice_mix_factor = 16384;
    channel_parameters_[ix].mute_factor = 16384;
    if (background_noise_ != nullptr && ix < background_noise_->num_channels()) {
      background_noise_->SetMuteFactor(ix, 0);
    }
  }

  // Each channel's history, zero-padded at the front when the sync buffer
  // is shorter.
  std::vector<std::vector<int16_t>>& histories = histories_;
  histories.resize(num_channels_);
  for (std::vector<int16_t>& history : histories) ZeroedScratch(&history, signal_length);
  for (size_t ch = 0; ch < num_channels_ && ch < sync_buffer_->Channels(); ++ch) {
    const AudioVector& channel = sync_buffer_->Channel(ch);
    const size_t available = std::min(channel.Size(), signal_length);
    channel.CopyTo(available, channel.Size() - available,
                   &histories[ch][signal_length - available]);
  }
  const int16_t* audio_history = histories[0].data();

  // Pitch candidates from the downsampled correlation.
  int16_t correlation_vector[kCorrelationLength];
  Correlation(audio_history, signal_length, correlation_vector);
  size_t best_correlation_index[kNumCorrelationCandidates];
  int16_t best_correlation[kNumCorrelationCandidates];
  DspHelper::PeakDetection(correlation_vector, kCorrelationLength - 3, kNumCorrelationCandidates,
                           fs_mult, best_correlation_index, best_correlation);
  for (size_t& index : best_correlation_index) {
    index += 20 * fs_mult_u;  // lags start at 2.5 ms
  }

  // Refine each candidate with the minimum-distortion search.
  int32_t best_distortion_w32[kNumCorrelationCandidates];
  size_t best_distortion_index[kNumCorrelationCandidates];
  const size_t distortion_length = kDistortionLength * fs_mult_u;
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    const size_t index = best_correlation_index[i];
    const size_t min_index =
        std::max(20 * fs_mult_u, index >= 4 * fs_mult_u ? index - 4 * fs_mult_u : 0);
    const size_t max_index = std::min(120 * fs_mult_u - 1, index + 4 * fs_mult_u);
    best_distortion_index[i] =
        DspHelper::MinDistortion(&audio_history[signal_length - distortion_length], min_index,
                                 max_index, distortion_length, &best_distortion_w32[i]);
  }
  int distortion_scale = 0;
  for (int32_t distortion : best_distortion_w32) {
    distortion_scale = std::max(16 - SplNormW32(distortion), distortion_scale);
  }
  int16_t best_distortion[kNumCorrelationCandidates];
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    best_distortion[i] = static_cast<int16_t>(best_distortion_w32[i] >> distortion_scale);
  }

  // The candidate with the best correlation-to-distortion ratio.
  int32_t best_ratio = std::numeric_limits<int32_t>::min();
  size_t best_index = 0;
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    int32_t ratio;
    if (best_distortion[i] > 0) {
      ratio = (static_cast<int32_t>(best_correlation[i]) * 65536) / best_distortion[i];
    } else if (best_correlation[i] == 0) {
      ratio = 0;
    } else {
      ratio = std::numeric_limits<int32_t>::max();
    }
    if (ratio > best_ratio) {
      best_index = i;
      best_ratio = ratio;
    }
  }
  const size_t distortion_lag = std::max<size_t>(best_distortion_index[best_index], 1);
  const size_t correlation_lag = std::max<size_t>(best_correlation_index[best_index], 1);
  max_lag_ = std::min(std::max(distortion_lag, correlation_lag), 120 * fs_mult_u);

  const size_t correlation_length =
      std::max(std::min(distortion_lag + 10, 120 * fs_mult_u), 60 * fs_mult_u);
  const size_t start_index = std::min(distortion_lag, correlation_lag);
  const size_t correlation_lags =
      (distortion_lag > correlation_lag ? distortion_lag - correlation_lag
                                        : correlation_lag - distortion_lag) +
      1;

  for (size_t channel_ix = 0; channel_ix < num_channels_; ++channel_ix) {
    ChannelParameters& parameters = channel_parameters_[channel_ix];
    const int16_t* history = histories[channel_ix].data();
    const int16_t* const history_end = history + signal_length;

    // Correlation at the lags between the two candidates.
    const size_t span = correlation_length + start_index + correlation_lags - 1;
    const int16_t peak =
        SplPeakAbsW16(history_end - std::min(span, signal_length), std::min(span, signal_length));
    const int32_t peak_squared = static_cast<int32_t>(peak) * peak;
    const int correlation_scale =
        std::max(0, SplGetSizeInBits(static_cast<uint32_t>(peak_squared)) +
                        SplGetSizeInBits(static_cast<uint32_t>(correlation_length)) - 31);
    const int16_t* const correlation_window = history_end - correlation_length;
    std::vector<int32_t>& correlation = ZeroedScratch(&correlation_, correlation_lags);
    SplCrossCorrelate(correlation.data(), correlation_window, correlation_window - start_index,
                      correlation_length, correlation_lags, correlation_scale, -1);
    const size_t best_k = SplPeakIndexW32(correlation.data(), correlation_lags);
    const int32_t max_correlation = correlation[best_k];
    const size_t best_lag = start_index + best_k;

    int32_t energy1 = SplDotProductWithScale(correlation_window, correlation_window,
                                             correlation_length, correlation_scale);
    int32_t energy2 =
        SplDotProductWithScale(correlation_window - best_lag, correlation_window - best_lag,
                               correlation_length, correlation_scale);
    int corr_coefficient = 0;
    if (energy1 > 0 && energy2 > 0) {
      int energy1_scale = std::max(16 - SplNormW32(energy1), 0);
      const int energy2_scale = std::max(16 - SplNormW32(energy2), 0);
      if ((energy1_scale + energy2_scale) & 1) {
        energy1_scale += 1;  // an even total for the square root
      }
      const int32_t scaled_energy1 = energy1 >> energy1_scale;
      const int32_t scaled_energy2 = energy2 >> energy2_scale;
      const int32_t sqrt_energy_product = SplSqrtFloor(scaled_energy1 * scaled_energy2);
      const int shift = 14 - (energy1_scale + energy2_scale) / 2;
      const int64_t numerator = shift >= 0
                                    ? static_cast<int64_t>(max_correlation) * (int64_t{1} << shift)
                                    : static_cast<int64_t>(max_correlation) >> -shift;
      if (sqrt_energy_product > 0) {
        corr_coefficient =
            static_cast<int>(std::min<int64_t>(16384, numerator / sqrt_energy_product));
      }
    }

    // The two expand vectors: the latest period and the one before, scaled
    // to the latest one's level when the two are comparable.
    const size_t expansion_length = max_lag_ + overlap_length_;
    const int16_t* vector1 = history_end - expansion_length;
    const int16_t* vector2 = vector1 - std::min<size_t>(distortion_lag, vector1 - history);
    energy1 = SplDotProductWithScale(vector1, vector1, expansion_length, correlation_scale);
    energy2 = SplDotProductWithScale(vector2, vector2, expansion_length, correlation_scale);
    int16_t amplitude_ratio;
    parameters.expand_vector0.Clear();
    parameters.expand_vector0.PushBack(vector1, expansion_length);
    parameters.expand_vector1.Clear();
    if (energy1 / 4 < energy2 && energy1 > energy2 / 4) {
      const int scale = std::max(16 - SplNormW32(energy2), 0);
      const int left = 13 - scale;
      const int64_t numerator = left >= 0 ? static_cast<int64_t>(energy1) * (int64_t{1} << left)
                                          : static_cast<int64_t>(energy1) >> -left;
      const int32_t denominator = std::max(energy2 >> scale, 1);
      const int64_t ratio = numerator / denominator;
      amplitude_ratio = static_cast<int16_t>(
          SplSqrtFloor(static_cast<int32_t>(std::min<int64_t>(ratio << 13, 0x7FFFFFFF))));
      std::vector<int16_t>& scaled = ZeroedScratch(&scaled_vector_, expansion_length);
      for (size_t i = 0; i < expansion_length; ++i) {
        scaled[i] = SaturateW16((static_cast<int32_t>(vector2[i]) * amplitude_ratio + 4096) >> 13);
      }
      parameters.expand_vector1.PushBack(scaled.data(), expansion_length);
    } else {
      parameters.expand_vector1.PushBack(vector1, expansion_length);
      amplitude_ratio = (energy2 <= energy1 / 4 && energy2 != 0) ? 16384 : 4096;
    }

    if (distortion_lag == correlation_lag) {
      expand_lags_[0] = expand_lags_[1] = expand_lags_[2] = distortion_lag;
    } else {
      expand_lags_[0] = distortion_lag;
      expand_lags_[1] = (distortion_lag + correlation_lag) / 2;
      expand_lags_[2] = distortion_lag > correlation_lag
                            ? (distortion_lag + correlation_lag - 1) / 2
                            : (distortion_lag + correlation_lag + 1) / 2;
    }
    for (size_t& lag : expand_lags_) {
      lag = std::min(lag, max_lag_);
    }

    // All-pole model of the unvoiced part (order 6).
    const size_t lpc_length = kLpcAnalysisLength * fs_mult_u;
    const int16_t* lpc_signal = history_end - kUnvoicedLpcOrder - lpc_length;
    int32_t auto_correlation[kUnvoicedLpcOrder + 1];
    DspHelper::CrossCorrelationWithAutoShift(lpc_signal, lpc_signal, lpc_length,
                                             kUnvoicedLpcOrder + 1, -1, auto_correlation);
    int16_t reflection_coefficients[kUnvoicedLpcOrder];
    bool stable = false;
    if (auto_correlation[0] > 0) {
      stable = levinsonDurbin(auto_correlation, parameters.ar_filter, reflection_coefficients,
                              kUnvoicedLpcOrder) == 1;
    }
    if (!stable) {
      std::fill(parameters.ar_filter, parameters.ar_filter + kUnvoicedLpcOrder + 1, 0);
      parameters.ar_filter[0] = 4096;
    }

    if (channel_ix == 0) {
      const size_t noise_length = std::min(
          distortion_lag < 40 ? 2 * distortion_lag + 30 : distortion_lag + 30, kRandomBufferLength);
      constexpr size_t kTableLength = 256;
      if (noise_length <= kTableLength) {
        std::memcpy(random_vector, RandomVector::kRandomTable, sizeof(int16_t) * noise_length);
      } else {
        std::memcpy(random_vector, RandomVector::kRandomTable, sizeof(int16_t) * kTableLength);
        random_vector_->IncreaseSeedIncrement(2);
        random_vector_->Generate(noise_length - kTableLength, &random_vector[kTableLength]);
      }
    }

    // Gain of the unvoiced part from the filtered last 128 samples.
    std::memcpy(parameters.ar_filter_state, history_end - kUnvoicedLpcOrder,
                sizeof(int16_t) * kUnvoicedLpcOrder);
    constexpr size_t kUnvoicedLength = 128;
    int16_t unvoiced_vector[kUnvoicedLength];
    SplFilterMaQ12(history_end - kUnvoicedLength, unvoiced_vector, parameters.ar_filter,
                   kUnvoicedLpcOrder + 1, kUnvoicedLength);
    int32_t unvoiced_max = SplPeakAbsW16(unvoiced_vector, kUnvoicedLength);
    if (unvoiced_max == 32767) unvoiced_max = 32768;
    const int unvoiced_prescale =
        std::max(0, 2 * SplGetSizeInBits(static_cast<uint32_t>(unvoiced_max)) - 24);
    int32_t unvoiced_energy = SplDotProductWithScale(unvoiced_vector, unvoiced_vector,
                                                     kUnvoicedLength, unvoiced_prescale);
    int unvoiced_scale = SplNormW32(unvoiced_energy) - 3;
    if ((unvoiced_scale & 1) == 0) unvoiced_scale += 1;
    unvoiced_energy = ShiftW32(unvoiced_energy, -unvoiced_scale);
    parameters.ar_gain = static_cast<int16_t>(SplSqrtFloor(std::max(unvoiced_energy, 0)));
    parameters.ar_gain_scale =
        static_cast<int16_t>(13 + (unvoiced_scale + 7 - unvoiced_prescale) / 2);

    // Voice mix factor from the correlation coefficient (a cubic fit).
    if (corr_coefficient > 7875) {
      const int x1 = corr_coefficient;
      const int x2 = (x1 * x1) >> 14;
      const int x3 = (x1 * x2) >> 14;
      const int64_t value = (int64_t{-5179} * 16384 + int64_t{19931} * x1 - int64_t{16422} * x2 +
                             int64_t{5776} * x3) /
                            4096;
      parameters.voice_mix_factor =
          static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(value, 0), 16384));
    } else {
      parameters.voice_mix_factor = 0;
    }

    // Muting slope from the level change between the two periods.
    const int slope = amplitude_ratio;
    const int lag = static_cast<int>(distortion_lag);
    if (slope > 12288) {
      // Rising level: an onset, play it and then mute fast.
      const int denominator = std::max(1, std::min((lag * slope) >> 8, 32767));
      const int ratio = ((slope - 8192) << 12) / denominator;
      parameters.mute_slope = slope > 14746 ? (ratio + 1) / 2 : (ratio + 4) / 8;
      parameters.onset = true;
    } else {
      parameters.mute_slope = ((8192 - slope) * 128) / lag;
      if (parameters.voice_mix_factor <= 13107) {
        parameters.mute_slope = std::max(5243 / fs_mult, parameters.mute_slope);
      } else if (slope > 8028) {
        parameters.mute_slope = 0;
      }
      parameters.onset = false;
    }
  }
}

Expand* ExpandFactory::Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                              RandomVector* random_vector, StatisticsCalculator* statistics, int fs,
                              size_t num_channels) const {
  Expand* expand =
      new Expand(background_noise, sync_buffer, random_vector, statistics, fs, num_channels);
  expand->Reset();
  return expand;
}

}  // namespace webrtc
