#include "media_engine2/webrtc/common_audio/vad/vad_core.h"

#include <cstring>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/common_audio/vad/vad_filterbank.h"

namespace webrtc {

static_assert(sizeof(VadInst) == 736, "the detector instance is one 736-byte block");

namespace {

// Spectrum weights of the global log-likelihood sum.
const int16_t kSpectrumWeight[kVadNumChannels] = {6, 8, 10, 12, 14, 16};
constexpr int16_t kNoiseUpdateConst = 655;    // Q15
constexpr int16_t kSpeechUpdateConst = 6554;  // Q15
constexpr int16_t kBackEta = 154;             // Q8
// Smallest distance between the speech and noise models (Q5).
const int16_t kMinimumDifference[kVadNumChannels] = {544, 544, 576, 576, 576, 576};
// Upper limits of the speech and noise means (Q7).
const int16_t kMaximumSpeech[kVadNumChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
const int16_t kMaximumNoise[kVadNumChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
// Lower limit of a speech mean per Gaussian (Q7).
const int16_t kMinimumMean[kVadNumGaussians] = {640, 768};

// Mixture weights (Q7).
const int16_t kNoiseDataWeights[kVadTableSize] = {34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103};
const int16_t kSpeechDataWeights[kVadTableSize] = {48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81};
// Start values of the models (Q7).
const int16_t kNoiseDataMeans[kVadTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                7646, 3863, 7820, 7266, 5020, 4362};
const int16_t kSpeechDataMeans[kVadTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                 9473, 9571,  10879, 7581,  8180,  7483};
const int16_t kNoiseDataStds[kVadTableSize] = {378, 1064, 493, 582, 688, 593,
                                               474, 697,  475, 688, 421, 455};
const int16_t kSpeechDataStds[kVadTableSize] = {555, 505, 567, 524,  585,  1231,
                                                509, 828, 492, 1540, 1079, 850};

constexpr int16_t kMaxSpeechFrames = 6;
constexpr int16_t kMinStd = 384;

// Thresholds per mode and frame length (10, 20, 30 ms).
struct ModeThresholds {
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t individual[3];
  int16_t total[3];
};
const ModeThresholds kModes[4] = {
    {{8, 4, 3}, {14, 7, 5}, {24, 21, 24}, {57, 48, 57}},       // quality
    {{8, 4, 3}, {14, 7, 5}, {37, 32, 37}, {100, 80, 100}},     // low bitrate
    {{6, 3, 2}, {9, 5, 3}, {82, 78, 82}, {285, 260, 285}},     // aggressive
    {{6, 3, 2}, {9, 5, 3}, {94, 94, 94}, {1100, 1050, 1100}},  // very aggressive
};

// Smoothing of the tracked minimum, Q15: 0.2 downwards, 0.99 upwards.
constexpr int16_t kSmoothingDown = 6553;
constexpr int16_t kSmoothingUp = 32439;

constexpr int16_t kLog2Exp = 5909;  // log2(e) in Q12
constexpr int32_t kCompVar = 22005;

// Adds `offset` to both Gaussians' values of a channel (data[0] and data[6])
// and returns their weighted sum.
int32_t WeightedAverage(int16_t* data, int16_t offset, const int16_t* weights) {
  int32_t average = 0;
  for (int k = 0; k < kVadNumGaussians; ++k) {
    data[k * kVadNumChannels] = WrapW16(data[k * kVadNumChannels] + offset);
    average += data[k * kVadNumChannels] * weights[k * kVadNumChannels];
  }
  return average;
}

// Normalisation count with 31 for zero.
int16_t Shifts(int32_t value) { return value == 0 ? 31 : SplNormW32(value); }

// Quotient of |numerator| / denominator carrying the numerator's sign.
int16_t SignedDivide(int32_t numerator, int16_t denominator) {
  if (numerator > 0) return WrapW16(SplDivW32W16(numerator, denominator));
  return WrapW16(-WrapW16(SplDivW32W16(NegWrap(numerator), denominator)));
}

// Decides speech or noise on the features and adapts the models.
int16_t GmmProbability(VadInst* self, const int16_t* features, int16_t total_power,
                       size_t frame_length) {
  const int column = frame_length == 80 ? 0 : (frame_length == 160 ? 1 : 2);
  const int16_t overhead1 = self->over_hang_max_1[column];
  const int16_t overhead2 = self->over_hang_max_2[column];
  const int16_t individual_test = self->individual[column];
  const int16_t total_test = self->total[column];
  int16_t vadflag = 0;

  if (total_power > kVadMinEnergy) {
    int16_t delta_n[kVadTableSize];
    int16_t delta_s[kVadTableSize];
    int16_t ngprvec[kVadTableSize] = {0};  // conditional probabilities, Q14
    int16_t sgprvec[kVadTableSize] = {0};
    int32_t sum_log_likelihood_ratios = 0;

    // Likelihood ratio test per band, and a global one.
    for (int channel = 0; channel < kVadNumChannels; ++channel) {
      int32_t h0_test = 0;
      int32_t h1_test = 0;
      int32_t noise_probability[kVadNumGaussians];
      int32_t speech_probability[kVadNumGaussians];
      for (int k = 0; k < kVadNumGaussians; ++k) {
        const int gaussian = channel + k * kVadNumChannels;
        // Q27 = Q7 weight * Q20 probability.
        int32_t p = vadGaussianProbability(features[channel], self->noise_means[gaussian],
                                           self->noise_stds[gaussian], &delta_n[gaussian]);
        noise_probability[k] = MulWrap(kNoiseDataWeights[gaussian], p);
        h0_test = AddWrap(h0_test, noise_probability[k]);
        p = vadGaussianProbability(features[channel], self->speech_means[gaussian],
                                   self->speech_stds[gaussian], &delta_s[gaussian]);
        speech_probability[k] = MulWrap(kSpeechDataWeights[gaussian], p);
        h1_test = AddWrap(h1_test, speech_probability[k]);
      }
      // log2 of the ratio, approximated by the difference of the exponents.
      const int16_t log_likelihood_ratio = static_cast<int16_t>(Shifts(h0_test) - Shifts(h1_test));
      sum_log_likelihood_ratios += log_likelihood_ratio * kSpectrumWeight[channel];
      if (log_likelihood_ratio * 4 > individual_test) vadflag = 1;

      // Share of each Gaussian in the noise and speech probabilities.
      const int16_t h0 = static_cast<int16_t>(h0_test >> 12);  // Q15
      if (h0 > 0) {
        const int32_t numerator = ShlW32(
            static_cast<int32_t>(static_cast<uint32_t>(noise_probability[0]) & 0xFFFFF000u), 2);
        ngprvec[channel] = WrapW16(SplDivW32W16(numerator, h0));
        ngprvec[channel + kVadNumChannels] = WrapW16(16384 - ngprvec[channel]);
      } else {
        ngprvec[channel] = 16384;
      }
      const int16_t h1 = static_cast<int16_t>(h1_test >> 12);
      if (h1 > 0) {
        const int32_t numerator = ShlW32(
            static_cast<int32_t>(static_cast<uint32_t>(speech_probability[0]) & 0xFFFFF000u), 2);
        sgprvec[channel] = WrapW16(SplDivW32W16(numerator, h1));
        sgprvec[channel + kVadNumChannels] = WrapW16(16384 - sgprvec[channel]);
      }
    }
    vadflag |= sum_log_likelihood_ratios >= total_test;

    // Model update.
    int16_t maxspe = 12800;
    for (int channel = 0; channel < kVadNumChannels; ++channel) {
      const int16_t feature = features[channel];
      const int16_t feature_minimum = vadTrackMinimum(self, feature, channel);
      int32_t noise_global_mean =
          WeightedAverage(&self->noise_means[channel], 0, &kNoiseDataWeights[channel]);
      const int16_t noise_global_q8 = static_cast<int16_t>(noise_global_mean >> 6);

      for (int k = 0; k < kVadNumGaussians; ++k) {
        const int gaussian = channel + k * kVadNumChannels;
        const int16_t nmk = self->noise_means[gaussian];
        const int16_t smk = self->speech_means[gaussian];
        int16_t nsk = self->noise_stds[gaussian];
        int16_t ssk = self->speech_stds[gaussian];

        // Noise mean: adapted on noise frames only.
        int16_t nmk2 = nmk;
        if (!vadflag) {
          const int16_t delt = WrapW16((ngprvec[gaussian] * delta_n[gaussian]) >> 11);
          nmk2 = WrapW16(nmk + WrapW16((delt * kNoiseUpdateConst) >> 22));
        }
        // Long-term correction toward the tracked minimum, kept in range.
        const int16_t ndelt = WrapW16(feature_minimum * 16 - noise_global_q8);
        int16_t nmk3 = WrapW16(nmk2 + WrapW16((ndelt * kBackEta) >> 9));
        const int16_t noise_floor = static_cast<int16_t>((k + 5) << 7);
        const int16_t noise_ceiling = static_cast<int16_t>((72 + k - channel) << 7);
        if (nmk3 < noise_floor) nmk3 = noise_floor;
        if (nmk3 > noise_ceiling) nmk3 = noise_ceiling;
        self->noise_means[gaussian] = nmk3;

        if (vadflag) {
          // Speech mean.
          const int16_t delt = WrapW16((sgprvec[gaussian] * delta_s[gaussian]) >> 11);
          const int16_t step = WrapW16((delt * kSpeechUpdateConst) >> 21);
          int16_t smk2 = WrapW16(smk + ((step + 1) >> 1));
          const int16_t maxmu = WrapW16(maxspe + 640);
          if (smk2 < kMinimumMean[k]) smk2 = kMinimumMean[k];
          if (smk2 > maxmu) smk2 = maxmu;
          self->speech_means[gaussian] = smk2;

          // Speech standard deviation.
          const int16_t difference = WrapW16(feature - ((smk + 4) >> 3));  // Q4
          int32_t u = ((delta_s[gaussian] * difference) >> 3) - 4096;      // Q12
          u = MulWrap(sgprvec[gaussian] >> 2, u) >> 4;                     // Q20
          int16_t q = SignedDivide(u, WrapW16(ssk * 10));                  // Q13
          q = WrapW16(q + 128);
          ssk = WrapW16(ssk + (q >> 8));
          if (ssk < kMinStd) ssk = kMinStd;
          self->speech_stds[gaussian] = ssk;
        } else {
          // Noise standard deviation.
          const int16_t difference = WrapW16(feature - (nmk >> 3));
          int32_t u = ((delta_n[gaussian] * difference) >> 3) - 4096;
          // A 32-bit product that may wrap around.
          u = MulWrap((ngprvec[gaussian] + 2) >> 2, u) >> 14;
          int16_t q = SignedDivide(u, nsk);
          q = WrapW16(q + 32);
          nsk = WrapW16(nsk + (q >> 6));
          if (nsk < kMinStd) nsk = kMinStd;
          self->noise_stds[gaussian] = nsk;
        }
      }

      // Keep the speech and noise models apart.
      noise_global_mean =
          WeightedAverage(&self->noise_means[channel], 0, &kNoiseDataWeights[channel]);
      int32_t speech_global_mean =
          WeightedAverage(&self->speech_means[channel], 0, &kSpeechDataWeights[channel]);
      const int16_t diff = WrapW16(static_cast<int16_t>(speech_global_mean >> 9) -
                                   static_cast<int16_t>(noise_global_mean >> 9));
      if (diff < kMinimumDifference[channel]) {
        const int16_t gap = WrapW16(kMinimumDifference[channel] - diff);
        const int16_t speech_step = WrapW16((13 * gap) >> 2);
        const int16_t noise_step = WrapW16((3 * gap) >> 2);
        speech_global_mean = WeightedAverage(&self->speech_means[channel], speech_step,
                                             &kSpeechDataWeights[channel]);
        noise_global_mean = WeightedAverage(&self->noise_means[channel], WrapW16(-noise_step),
                                            &kNoiseDataWeights[channel]);
      }

      // Keep the means below their limits.
      maxspe = kMaximumSpeech[channel];
      int16_t excess = static_cast<int16_t>(speech_global_mean >> 7);
      if (excess > maxspe) {
        excess = WrapW16(excess - maxspe);
        for (int k = 0; k < kVadNumGaussians; ++k) {
          int16_t& mean = self->speech_means[channel + k * kVadNumChannels];
          mean = WrapW16(mean - excess);
        }
      }
      excess = static_cast<int16_t>(noise_global_mean >> 7);
      if (excess > kMaximumNoise[channel]) {
        excess = WrapW16(excess - kMaximumNoise[channel]);
        for (int k = 0; k < kVadNumGaussians; ++k) {
          int16_t& mean = self->noise_means[channel + k * kVadNumChannels];
          mean = WrapW16(mean - excess);
        }
      }
    }
    self->frame_counter++;
  }

  // Hangover: speech decisions are held for a few frames.
  if (!vadflag) {
    if (self->over_hang > 0) {
      vadflag = static_cast<int16_t>(2 + self->over_hang);
      self->over_hang--;
    }
    self->num_of_speech = 0;
  } else {
    self->num_of_speech++;
    if (self->num_of_speech > kMaxSpeechFrames) {
      self->num_of_speech = kMaxSpeechFrames;
      self->over_hang = overhead2;
    } else {
      self->over_hang = overhead1;
    }
  }
  return vadflag;
}

}  // namespace

int vadInitCore(VadInst* self) {
  if (self == nullptr) return -1;
  self->vad = 1;
  self->frame_counter = 0;
  self->over_hang = 0;
  self->num_of_speech = 0;
  std::memset(self->downsampling_filter_states, 0, sizeof(self->downsampling_filter_states));
  self->state_48_to_8 = {};
  std::memcpy(self->noise_means, kNoiseDataMeans, sizeof(self->noise_means));
  std::memcpy(self->speech_means, kSpeechDataMeans, sizeof(self->speech_means));
  std::memcpy(self->noise_stds, kNoiseDataStds, sizeof(self->noise_stds));
  std::memcpy(self->speech_stds, kSpeechDataStds, sizeof(self->speech_stds));
  for (int i = 0; i < 16 * kVadNumChannels; ++i) {
    self->low_value_vector[i] = 10000;
    self->index_vector[i] = 0;
  }
  std::memset(self->upper_state, 0, sizeof(self->upper_state));
  std::memset(self->lower_state, 0, sizeof(self->lower_state));
  std::memset(self->hp_filter_state, 0, sizeof(self->hp_filter_state));
  for (int i = 0; i < kVadNumChannels; ++i) self->mean_value[i] = 1600;
  vadSetModeCore(self, 0);
  self->init_flag = kVadInitCheck;
  return 0;
}

int vadSetModeCore(VadInst* self, int mode) {
  if (mode < 0 || mode > 3) return -1;
  const ModeThresholds& m = kModes[mode];
  std::memcpy(self->over_hang_max_1, m.over_hang_max_1, sizeof(m.over_hang_max_1));
  std::memcpy(self->over_hang_max_2, m.over_hang_max_2, sizeof(m.over_hang_max_2));
  std::memcpy(self->individual, m.individual, sizeof(m.individual));
  std::memcpy(self->total, m.total, sizeof(m.total));
  return 0;
}

int vadCalcVad8khz(VadInst* self, const int16_t* speech_frame, size_t frame_length) {
  int16_t features[kVadNumChannels];
  const int16_t total_power = vadBandFeatures(self, speech_frame, frame_length, features);
  self->vad = GmmProbability(self, features, total_power, frame_length);
  return self->vad;
}

int32_t vadGaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta) {
  // 1 / std in Q10 (Q17 / Q7), rounded.
  const int16_t inv_std = WrapW16(SplDivW32W16(131072 + (std >> 1), std));
  // 1 / std^2 in Q14.
  const int16_t inv_std_q8 = static_cast<int16_t>(inv_std >> 2);
  const int16_t inv_std2 = WrapW16((inv_std_q8 * inv_std_q8) >> 2);
  // input - mean in Q7.
  const int16_t difference = WrapW16(WrapW16(input * 8) - mean);
  // (input - mean) / std^2 in Q11.
  *delta = WrapW16((inv_std2 * difference) >> 10);
  // The exponent (input - mean)^2 / (2 std^2) in Q10.
  const int32_t exponent = (*delta * difference) >> 9;
  int16_t exp_value = 0;
  if (exponent < kCompVar) {
    // exp(-x) = 2^(-log2(e) x), with x in Q10.
    const int16_t x = WrapW16((kLog2Exp * exponent) >> 12);
    exp_value = static_cast<int16_t>((0x0400 | ((-x) & 0x03FF)) >> ((x + 1023) >> 10));
  }
  // (1 / std) * exp(...) in Q20.
  return inv_std * exp_value;
}

int16_t vadTrackMinimum(VadInst* self, int16_t feature_value, int channel) {
  int16_t* age = &self->index_vector[16 * channel];
  int16_t* smallest_values = &self->low_value_vector[16 * channel];

  // Every stored minimum is a frame older; those of 100 frames drop out.
  for (int i = 0; i < 16; ++i) {
    if (age[i] != 100) {
      age[i]++;
    } else {
      for (int j = i; j < 15; ++j) {
        smallest_values[j] = smallest_values[j + 1];
        age[j] = age[j + 1];
      }
      age[15] = 101;
      smallest_values[15] = 10000;
    }
  }

  // The first stored value larger than the feature, by bisection over the
  // sorted values (probing 7, 3, 1, 0 ...); none when it is not smaller than
  // the largest.
  if (feature_value < smallest_values[15]) {
    int low = 0;
    int high = 15;
    while (low < high) {
      const int middle = (low + high) / 2;
      if (feature_value < smallest_values[middle]) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    for (int i = 15; i > low; --i) {
      smallest_values[i] = smallest_values[i - 1];
      age[i] = age[i - 1];
    }
    smallest_values[low] = feature_value;
    age[low] = 1;
  }

  int16_t current_median = 1600;
  if (self->frame_counter > 2) {
    current_median = smallest_values[2];
  } else if (self->frame_counter > 0) {
    current_median = smallest_values[0];
  }
  int16_t alpha = 0;
  if (self->frame_counter > 0) {
    alpha = current_median < self->mean_value[channel] ? kSmoothingDown : kSmoothingUp;
  }
  int32_t smoothed = (alpha + 1) * self->mean_value[channel];
  smoothed += (32767 - alpha) * current_median;
  smoothed += 16384;
  self->mean_value[channel] = static_cast<int16_t>(smoothed >> 15);
  return self->mean_value[channel];
}

}  // namespace webrtc
