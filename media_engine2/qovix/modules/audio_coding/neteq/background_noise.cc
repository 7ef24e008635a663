#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

int32_t BackgroundNoise::ScaledEnergy(const int16_t* in, size_t length, int* scale) {
  // The peak magnitude from the smallest and largest sample, then the sum
  // of scaled squares (32 bits, wrapping, as there).
  int16_t lowest = 0;
  int16_t highest = 0;
  for (size_t i = 0; i < length; ++i) {
    lowest = std::min(lowest, in[i]);
    highest = std::max(highest, in[i]);
  }
  const int32_t peak = std::min(std::max<int32_t>(highest, -int32_t{lowest}), int32_t{32767});
  int scaling = 0;
  if (peak != 0) {
    const int t = SplNormW32(peak * peak);
    const int nbits = SplGetSizeInBits(static_cast<uint32_t>(length));
    scaling = t > nbits ? 0 : nbits - t;
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += static_cast<uint32_t>((in[i] * in[i]) >> scaling);
  *scale = scaling;
  return static_cast<int32_t>(sum);
}

void BackgroundNoise::ChannelParameters::Reset() {
  energy = 2500;
  max_energy = 0;
  energy_update_threshold = 500000;
  low_energy_update_threshold = 0;
  std::memset(filter_state, 0, sizeof(filter_state));
  std::memset(filter, 0, sizeof(filter));
  filter[0] = 4096;
  mute_factor = 0;
  scale = 20000;
  scale_shift = 24;
}

BackgroundNoise::BackgroundNoise(size_t num_channels)
    : num_channels_(num_channels == 0 ? 1 : num_channels),
      channel_parameters_(new ChannelParameters[num_channels_]) {
  SplInitOnce();
  Reset();
}

BackgroundNoise::~BackgroundNoise() = default;

void BackgroundNoise::Reset() {
  initialized_ = false;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    channel_parameters_[channel].Reset();
  }
}

void BackgroundNoise::Update(const AudioMultiVector& input, const PostDecodeVad& vad) {
  if (vad.running() && vad.active_speech()) {
    return;  // only noise is learnt
  }
  int32_t auto_correlation[kMaxLpcOrder + 1];
  int16_t filter_output[kMaxLpcOrder + kResidualLength];
  int16_t reflection_coefficients[kMaxLpcOrder];
  int16_t lpc_coefficients[kMaxLpcOrder + 1];

  for (size_t channel = 0; channel < num_channels_ && channel < input.Channels(); ++channel) {
    ChannelParameters& parameters = channel_parameters_[channel];
    // The last kVecLen samples, preceded by kMaxLpcOrder zeros for the
    // residual filter's history.
    int16_t temp_signal_array[kVecLen + kMaxLpcOrder] = {0};
    int16_t* temp_signal = &temp_signal_array[kMaxLpcOrder];
    const AudioVector& channel_vector = input[channel];
    const size_t size = channel_vector.Size();
    const size_t copy_length = std::min(size, kVecLen);
    channel_vector.CopyTo(copy_length, size - copy_length, temp_signal + (kVecLen - copy_length));

    // Lag 0 alone decides which way the block goes; the other lags (the
    // same whichever call computes them) only feed the noise model.
    int correlation_scale = 0;
    auto_correlation[0] = ScaledEnergy(temp_signal, kVecLen, &correlation_scale);
    // Mean energy per sample: lag 0 * 2^scale / 256.
    const int energy_shift = 8 - correlation_scale;
    const int32_t sample_energy =
        energy_shift >= 0 ? auto_correlation[0] >> energy_shift
                          : SatW64ToW32(static_cast<int64_t>(auto_correlation[0]) << -energy_shift);

    if ((!vad.running() && sample_energy < parameters.energy_update_threshold) ||
        (vad.running() && !vad.active_speech())) {
      if (auto_correlation[0] <= 0) {
        return;  // digital silence teaches nothing
      }
      if (sample_energy < parameters.energy_update_threshold) {
        parameters.energy_update_threshold = std::max(sample_energy, int32_t{1});
        parameters.low_energy_update_threshold = 0;
      }
      SplAutocorrelate(temp_signal, kVecLen, kMaxLpcOrder, auto_correlation, &correlation_scale);
      if (levinsonDurbin(auto_correlation, lpc_coefficients, reflection_coefficients,
                         kMaxLpcOrder) != 1) {
        return;
      }
      // Residual of the last kResidualLength samples through the inverse
      // filter; a flat enough spectrum leaves much of the energy.
      SplFilterMaQ12(temp_signal + kVecLen - kResidualLength, filter_output, lpc_coefficients,
                     kMaxLpcOrder + 1, kResidualLength);
      const int32_t residual_energy =
          SplDotProductWithScale(filter_output, filter_output, kResidualLength, 0);
      if (sample_energy > 0 &&
          int64_t{5} * residual_energy >= int64_t{16} * static_cast<int64_t>(sample_energy)) {
        SaveParameters(channel, lpc_coefficients, temp_signal + kVecLen - kMaxLpcOrder,
                       sample_energy, residual_energy);
      }
    } else {
      IncrementEnergyThreshold(channel, sample_energy);
    }
  }
}

void BackgroundNoise::IncrementEnergyThreshold(size_t channel, int32_t sample_energy) {
  ChannelParameters& parameters = channel_parameters_[channel];
  // threshold *= 1.0035 in 32.16 fixed point, saturating.
  int64_t temp = (int64_t{kThresholdIncrement} * parameters.low_energy_update_threshold) >> 16;
  temp += int64_t{kThresholdIncrement} * (parameters.energy_update_threshold & 0xFFFF);
  int64_t low = parameters.low_energy_update_threshold + temp;
  int64_t threshold = int64_t{parameters.energy_update_threshold} +
                      int64_t{kThresholdIncrement} * (parameters.energy_update_threshold >> 16) +
                      (low >> 16);
  parameters.low_energy_update_threshold = static_cast<int32_t>(low & 0xFFFF);
  parameters.energy_update_threshold =
      static_cast<int32_t>(std::min<int64_t>(threshold, std::numeric_limits<int32_t>::max()));

  parameters.max_energy -= parameters.max_energy >> 10;
  parameters.max_energy = std::max(parameters.max_energy, sample_energy);
  // Never below 60 dB under the loudest block seen (rounded).
  const int32_t energy_floor =
      static_cast<int32_t>((int64_t{parameters.max_energy} + 524288) >> 20);
  parameters.energy_update_threshold = std::max(parameters.energy_update_threshold, energy_floor);
}

void BackgroundNoise::SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                                     const int16_t* filter_state, int32_t sample_energy,
                                     int32_t residual_energy) {
  ChannelParameters& parameters = channel_parameters_[channel];
  std::memcpy(parameters.filter, lpc_coefficients, sizeof(parameters.filter));
  std::memcpy(parameters.filter_state, filter_state, sizeof(parameters.filter_state));
  parameters.energy = std::max(sample_energy, int32_t{1});
  parameters.energy_update_threshold = parameters.energy;
  parameters.low_energy_update_threshold = 0;

  // An even normalisation shift so the square root halves it exactly.
  int norm_shift = SplNormW32(residual_energy) - 1;
  if (norm_shift & 1) {
    norm_shift -= 1;
  }
  const int32_t shifted = ShiftW32(residual_energy, -norm_shift);
  parameters.scale = static_cast<int16_t>(SplSqrtFloor(shifted));
  parameters.scale_shift = static_cast<int16_t>(13 + (6 + norm_shift) / 2);
  initialized_ = true;
}

int32_t BackgroundNoise::Energy(size_t channel) const {
  return channel_parameters_[channel].energy;
}
void BackgroundNoise::SetMuteFactor(size_t channel, int16_t value) {
  channel_parameters_[channel].mute_factor = value;
}
int16_t BackgroundNoise::MuteFactor(size_t channel) const {
  return channel_parameters_[channel].mute_factor;
}
const int16_t* BackgroundNoise::Filter(size_t channel) const {
  return channel_parameters_[channel].filter;
}
const int16_t* BackgroundNoise::FilterState(size_t channel) const {
  return channel_parameters_[channel].filter_state;
}
void BackgroundNoise::SetFilterState(size_t channel, const int16_t* input, size_t length) {
  std::memcpy(channel_parameters_[channel].filter_state, input,
              std::min(length, kMaxLpcOrder) * sizeof(int16_t));
}
int16_t BackgroundNoise::Scale(size_t channel) const { return channel_parameters_[channel].scale; }
int16_t BackgroundNoise::ScaleShift(size_t channel) const {
  return channel_parameters_[channel].scale_shift;
}
int32_t BackgroundNoise::energy_update_threshold(size_t channel) const {
  return channel_parameters_[channel].energy_update_threshold;
}
int32_t BackgroundNoise::max_energy(size_t channel) const {
  return channel_parameters_[channel].max_energy;
}

}  // namespace webrtc
