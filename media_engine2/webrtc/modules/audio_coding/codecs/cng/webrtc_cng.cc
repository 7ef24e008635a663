#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/webrtc_cng.h"

#include <algorithm>
#include <cstdlib>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

const int32_t kCngEnergyTable[94] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799,
    171344384,  136103682, 108110997, 85875618,  68213428,  54183852,  43039763,  34187699,
    27156255,   21570980,  17134438,  13610368,  10811100,  8587562,   6821343,   5418385,
    4303976,    3418770,   2715625,   2157098,   1713444,   1361037,   1081110,   858756,
    682134,     541839,    430398,    341877,    271563,    215710,    171344,    136104,
    108111,     85876,     68213,     54184,     43040,     34188,     27156,     21571,
    17134,      13610,     10811,     8588,      6821,      5418,      4304,      3419,
    2716,       2157,      1713,      1361,      1081,      859,       682,       542,
    430,        342,       272,       216,       171,       136,       108,       86,
    68,         54,        43,        34,        27,        22,        17,        14,
    11,         9,         7,         5,         4,         3,         3,         2,
    2,          1,         1,         1,         1,         1};

namespace {

constexpr int16_t kCorrWindow[kCngMaxLpcOrder] = {32702, 32636, 32570, 32505, 32439, 32374,
                                                  32309, 32244, 32179, 32114, 32049, 31985};
constexpr int kMaxLevelIndex = 93;

int16_t SaturateW16(int32_t value) {
  return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(value, -32768), 32767));
}

// Reflection coefficients (Q15) to the Q12 all-pole polynomial.
void ReflectionToPolynomial(const int16_t* k, int16_t* a) {
  int16_t any[kCngMaxLpcOrder + 1];
  a[0] = 4096;
  any[0] = 4096;
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  for (int m = 1; m < kCngMaxLpcOrder; ++m) {
    any[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (int i = 0; i < m; ++i) {
      any[i + 1] = static_cast<int16_t>(a[i + 1] + ((a[m - i] * k[m] + 16384) >> 15));
    }
    for (int i = 0; i < m + 1; ++i) a[i + 1] = any[i + 1];
  }
}

}  // namespace

ComfortNoiseDecoder::ComfortNoiseDecoder() {
  SplInitOnce();
  Reset();
}

void ComfortNoiseDecoder::Reset() {
  seed_ = 7777;
  target_energy_ = 0;
  used_energy_ = 0;
  std::fill(std::begin(target_reflection_coefficients_), std::end(target_reflection_coefficients_),
            int16_t{0});
  std::fill(std::begin(used_reflection_coefficients_), std::end(used_reflection_coefficients_),
            int16_t{0});
  std::fill(std::begin(filter_state_), std::end(filter_state_), int16_t{0});
  std::fill(std::begin(filter_state_low_), std::end(filter_state_low_), int16_t{0});
  order_ = 5;
  target_scale_factor_ = 0;
  used_scale_factor_ = 0;
}

bool ComfortNoiseDecoder::UpdateSid(rtc::ArrayView<const uint8_t> sid) {
  if (sid.empty()) return false;
  const size_t length = std::min(sid.size(), static_cast<size_t>(kCngMaxLpcOrder + 1));
  order_ = static_cast<uint16_t>(length - 1);
  const uint8_t level = std::min<uint8_t>(sid[0], kMaxLevelIndex);
  int32_t energy = kCngEnergyTable[level] >> 1;
  energy += energy >> 2;
  target_energy_ = energy;
  for (size_t i = 0; i < static_cast<size_t>(kCngMaxLpcOrder); ++i) {
    int32_t k = 0;
    if (i < order_) {
      // Twelve coefficients are plain Q7 bytes; fewer are offset by 127
      // (a byte above 254 would leave 16 bits and saturates).
      k = order_ == kCngMaxLpcOrder ? static_cast<int8_t>(sid[i + 1]) * 256
                                    : (static_cast<int32_t>(sid[i + 1]) - 127) * 256;
    }
    target_reflection_coefficients_[i] = SaturateW16(k);
  }
  return true;
}

bool ComfortNoiseDecoder::Generate(rtc::ArrayView<int16_t> out, bool new_period) {
  const size_t num_samples = out.size();
  if (num_samples > kCngMaxOutsizeOrder) return false;

  int16_t beta;
  int16_t beta_c;
  if (new_period) {
    used_scale_factor_ = target_scale_factor_;
    beta = 19661;  // 0.6 in Q15
    beta_c = 13107;
  } else {
    beta = 26214;  // 0.8 in Q15
    beta_c = 6553;
  }
  // A scale that leaves 16 bits saturates (the glide of two 16-bit values
  // can exceed them by a few units).
  used_scale_factor_ = SaturateW16(((used_scale_factor_ * (beta >> 2)) >> 13) +
                                   ((target_scale_factor_ * (beta_c >> 2)) >> 13));
  used_energy_ = (used_energy_ >> 1) + (target_energy_ >> 1);
  for (int i = 0; i < kCngMaxLpcOrder; ++i) {
    used_reflection_coefficients_[i] =
        static_cast<int16_t>(((used_reflection_coefficients_[i] * beta) >> 15) +
                             ((target_reflection_coefficients_[i] * beta_c) >> 15));
  }

  int16_t polynomial[kCngMaxLpcOrder + 1];
  ReflectionToPolynomial(used_reflection_coefficients_, polynomial);

  int32_t gain = 8192;
  for (size_t i = 0; i < order_; ++i) {
    const int32_t k = used_reflection_coefficients_[i];
    gain = (gain * (32767 - ((k * k) >> 15))) >> 15;
  }
  const int32_t energy_root = SplSqrt(used_energy_);
  int16_t gain_root = static_cast<int16_t>(SplSqrt(gain) << 6);
  gain_root = static_cast<int16_t>((gain_root * 3) >> 1);  // 1.5 approximates sqrt(2)
  used_scale_factor_ = SaturateW16((gain_root * energy_root) >> 12);

  int16_t excitation[kCngMaxOutsizeOrder];
  int16_t low[kCngMaxOutsizeOrder];
  SplRandGaussianArray(excitation, num_samples, &seed_);
  // Halved and scaled in one pass (the same as SplScaleVectorShifted by 13
  // of the halved draws).
  const int32_t scale = used_scale_factor_;
  for (size_t i = 0; i < num_samples; ++i)
    excitation[i] = static_cast<int16_t>(((excitation[i] >> 1) * scale) >> 13);
  SplFilterArHiLow(polynomial, kCngMaxLpcOrder + 1, excitation, num_samples, filter_state_,
                   kCngMaxLpcOrder, filter_state_low_, kCngMaxLpcOrder, out.data(), low,
                   num_samples);
  return true;
}

ComfortNoiseEncoder::ComfortNoiseEncoder(int fs, int interval, int quality) {
  SplInitOnce();
  Reset(fs, interval, quality);
}

void ComfortNoiseEncoder::Reset(int fs, int interval, int quality) {
  RTC_CHECK_GT(quality, 0);
  RTC_CHECK_LE(quality, 12);
  nr_of_coefs_ = static_cast<size_t>(quality);
  sample_rate_hz_ = fs;
  interval_ms_ = static_cast<int16_t>(interval);
  ms_since_sid_ = 0;
  energy_ = 0;
  std::fill(std::begin(reflection_coefficients_), std::end(reflection_coefficients_), int16_t{0});
  std::fill(std::begin(correlation_vector_), std::end(correlation_vector_), 0);
}

size_t ComfortNoiseEncoder::Encode(rtc::ArrayView<const int16_t> speech, bool force_sid,
                                   rtc::Buffer* output) {
  const size_t num_samples = speech.size();
  RTC_CHECK_LE(num_samples, kCngMaxOutsizeOrder);

  int shifts = 0;
  int32_t out_energy = SplEnergyScaled(speech.data(), num_samples, &shifts);
  int16_t factor = static_cast<int16_t>(num_samples);
  while (shifts > 0) {
    if (shifts > 5) {
      out_energy = static_cast<int32_t>(static_cast<uint32_t>(out_energy) << (shifts - 5));
      shifts = 5;
    } else {
      factor = static_cast<int16_t>(factor / 2);
      --shifts;
    }
  }
  out_energy = SplDivW32W16(out_energy, factor);

  int16_t new_coefficients[kCngMaxLpcOrder + 1] = {};
  if (out_energy > 1) {
    int16_t window[kCngMaxOutsizeOrder];
    int16_t windowed[kCngMaxOutsizeOrder];
    const size_t half = num_samples / 2;
    SplHanningWindow(window, half);
    for (size_t i = 0; i < half; ++i) window[num_samples - i - 1] = window[i];
    if (num_samples % 2 == 1) window[half] = 16384;
    SplMultiplyVectorsShifted(windowed, speech.data(), window, num_samples, 14);

    int scale = 0;
    SplAutocorrelate(windowed, num_samples, nr_of_coefs_, correlation_vector_, &scale);
    if (correlation_vector_[0] == 0) correlation_vector_[0] = 32767;
    for (size_t i = 0; i < nr_of_coefs_; ++i) {
      const int64_t magnitude = std::llabs(correlation_vector_[i]);
      const int64_t scaled = (magnitude * kCorrWindow[i]) >> 15;
      correlation_vector_[i] = static_cast<int32_t>(correlation_vector_[i] < 0 ? -scaled : scaled);
    }
    int16_t polynomial[kCngMaxLpcOrder + 1];
    if (levinsonDurbin(correlation_vector_, polynomial, new_coefficients, nr_of_coefs_) != 1) {
      return 0;  // unstable analysis: the block is ignored
    }
  }

  if (force_sid) {
    std::copy(new_coefficients, new_coefficients + nr_of_coefs_, reflection_coefficients_);
    energy_ = out_energy;
  } else {
    for (size_t i = 0; i < nr_of_coefs_; ++i) {
      reflection_coefficients_[i] = static_cast<int16_t>(
          ((reflection_coefficients_[i] * 19661) >> 15) + ((new_coefficients[i] * 26214) >> 16));
    }
    energy_ = (out_energy >> 2) + (energy_ >> 1) + (energy_ >> 2);
  }
  energy_ = std::max(energy_, int32_t{1});

  const int16_t block_ms =
      static_cast<int16_t>(1000 * static_cast<int>(num_samples) / sample_rate_hz_);
  if (ms_since_sid_ >= interval_ms_ || force_sid) {
    uint8_t index = 94;
    for (int i = 1; i <= 92; ++i) {
      if (kCngEnergyTable[i] < energy_) {
        index = static_cast<uint8_t>(i);
        break;
      }
    }
    uint8_t sid[kCngMaxLpcOrder + 1];
    sid[0] = index;
    for (size_t i = 0; i < nr_of_coefs_; ++i) {
      const int quantised = (reflection_coefficients_[i] + 128) >> 8;
      sid[i + 1] =
          static_cast<uint8_t>(nr_of_coefs_ == kCngMaxLpcOrder ? quantised : 127 + quantised);
    }
    output->AppendData(sid, nr_of_coefs_ + 1);
    ms_since_sid_ = block_ms;
    return nr_of_coefs_ + 1;
  }
  ms_since_sid_ = static_cast<int16_t>(ms_since_sid_ + block_ms);
  return 0;
}

}  // namespace webrtc
