#include "media_engine2/qovix/modules/audio_coding/neteq/dsp_helper.h"

#include <algorithm>
#include <cstdlib>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

constexpr int16_t DspHelper::kParabolaCoefficients[17][3];
constexpr int16_t DspHelper::kDownsample8kHzTbl[3];
constexpr int16_t DspHelper::kDownsample16kHzTbl[5];
constexpr int16_t DspHelper::kDownsample32kHzTbl[7];
constexpr int16_t DspHelper::kDownsample48kHzTbl[7];

namespace {

// Rows of the parabola table used at each fs_mult.
constexpr int kRows1[] = {0, 8, 16};
constexpr int kRows2[] = {0, 4, 8, 12, 16};
constexpr int kRows4[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
constexpr int kRows6[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};

const int* RowList(int fs_mult) {
  switch (fs_mult) {
    case 1:
      return kRows1;
    case 2:
      return kRows2;
    case 4:
      return kRows4;
    default:
      return kRows6;
  }
}

int16_t FitValue(const int16_t* row, int32_t num, int32_t den, int16_t s0) {
  return static_cast<int16_t>((den * row[1] + num * row[2] + 256 * s0) / 256);
}

}  // namespace

int DspHelper::RampSignal(const int16_t* input, size_t length, int factor, int increment,
                          int16_t* output) {
  int factor_q20 = (factor << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor * input[i] + 8192) >> 14);
    factor_q20 = std::max(factor_q20 + increment, 0);
    factor = std::min(factor_q20 >> 6, 16384);
  }
  return factor;
}

int DspHelper::RampSignal(int16_t* signal, size_t length, int factor, int increment) {
  return RampSignal(signal, length, factor, increment, signal);
}

int DspHelper::RampSignal(AudioMultiVector* signal, size_t start_index, size_t length, int factor,
                          int increment) {
  start_index = std::min(start_index, signal->Size());
  length = std::min(length, signal->Size() - start_index);
  int end_factor = factor;
  for (size_t channel = 0; channel < signal->Channels(); ++channel) {
    AudioVector& vector = (*signal)[channel];
    int f = factor;
    int factor_q20 = (f << 6) + 32;
    for (size_t i = start_index; i < start_index + length; ++i) {
      vector[i] = static_cast<int16_t>((f * vector[i] + 8192) >> 14);
      factor_q20 = std::max(factor_q20 + increment, 0);
      f = std::min(factor_q20 >> 6, 16384);
    }
    end_factor = f;
  }
  return end_factor;
}

void DspHelper::UnmuteSignal(const int16_t* input, size_t length, int16_t* factor, int increment,
                             int16_t* output) {
  *factor = static_cast<int16_t>(RampSignal(input, length, *factor, increment, output));
}

void DspHelper::MuteSignal(int16_t* signal, int mute_slope, size_t length) {
  int32_t factor = (16384 << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<int16_t>(((factor >> 6) * signal[i] + 8192) >> 14);
    factor = std::max(factor - mute_slope, 0);  // a long fade ends in silence, never inverts
  }
}

void DspHelper::CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                          int16_t* mix_factor, int16_t factor_decrement, int16_t* output) {
  int16_t factor = *mix_factor;
  int16_t complement = static_cast<int16_t>(16384 - factor);
  for (size_t i = 0; i < length; ++i) {
    output[i] = static_cast<int16_t>((factor * input1[i] + complement * input2[i] + 8192) >> 14);
    factor = static_cast<int16_t>(factor - factor_decrement);
    complement = static_cast<int16_t>(complement + factor_decrement);
  }
  *mix_factor = factor;
}

size_t DspHelper::MinDistortion(const int16_t* signal, size_t min_lag, size_t max_lag,
                                size_t length, int32_t* distortion_value) {
  size_t best_index = 0;
  int32_t min_distortion = 2147483647;
  for (size_t i = min_lag; i <= max_lag; ++i) {
    int32_t sum_diff = 0;
    const int16_t* data1 = signal;
    const int16_t* data2 = signal - i;
    for (size_t j = 0; j < length; ++j) sum_diff += std::abs(data1[j] - data2[j]);
    if (sum_diff < min_distortion) {
      min_distortion = sum_diff;
      best_index = i;
    }
  }
  *distortion_value = min_distortion;
  return best_index;
}

void DspHelper::PeakDetection(int16_t* data, size_t data_length, size_t num_peaks, int fs_mult,
                              size_t* peak_index, int16_t* peak_value) {
  if (data_length == 0 || (num_peaks > 1 && data_length < 2)) {
    for (size_t i = 0; i < num_peaks; ++i) {
      peak_index[i] = 0;
      peak_value[i] = 0;
    }
    return;
  }
  const size_t search_length = num_peaks == 1 ? data_length : data_length - 1;
  // The sample after the search range; beyond the data it counts as 0.
  auto next = [&](size_t index) -> int16_t {
    return index + 1 < data_length ? data[index + 1] : 0;
  };
  for (size_t i = 0; i < num_peaks; ++i) {
    size_t index = SplPeakIndexW16(data, search_length);
    peak_index[i] = index;
    if (index != 0 && index != search_length - 1) {
      ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
    } else if (index == search_length - 1) {
      const int16_t after = next(index);
      if (data[index] > after) {
        if (index == 0) {
          // One sample: there is no left neighbour to fit with.
          peak_value[i] = data[0];
          peak_index[i] = 0;
        } else {
          int16_t points[3] = {data[index - 1], data[index], after};
          ParabolicFit(points, fs_mult, &peak_index[i], &peak_value[i]);
        }
      } else {
        peak_value[i] = static_cast<int16_t>((data[index] + after) >> 1);
        peak_index[i] = (index * 2 + 1) * static_cast<size_t>(fs_mult);
      }
    } else {
      peak_value[i] = data[0];
      peak_index[i] = 0;
    }
    if (i != num_peaks - 1) {
      const size_t from = index >= 2 ? index - 2 : 0;
      const size_t to = std::min(index + 2, search_length);
      for (size_t j = from; j <= to && j < data_length; ++j) data[j] = 0;
    }
  }
}

void DspHelper::ParabolicFit(int16_t* signal_points, int fs_mult, size_t* peak_index,
                             int16_t* peak_value) {
  const int* rows = RowList(fs_mult);
  const int16_t s0 = signal_points[0];
  const int16_t s1 = signal_points[1];
  const int16_t s2 = signal_points[2];
  const int32_t num = 4 * s1 - 3 * s0 - s2;
  const int32_t den = s0 - 2 * s1 + s2;
  const int32_t temp = 120 * num;
  const int list_middle = fs_mult == 1 ? 1 : fs_mult == 2 ? 2 : fs_mult == 4 ? 4 : 6;
  const int16_t hi = kParabolaCoefficients[rows[list_middle]][0];
  const int16_t lo = kParabolaCoefficients[rows[list_middle - 1]][0];
  const int16_t start = static_cast<int16_t>((hi + lo) / 2);
  const int16_t step = static_cast<int16_t>(hi - lo);
  if (temp < -den * start) {
    int16_t limit = static_cast<int16_t>(start - step);
    int f = 1;
    while (f < list_middle && temp <= -den * limit) {
      ++f;
      limit = static_cast<int16_t>(limit - step);
    }
    *peak_value = FitValue(kParabolaCoefficients[rows[list_middle - f]], num, den, s0);
    *peak_index = *peak_index * 2 * static_cast<size_t>(fs_mult) - static_cast<size_t>(f);
  } else if (temp > -den * (start + step)) {
    int16_t limit = static_cast<int16_t>(start + 2 * step);
    int f = 1;
    while (f < list_middle && temp >= -den * limit) {
      ++f;
      limit = static_cast<int16_t>(limit + step);
    }
    *peak_value = FitValue(kParabolaCoefficients[rows[list_middle + f]], num, den, s0);
    *peak_index = *peak_index * 2 * static_cast<size_t>(fs_mult) + static_cast<size_t>(f);
  } else {
    *peak_value = s1;
    *peak_index = *peak_index * 2 * static_cast<size_t>(fs_mult);
  }
}

int DspHelper::DownsampleTo4kHz(const int16_t* input, size_t input_length, size_t output_length,
                                int input_rate_hz, bool compensate_delay, int16_t* output) {
  const int16_t* filter;
  size_t filter_length;
  size_t factor;
  size_t filter_delay;
  switch (input_rate_hz) {
    case 8000:
      filter = kDownsample8kHzTbl;
      filter_length = 3;
      factor = 2;
      filter_delay = 2;
      break;
    case 16000:
      filter = kDownsample16kHzTbl;
      filter_length = 5;
      factor = 4;
      filter_delay = 3;
      break;
    case 32000:
      filter = kDownsample32kHzTbl;
      filter_length = 7;
      factor = 8;
      filter_delay = 4;
      break;
    case 48000:
      filter = kDownsample48kHzTbl;
      filter_length = 7;
      factor = 12;
      filter_delay = 4;
      break;
    default:
      return -1;
  }
  if (input_length < filter_length) return -1;
  if (!compensate_delay) filter_delay = 0;
  return SplDecimateFir(&input[filter_length - 1], input_length - filter_length + 1, output,
                        output_length, filter, filter_length, factor, filter_delay);
}

int DspHelper::CrossCorrelationWithAutoShift(const int16_t* sequence_1, const int16_t* sequence_2,
                                             size_t sequence_1_length,
                                             size_t cross_correlation_length,
                                             int cross_correlation_step,
                                             int32_t* cross_correlation) {
  const int32_t max_1 = SplPeakAbsW16(sequence_1, sequence_1_length);
  const ptrdiff_t offset = static_cast<ptrdiff_t>(cross_correlation_step) *
                           (static_cast<ptrdiff_t>(cross_correlation_length) - 1);
  const int16_t* scan_start = offset < 0 ? sequence_2 + offset : sequence_2;
  const size_t scan_length = sequence_1_length + static_cast<size_t>(std::abs(offset));
  const int32_t max_2 = SplPeakAbsW16(scan_start, scan_length);
  const int32_t factor =
      sequence_1_length == 0
          ? 0
          : (max_1 * max_2) / (2147483647 / static_cast<int32_t>(sequence_1_length));
  int scaling = 0;
  for (uint32_t f = static_cast<uint32_t>(factor); f != 0; f >>= 1) ++scaling;
  SplCrossCorrelate(cross_correlation, sequence_1, sequence_2, sequence_1_length,
                    cross_correlation_length, scaling, cross_correlation_step);
  return scaling;
}

}  // namespace webrtc
