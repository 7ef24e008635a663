#include "media_engine2/qovix/modules/audio_coding/neteq/merge.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/qovix/modules/audio_coding/neteq/dsp_helper.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

Merge::Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      num_channels_(num_channels == 0 ? 1 : num_channels),
      fs_mult_(fs_hz / 8000 > 0 ? fs_hz / 8000 : 1),
      timestamps_per_call_(static_cast<size_t>(fs_hz / 100)),
      expand_(expand),
      sync_buffer_(sync_buffer),
      expanded_(num_channels_),
      input_vector_(num_channels_),
      expanded_period_(num_channels_) {
  SplInitOnce();
  std::fill(std::begin(expanded_downsampled_), std::end(expanded_downsampled_), 0);
  std::fill(std::begin(input_downsampled_), std::end(input_downsampled_), 0);
}

Merge::~Merge() = default;

size_t Merge::RequiredFutureSamples() { return timestamps_per_call_ * num_channels_; }

size_t Merge::Process(int16_t* input, size_t input_length, AudioMultiVector* output) {
  size_t old_length = 0;
  size_t expand_period = 0;
  const size_t expanded_length = GetExpandedSignal(&old_length, &expand_period);

  AudioMultiVector& input_vector = input_vector_;
  input_vector.Clear();
  input_vector.PushBackInterleaved(input, input_length);
  const size_t input_length_per_channel = input_vector.Size();

  size_t best_index = 0;
  size_t output_length = 0;
  std::vector<int16_t>& expanded_channel = ZeroedScratch(&expanded_channel_, expanded_length);
  std::vector<int16_t>& input_channel = ZeroedScratch(&input_channel_, input_length_per_channel);
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    expanded_[channel].CopyTo(expanded_length, 0, expanded_channel.data());
    input_vector[channel].CopyTo(input_length_per_channel, 0, input_channel.data());

    const int16_t new_mute_factor = std::min<int16_t>(
        16384,
        SignalScaling(input_channel.data(), input_length_per_channel, expanded_channel.data()));

    if (channel == 0) {
      // The merge point comes from the first channel only.
      Downsample(input_channel.data(), input_length_per_channel, expanded_channel.data(),
                 expanded_length);
      best_index = CorrelateAndPeakSearch(old_length, input_length_per_channel, expand_period);
    }

    temp_data_.assign(input_length_per_channel + best_index, 0);
    int16_t* decoded_output = temp_data_.data() + best_index;

    const size_t interpolation_length =
        std::min({static_cast<size_t>(kMaxCorrelationLength) * static_cast<size_t>(fs_mult_),
                  expanded_length > best_index ? expanded_length - best_index : size_t{0},
                  input_length_per_channel});

    // Raise the new audio from the concealment's level towards full level.
    int mute_factor = std::max<int>(expand_->MuteFactor(channel), new_mute_factor);
    if (mute_factor < 16384) {
      const int increment = std::max(
          4194 / fs_mult_, static_cast<int>(((16384 - mute_factor) << 6) /
                                            std::max<size_t>(input_length_per_channel, 1)));
      mute_factor =
          DspHelper::RampSignal(input_channel.data(), interpolation_length, mute_factor, increment);
      int16_t factor = static_cast<int16_t>(mute_factor);
      DspHelper::UnmuteSignal(input_channel.data() + interpolation_length,
                              input_length_per_channel - interpolation_length, &factor, increment,
                              decoded_output + interpolation_length);
    } else if (input_length_per_channel > interpolation_length) {
      std::memmove(decoded_output + interpolation_length,
                   input_channel.data() + interpolation_length,
                   sizeof(int16_t) * (input_length_per_channel - interpolation_length));
    }

    // The concealment up to the merge point, then a cross-fade into the new
    // audio.
    const int16_t increment = static_cast<int16_t>(16384 / (interpolation_length + 1));
    int16_t local_mute_factor = static_cast<int16_t>(16384 - increment);
    if (best_index > 0 && expanded_length > 0) {
      std::memmove(temp_data_.data(), expanded_channel.data(),
                   sizeof(int16_t) * std::min(best_index, expanded_length));
    }
    DspHelper::CrossFade(expanded_channel.data() + std::min(best_index, expanded_length),
                         input_channel.data(), interpolation_length, &local_mute_factor, increment,
                         decoded_output);

    output_length = best_index + input_length_per_channel;
    if (channel == 0) {
      output->Clear();
      output->AssertSize(output_length);
    }
    (*output)[channel].OverwriteAt(temp_data_.data(), output_length, 0);
  }

  // The first old_length samples replace the sync buffer's unplayed ones.
  sync_buffer_->ReplaceAtIndex(*output, old_length, sync_buffer_->next_index());
  output->PopFront(old_length);
  return output_length > old_length ? output_length - old_length : 0;
}

size_t Merge::GetExpandedSignal(size_t* old_length, size_t* expand_period) {
  *old_length = sync_buffer_->FutureLength();
  expand_->SetParametersForMergeAfterExpand();

  constexpr size_t kMaxOldLength = 210 * kMaxSampleRate / 8000;
  if (*old_length >= kMaxOldLength) {
    // Too much unplayed audio for the work buffers: replace the oldest part
    // with zeros already played.
    sync_buffer_->InsertZerosAtIndex(*old_length - kMaxOldLength, sync_buffer_->next_index());
    *old_length = kMaxOldLength;
  }

  AudioMultiVector& expanded_temp = expanded_period_;
  expanded_temp.Clear();
  expand_->Process(&expanded_temp);
  *expand_period = expanded_temp.Size();

  expanded_.Clear();
  if (sync_buffer_->FutureLength() > 0) {
    expanded_.PushBackFromIndex(*sync_buffer_, sync_buffer_->next_index());
  }
  const size_t required_length = size_t{120 + 80 + 2} * static_cast<size_t>(fs_mult_);
  if (expanded_.Size() < required_length) {
    if (*expand_period == 0) {
      expanded_.AssertSize(required_length);
    }
    while (expanded_.Size() < required_length) {
      expanded_.PushBack(expanded_temp);  // one more pitch period
    }
    expanded_.PopBack(expanded_.Size() - required_length);
  }
  return expanded_.Size();
}

int16_t Merge::SignalScaling(const int16_t* input, size_t input_length,
                             const int16_t* expanded_signal) const {
  const size_t mod_input_length = std::min(static_cast<size_t>(64 * fs_mult_), input_length);
  if (mod_input_length == 0) {
    return 16384;  // nothing to measure
  }
  const int16_t max_abs_input = SplPeakAbsW16(input, mod_input_length);
  const int16_t max_abs_expanded = SplPeakAbsW16(expanded_signal, mod_input_length);

  auto scaling_shift = [mod_input_length](int16_t peak) {
    const int32_t factor =
        (static_cast<int32_t>(peak) * peak) / (0x7FFFFFFF / static_cast<int32_t>(mod_input_length));
    return factor == 0 ? 0 : static_cast<int>(SplGetSizeInBits(static_cast<uint32_t>(factor)));
  };
  const int input_shift = scaling_shift(max_abs_input);
  const int expanded_shift = scaling_shift(max_abs_expanded);
  int32_t energy_input = SplDotProductWithScale(input, input, mod_input_length, input_shift);
  int32_t energy_expanded =
      SplDotProductWithScale(expanded_signal, expanded_signal, mod_input_length, expanded_shift);
  if (input_shift > expanded_shift) {
    energy_expanded = energy_expanded >> (input_shift - expanded_shift);
  } else {
    energy_input = energy_input >> (expanded_shift - input_shift);
  }

  if (energy_input > energy_expanded) {
    const int temp_shift = SplNormW32(energy_input) - 17;
    energy_input = ShiftW32(energy_input, -temp_shift);
    energy_expanded = ShiftW32(energy_expanded, -(temp_shift + 14));
    const int32_t ratio = energy_input > 0 ? energy_expanded / energy_input : 0;
    return static_cast<int16_t>(std::min<int32_t>(16384, SplSqrtFloor(ShlW32(ratio, 14))));
  }
  return 16384;
}

void Merge::Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                       size_t expanded_length) {
  const int16_t* filter_coefficients;
  size_t num_coefficients;
  const size_t decimation_factor = static_cast<size_t>(fs_hz_ / 4000);
  switch (fs_hz_) {
    case 8000:
      filter_coefficients = DspHelper::kDownsample8kHzTbl;
      num_coefficients = 3;
      break;
    case 16000:
      filter_coefficients = DspHelper::kDownsample16kHzTbl;
      num_coefficients = 5;
      break;
    case 32000:
      filter_coefficients = DspHelper::kDownsample32kHzTbl;
      num_coefficients = 7;
      break;
    default:
      filter_coefficients = DspHelper::kDownsample48kHzTbl;
      num_coefficients = 7;
      break;
  }
  const size_t signal_offset = num_coefficients - 1;
  std::fill(std::begin(expanded_downsampled_), std::end(expanded_downsampled_), 0);
  std::fill(std::begin(input_downsampled_), std::end(input_downsampled_), 0);
  if (expanded_length > signal_offset) {
    SplDecimateFir(&expanded_signal[signal_offset], expanded_length - signal_offset,
                   expanded_downsampled_, kExpandDownsampLength, filter_coefficients,
                   num_coefficients, decimation_factor, 0);
  }
  if (input_length <= signal_offset) {
    return;  // too short to filter: correlate against silence
  }
  const size_t available = input_length - signal_offset;
  const size_t output_length = std::min(
      input_length > timestamps_per_call_ ? kInputDownsampLength : available / decimation_factor,
      kInputDownsampLength);
  if (output_length > 0) {
    SplDecimateFir(&input[signal_offset], available, input_downsampled_, output_length,
                   filter_coefficients, num_coefficients, decimation_factor, 0);
  }
}

size_t Merge::CorrelateAndPeakSearch(size_t start_position, size_t input_length,
                                     size_t expand_period) {
  const size_t stop_position_downsamp = std::min<size_t>(
      kMaxCorrelationLength, expand_->max_lag() / (2 * static_cast<size_t>(fs_mult_)) + 1);
  int32_t correlation[kMaxCorrelationLength] = {0};
  DspHelper::CrossCorrelationWithAutoShift(input_downsampled_, expanded_downsampled_,
                                           kInputDownsampLength, stop_position_downsamp, 1,
                                           correlation);

  // The correlation with zero padding on both sides for the peak search.
  const size_t pad_length = expand_->overlap_length() > 0 ? expand_->overlap_length() - 1 : 0;
  const size_t correlation_buffer_length = 2 * pad_length + kMaxCorrelationLength;
  std::vector<int16_t>& correlation16 = ZeroedScratch(&correlation16_, correlation_buffer_length);
  const int32_t max_correlation = SplPeakAbsW32(correlation, stop_position_downsamp);
  const int norm_shift = std::max(0, 17 - SplNormW32(max_correlation));
  shiftW32ToW16(&correlation16[pad_length], stop_position_downsamp, correlation, norm_shift);

  size_t start_index = std::max(start_position, timestamps_per_call_ + expand_->overlap_length());
  start_index = input_length > start_index ? 0 : start_index - input_length;
  const size_t start_index_downsamp = start_index / (2 * static_cast<size_t>(fs_mult_));
  const size_t search_limit = kMaxCorrelationLength + pad_length;
  const size_t modified_stop_position =
      start_index_downsamp < search_limit
          ? std::min(stop_position_downsamp, search_limit - start_index_downsamp)
          : 0;
  size_t best_correlation_index = 0;
  int16_t best_correlation = 0;
  if (modified_stop_position > 0) {
    DspHelper::PeakDetection(&correlation16[pad_length + start_index_downsamp],
                             modified_stop_position, 1, fs_mult_, &best_correlation_index,
                             &best_correlation);
  }
  best_correlation_index += start_index;

  // Never end before one output block plus the overlap, nor before the
  // unplayed samples it replaces.
  while (expand_period > 0 && (best_correlation_index + input_length <
                                   timestamps_per_call_ + expand_->overlap_length() ||
                               best_correlation_index + input_length < start_position)) {
    best_correlation_index += expand_period;
  }
  return best_correlation_index;
}

}  // namespace webrtc
