#include "media_engine2/qovix/modules/audio_coding/neteq/preemptive_expand.h"

#include <algorithm>

namespace webrtc {

PreemptiveExpand::ReturnCodes PreemptiveExpand::Process(const int16_t* input, size_t input_length,
                                                        size_t old_data_length,
                                                        AudioMultiVector* output,
                                                        size_t* length_change_samples) {
  *length_change_samples = 0;
  old_data_length_per_channel_ = old_data_length;
  if (num_channels_ == 0 ||
      input_length / num_channels_ < kMinInputLength8kHz * static_cast<size_t>(fs_mult_) ||
      old_data_length + overlap_samples_ >= input_length / num_channels_) {
    output->PushBackInterleaved(input, input_length);
    return kError;
  }
  return TimeStretch::Process(input, input_length, false, output, length_change_samples);
}

void PreemptiveExpand::SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                                     size_t* peak_index) const {
  *best_correlation = 0;
  // Quiet: repeat, but not more than what follows the old data.
  *peak_index = std::min(*peak_index, input_length - old_data_length_per_channel_);
}

PreemptiveExpand::ReturnCodes PreemptiveExpand::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t peak_index, int16_t best_correlation,
    bool active_speech, bool /*fast_mode*/, AudioMultiVector* output) const {
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_) * 120;
  const bool stretch =
      (best_correlation > kCorrelationThreshold && old_data_length_per_channel_ <= fs_mult_120) ||
      !active_speech;
  const size_t unmodified_length = std::max(old_data_length_per_channel_, fs_mult_120);
  if (!stretch || peak_index == 0 || peak_index > unmodified_length ||
      unmodified_length + peak_index > input_length / num_channels_) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  output->PushBackInterleaved(input, (unmodified_length + peak_index) * num_channels_);
  AudioMultiVector& temp_vector = stretch_tail_;
  temp_vector.Clear();
  temp_vector.PushBackInterleaved(&input[(unmodified_length - peak_index) * num_channels_],
                                  peak_index * num_channels_);
  output->CrossFade(temp_vector, peak_index);
  output->PushBackInterleaved(&input[unmodified_length * num_channels_],
                              input_length - unmodified_length * num_channels_);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

PreemptiveExpand* PreemptiveExpandFactory::Create(int sample_rate_hz, size_t num_channels,
                                                  const BackgroundNoise& background_noise,
                                                  size_t overlap_samples) const {
  return new PreemptiveExpand(sample_rate_hz, num_channels, background_noise, overlap_samples);
}

}  // namespace webrtc
