#include "media_engine2/qovix/modules/audio_coding/neteq/accelerate.h"

namespace webrtc {

Accelerate::ReturnCodes Accelerate::Process(const int16_t* input, size_t input_length,
                                            bool fast_accelerate, AudioMultiVector* output,
                                            size_t* length_change_samples) {
  *length_change_samples = 0;
  if (num_channels_ == 0 ||
      input_length / num_channels_ < kMinInputLength8kHz * static_cast<size_t>(fs_mult_)) {
    output->PushBackInterleaved(input, input_length);
    return kError;
  }
  return TimeStretch::Process(input, input_length, fast_accelerate, output, length_change_samples);
}

void Accelerate::SetParametersForPassiveSpeech(size_t /*input_length*/, int16_t* best_correlation,
                                               size_t* /*peak_index*/) const {
  *best_correlation = 0;  // quiet: cut anywhere
}

Accelerate::ReturnCodes Accelerate::CheckCriteriaAndStretch(const int16_t* input,
                                                            size_t input_length, size_t peak_index,
                                                            int16_t best_correlation,
                                                            bool active_speech, bool fast_mode,
                                                            AudioMultiVector* output) const {
  const int correlation_threshold = fast_mode ? 8192 : kCorrelationThreshold;
  if ((best_correlation <= correlation_threshold && active_speech) || peak_index == 0) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_) * 120;
  const size_t samples_per_channel = input_length / num_channels_;
  if (fast_mode) {
    // As many whole periods as fit in 15 ms, as long as the block holds
    // them after the first 15 ms.
    const size_t period = peak_index;
    peak_index = (fs_mult_120 / period) * period;
    while (peak_index > period && fs_mult_120 + peak_index > samples_per_channel) {
      peak_index -= period;
    }
  }
  if (fs_mult_120 + peak_index > samples_per_channel) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }

  output->PushBackInterleaved(input, fs_mult_120 * num_channels_);
  AudioMultiVector temp_vector(num_channels_);
  temp_vector.PushBackInterleaved(&input[fs_mult_120 * num_channels_], peak_index * num_channels_);
  output->CrossFade(temp_vector, peak_index);
  const size_t rest = (fs_mult_120 + peak_index) * num_channels_;
  output->PushBackInterleaved(&input[rest], input_length - rest);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

Accelerate* AccelerateFactory::Create(int sample_rate_hz, size_t num_channels,
                                      const BackgroundNoise& background_noise) const {
  return new Accelerate(sample_rate_hz, num_channels, background_noise);
}

}  // namespace webrtc
