#include "media_engine2/qovix/modules/audio_coding/neteq/time_stretch.h"

#include <algorithm>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/dsp_helper.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

TimeStretch::TimeStretch(int sample_rate_hz, size_t num_channels,
                         const BackgroundNoise& background_noise)
    : sample_rate_hz_(sample_rate_hz),
      fs_mult_(std::max(sample_rate_hz / 8000, 1)),
      num_channels_(num_channels),
      background_noise_(background_noise) {
  SplInitOnce();
  std::fill(std::begin(downsampled_input_), std::end(downsampled_input_), 0);
  std::fill(std::begin(auto_correlation_), std::end(auto_correlation_), 0);
}

TimeStretch::~TimeStretch() = default;

TimeStretch::ReturnCodes TimeStretch::Process(const int16_t* input, size_t input_len,
                                              bool fast_mode, AudioMultiVector* output,
                                              size_t* length_change_samples) {
  *length_change_samples = 0;
  if (num_channels_ == 0 || output->Channels() != num_channels_) {
    return kError;
  }
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_) * 120;  // 15 ms
  const size_t signal_len = input_len / num_channels_;
  if (signal_len < kMinInputLength8kHz * static_cast<size_t>(fs_mult_)) {
    output->PushBackInterleaved(input, input_len);
    return kError;
  }

  // The pitch is measured on the master channel only.
  std::vector<int16_t>& master = master_;
  const int16_t* signal = input;
  if (num_channels_ > 1) {
    master.resize(signal_len);
    for (size_t i = 0; i < signal_len; ++i) {
      master[i] = input[i * num_channels_ + kMasterChannel];
    }
    signal = master.data();
  }

  max_input_value_ = SplPeakAbsW16(signal, signal_len);
  if (DspHelper::DownsampleTo4kHz(signal, signal_len, kDownsampledLength, sample_rate_hz_, true,
                                  downsampled_input_) != 0) {
    output->PushBackInterleaved(input, input_len);
    return kError;
  }
  AutoCorrelation();

  size_t peak_index = 0;
  int16_t peak_value = 0;
  DspHelper::PeakDetection(auto_correlation_, kCorrelationLength, 1, fs_mult_, &peak_index,
                           &peak_value);
  peak_index += kMinLag * 2 * static_cast<size_t>(fs_mult_);
  peak_index = std::min(peak_index, fs_mult_120);

  const int32_t max_squared = static_cast<int32_t>(max_input_value_) * max_input_value_;
  const int scaling =
      std::max(0, 31 - SplNormW32(max_squared) - SplNormW32(static_cast<int32_t>(peak_index)));
  const int16_t* vec1 = &signal[fs_mult_120 - peak_index];
  const int16_t* vec2 = &signal[fs_mult_120];
  const int32_t vec1_energy = SplDotProductWithScale(vec1, vec1, peak_index, scaling);
  const int32_t vec2_energy = SplDotProductWithScale(vec2, vec2, peak_index, scaling);
  int32_t cross_correlation = SplDotProductWithScale(vec1, vec2, peak_index, scaling);

  const bool active_speech = SpeechDetection(vec1_energy, vec2_energy, peak_index, scaling);
  int16_t best_correlation = 0;
  if (!active_speech) {
    SetParametersForPassiveSpeech(signal_len, &best_correlation, &peak_index);
  } else {
    int energy1_scale = std::max(0, 16 - SplNormW32(vec1_energy));
    const int energy2_scale = std::max(0, 16 - SplNormW32(vec2_energy));
    if ((energy1_scale + energy2_scale) & 1) {
      energy1_scale += 1;  // an even total for the square root
    }
    const int32_t product =
        static_cast<int32_t>(static_cast<int16_t>(vec1_energy >> energy1_scale)) *
        static_cast<int16_t>(vec2_energy >> energy2_scale);
    const int32_t sqrt_energy_product = SplSqrtFloor(std::max(product, 0));
    const int shift = 14 - (energy1_scale + energy2_scale) / 2;
    int64_t correlation = shift >= 0
                              ? static_cast<int64_t>(cross_correlation) * (int64_t{1} << shift)
                              : static_cast<int64_t>(cross_correlation) >> -shift;
    correlation = std::max<int64_t>(0, correlation);
    best_correlation =
        sqrt_energy_product > 0
            ? static_cast<int16_t>(std::min<int64_t>(16384, correlation / sqrt_energy_product))
            : 0;
  }

  const size_t size_before = output->Size();
  const ReturnCodes result = CheckCriteriaAndStretch(input, input_len, peak_index, best_correlation,
                                                     active_speech, fast_mode, output);
  if (result == kSuccess || result == kSuccessLowEnergy) {
    // What the splice actually removed or added (a fast accelerate removes
    // several periods).
    const size_t produced = output->Size() - size_before;
    *length_change_samples = produced > signal_len ? produced - signal_len : signal_len - produced;
  }
  return result;
}

void TimeStretch::AutoCorrelation() {
  int32_t auto_corr[kCorrelationLength];
  DspHelper::CrossCorrelationWithAutoShift(&downsampled_input_[kMinLag + kCorrelationLength],
                                           &downsampled_input_[kCorrelationLength],
                                           kCorrelationLength, kCorrelationLength, -1, auto_corr);
  const int32_t max_corr = SplPeakAbsW32(auto_corr, kCorrelationLength);
  const int scaling = std::max(0, 17 - SplNormW32(max_corr));
  shiftW32ToW16(auto_correlation_, kCorrelationLength, auto_corr, scaling);
}

bool TimeStretch::SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                                  int scaling) const {
  // Active when the mean energy exceeds 8 times the noise:
  // (vec1_energy + vec2_energy) / (2 * peak_index) > 4 * noise energy.
  int32_t left_side = SatW64ToW32((static_cast<int64_t>(vec1_energy) + vec2_energy) / 16);
  int32_t right_side =
      background_noise_.initialized() ? background_noise_.Energy(kMasterChannel) : 75000;
  const int right_scale = std::max(0, 16 - SplNormW32(right_side));
  left_side = left_side >> right_scale;
  right_side = static_cast<int32_t>(peak_index) * (right_side >> right_scale);
  if (SplNormW32(left_side) < 2 * scaling) {
    const int temp_scale = SplNormW32(left_side);
    left_side = ShlW32(left_side, temp_scale);
    right_side = right_side >> std::min(2 * scaling - temp_scale, 31);
  } else {
    left_side = ShlW32(left_side, 2 * scaling);
  }
  return left_side > right_side;
}

}  // namespace webrtc
