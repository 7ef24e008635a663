#include "media_engine2/qovix/modules/audio_processing/aec/delay_estimator.h"

#include <algorithm>
#include <new>

namespace webrtc {
namespace {

constexpr int32_t kMaxBitCountsQ9 = 32 << 9;
constexpr int32_t kInitialMeanBitCountQ9 = 20 << 9;
constexpr int kShiftsAtZero = 13;
constexpr int kShiftsLinearSlope = 3;
constexpr int32_t kProbabilityOffset = 1024;      // valley depth needed, 2 in Q9
constexpr int32_t kProbabilityLowerLimit = 8704;  // 17 in Q9
constexpr int32_t kProbabilityMinSpread = 2816;   // 5.5 in Q9
constexpr float kHistogramMax = 3000.f;
constexpr float kLastHistogramMax = 250.f;
constexpr float kMinHistogramThreshold = 1.5f;
constexpr int kMinRequiredHits = 10;
constexpr int kMaxHitsWhenPossiblyNonCausal = 10;
constexpr int kMaxHitsWhenPossiblyCausal = 1000;
constexpr float kQ14Scaling = 1.f / (1 << 14);
constexpr float kFractionSlope = 0.05f;
constexpr float kMinFractionWhenPossiblyCausal = 0.5f;
constexpr float kMinFractionWhenPossiblyNonCausal = 0.25f;

// Parallel bit count of a 32-bit word.
int BitCount(uint32_t u) {
  u = u - ((u >> 1) & 0x55555555u);
  u = (u & 0x33333333u) + ((u >> 2) & 0x33333333u);
  u = (u + (u >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((u * 0x01010101u) >> 24);
}

template <typename T>
bool Resize(std::vector<T>* v, size_t n) {
  // Creation and resizing happen outside the per-block path; allocation
  // failure is reported, not thrown through the C-style interface.
  try {
    v->resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

uint32_t BinarySpectrumFix(const uint16_t* spectrum, SpectrumCell* threshold, int q,
                           int* initialized) {
  if (*initialized == 0) {
    for (int i = kDelayEstimatorBandFirst; i < kDelayEstimatorMinSpectrumSize; ++i) {
      if (spectrum[i] > 0) {
        const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(spectrum[i]) << (15 - q));
        threshold[i].int32_ = x >> 1;
        *initialized = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int i = kDelayEstimatorBandFirst; i < kDelayEstimatorMinSpectrumSize; ++i) {
    const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(spectrum[i]) << (15 - q));
    MeanEstimatorFix(x, 6, &threshold[i].int32_);
    if (x > threshold[i].int32_) out |= 1u << (i - kDelayEstimatorBandFirst);
  }
  return out;
}

uint32_t BinarySpectrumFloat(const float* spectrum, SpectrumCell* threshold, int* initialized) {
  if (*initialized == 0) {
    for (int i = kDelayEstimatorBandFirst; i < kDelayEstimatorMinSpectrumSize; ++i) {
      if (spectrum[i] > 0.f) {
        threshold[i].float_ = spectrum[i] / 2;
        *initialized = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int i = kDelayEstimatorBandFirst; i < kDelayEstimatorMinSpectrumSize; ++i) {
    const float x = spectrum[i];
    threshold[i].float_ += (x - threshold[i].float_) / 64.f;
    if (x > threshold[i].float_) out |= 1u << (i - kDelayEstimatorBandFirst);
  }
  return out;
}

void UpdateHistogram(BinaryDelayEstimator* self, int candidate, int32_t valley_depth_q9,
                     int32_t best_q9) {
  const float valley = static_cast<float>(valley_depth_q9) * kQ14Scaling;
  const int hits_limit =
      candidate < self->last_delay ? kMaxHitsWhenPossiblyNonCausal : kMaxHitsWhenPossiblyCausal;
  if (candidate != self->last_candidate_delay) {
    self->candidate_hits = 0;
    self->last_candidate_delay = candidate;
  }
  ++self->candidate_hits;
  self->histogram[candidate] = std::min(self->histogram[candidate] + valley, kHistogramMax);
  float decrease = valley;
  if (self->candidate_hits < hits_limit) {
    decrease =
        static_cast<float>(self->mean_bit_counts[self->reference_delay] - best_q9) * kQ14Scaling;
  }
  for (int d = 0; d < self->history_size; ++d) {
    const bool in_candidate_set = d >= candidate - 2 && d <= candidate + 1;
    const bool in_last_set =
        d >= self->last_delay - 2 && d <= self->last_delay + 1 && d != candidate;
    if (in_last_set) {
      self->histogram[d] = std::max(self->histogram[d] - decrease, 0.f);
    } else if (!in_candidate_set) {
      self->histogram[d] = std::max(self->histogram[d] - valley, 0.f);
    }
  }
}

bool HistogramValid(const BinaryDelayEstimator* self, int candidate) {
  const int difference = candidate - self->last_delay;
  float fraction = 1.f;
  if (difference > self->allowed_offset) {
    fraction =
        std::max(kMinFractionWhenPossiblyCausal,
                 1.f - kFractionSlope * static_cast<float>(difference - self->allowed_offset));
  } else if (difference < 0) {
    fraction = std::min(
        1.f, kMinFractionWhenPossiblyNonCausal - kFractionSlope * static_cast<float>(difference));
  }
  const float threshold =
      std::max(kMinHistogramThreshold, self->histogram[self->reference_delay] * fraction);
  return self->histogram[candidate] >= threshold && self->candidate_hits > kMinRequiredHits;
}

}  // namespace

void MeanEstimatorFix(int32_t new_value, int shift, int32_t* mean) {
  const int32_t diff = new_value - *mean;
  if (diff < 0) {
    *mean -= (-diff) >> shift;
  } else {
    *mean += diff >> shift;
  }
}

BinaryDelayEstimatorFarend* BinaryFarendCreate(int history_size) {
  if (history_size < 2) return nullptr;
  auto* self = new (std::nothrow) BinaryDelayEstimatorFarend();
  if (self == nullptr) return nullptr;
  if (!Resize(&self->far_bit_counts, history_size) ||
      !Resize(&self->binary_far_history, history_size)) {
    delete self;
    return nullptr;
  }
  self->history_size = history_size;
  return self;
}

void BinaryFarendFree(BinaryDelayEstimatorFarend* self) { delete self; }

void BinaryFarendInit(BinaryDelayEstimatorFarend* self) {
  std::fill(self->far_bit_counts.begin(), self->far_bit_counts.end(), 0);
  std::fill(self->binary_far_history.begin(), self->binary_far_history.end(), 0u);
}

void BinaryFarendAddSpectrum(BinaryDelayEstimatorFarend* self, uint32_t binary_far_spectrum) {
  const int n = self->history_size;
  std::copy_backward(self->binary_far_history.begin(), self->binary_far_history.begin() + n - 1,
                     self->binary_far_history.begin() + n);
  std::copy_backward(self->far_bit_counts.begin(), self->far_bit_counts.begin() + n - 1,
                     self->far_bit_counts.begin() + n);
  self->binary_far_history[0] = binary_far_spectrum;
  self->far_bit_counts[0] = BitCount(binary_far_spectrum);
}

BinaryDelayEstimator* BinaryEstimatorCreate(BinaryDelayEstimatorFarend* farend, int max_lookahead) {
  if (farend == nullptr || max_lookahead < 0) return nullptr;
  auto* self = new (std::nothrow) BinaryDelayEstimator();
  if (self == nullptr) return nullptr;
  self->farend = farend;
  self->near_history_size = max_lookahead + 1;
  self->lookahead = max_lookahead;
  if (!Resize(&self->binary_near_history, self->near_history_size) ||
      BinaryEstimatorAllocateHistory(self, farend->history_size) == 0) {
    delete self;
    return nullptr;
  }
  return self;
}

int BinaryEstimatorAllocateHistory(BinaryDelayEstimator* self, int history_size) {
  BinaryDelayEstimatorFarend* far = self->farend;
  if (history_size < 2) {
    self->history_size = 0;
    return 0;
  }
  if (far->history_size != history_size) {
    // New entries of the far end start as silence.
    if (!Resize(&far->binary_far_history, history_size) ||
        !Resize(&far->far_bit_counts, history_size)) {
      far->history_size = 0;
      self->history_size = 0;
      return 0;
    }
    far->history_size = history_size;
  }
  if (!Resize(&self->mean_bit_counts, history_size + 1) ||
      !Resize(&self->bit_counts, history_size) || !Resize(&self->histogram, history_size + 1)) {
    self->history_size = 0;
    return 0;
  }
  self->history_size = history_size;
  return history_size;
}

void BinaryEstimatorFree(BinaryDelayEstimator* self) { delete self; }

void BinaryEstimatorInit(BinaryDelayEstimator* self) {
  std::fill(self->bit_counts.begin(), self->bit_counts.end(), 0);
  std::fill(self->binary_near_history.begin(), self->binary_near_history.end(), 0u);
  std::fill(self->mean_bit_counts.begin(), self->mean_bit_counts.end(), kInitialMeanBitCountQ9);
  std::fill(self->histogram.begin(), self->histogram.end(), 0.f);
  self->cost_threshold = kMaxBitCountsQ9;
  self->last_delay_cost = kMaxBitCountsQ9;
  self->last_delay = -2;
  self->last_candidate_delay = -2;
  self->reference_delay = self->history_size;
  self->candidate_hits = 0;
  self->last_delay_histogram = 0.f;
}

int BinaryEstimatorProcess(BinaryDelayEstimator* self, uint32_t binary_near_spectrum) {
  const BinaryDelayEstimatorFarend* far = self->farend;
  if (far->history_size != self->history_size || self->history_size < 2) return -1;
  // The reference slot may have been left beyond a shrunken history.
  if (self->reference_delay > self->history_size) self->reference_delay = self->history_size;
  if (self->last_delay >= self->history_size) self->last_delay = -2;

  uint32_t s = binary_near_spectrum;
  if (self->near_history_size > 1) {
    std::copy_backward(self->binary_near_history.begin(),
                       self->binary_near_history.begin() + self->near_history_size - 1,
                       self->binary_near_history.begin() + self->near_history_size);
    self->binary_near_history[0] = s;
    s = self->binary_near_history[self->lookahead];
  }

  const int n = self->history_size;
  for (int d = 0; d < n; ++d) self->bit_counts[d] = BitCount(s ^ far->binary_far_history[d]);

  for (int d = 0; d < n; ++d) {
    if (far->far_bit_counts[d] > 0) {
      const int shifts = kShiftsAtZero - ((kShiftsLinearSlope * far->far_bit_counts[d]) >> 4);
      MeanEstimatorFix(self->bit_counts[d] << 9, shifts, &self->mean_bit_counts[d]);
    }
  }

  int candidate = -1;
  int32_t best = kMaxBitCountsQ9;
  int32_t worst = 0;
  for (int d = 0; d < n; ++d) {
    if (self->mean_bit_counts[d] < best) {
      best = self->mean_bit_counts[d];
      candidate = d;
    }
    worst = std::max(worst, self->mean_bit_counts[d]);
  }
  const int32_t valley_depth = worst - best;

  if (self->cost_threshold > kProbabilityLowerLimit && valley_depth > kProbabilityMinSpread) {
    const int32_t t = std::max(best + kProbabilityOffset, kProbabilityLowerLimit);
    if (self->cost_threshold > t) self->cost_threshold = t;
  }
  ++self->last_delay_cost;

  bool valid = valley_depth > kProbabilityOffset &&
               (best < self->cost_threshold || best < self->last_delay_cost);

  bool non_stationary = false;
  for (int d = 0; d < n; ++d) non_stationary = non_stationary || far->far_bit_counts[d] > 0;

  // Every cost at or above the maximum leaves no candidate; nothing to do.
  if (candidate < 0) return self->last_delay;

  if (non_stationary) UpdateHistogram(self, candidate, valley_depth, best);

  if (self->robust_validation_enabled != 0) {
    const bool histogram_valid = HistogramValid(self, candidate);
    valid = (self->last_delay < 0 && (valid || histogram_valid)) || (valid && histogram_valid) ||
            (histogram_valid && self->histogram[candidate] > self->last_delay_histogram);
  }

  if (non_stationary && valid) {
    if (candidate != self->last_delay) {
      self->last_delay_histogram = std::min(self->histogram[candidate], kLastHistogramMax);
      if (self->histogram[candidate] < self->histogram[self->reference_delay]) {
        self->histogram[self->reference_delay] = self->histogram[candidate];
      }
    }
    self->last_delay = candidate;
    self->last_delay_cost = std::min(self->last_delay_cost, best);
    self->reference_delay = candidate;
  }
  return self->last_delay;
}

float BinaryEstimatorLastDelayQuality(const BinaryDelayEstimator* self) {
  if (self->robust_validation_enabled != 0) {
    // The history may have shrunk since the reference was chosen.
    if (self->history_size < 2 || self->reference_delay > self->history_size) return 0.f;
    return self->histogram[self->reference_delay] / kHistogramMax;
  }
  const float quality =
      static_cast<float>(kMaxBitCountsQ9 - self->last_delay_cost) / kMaxBitCountsQ9;
  return std::max(quality, 0.f);
}

DelayEstimatorFarend* DelayEstimatorFarendCreate(int spectrum_size, int history_size) {
  if (spectrum_size < kDelayEstimatorMinSpectrumSize || history_size < 2) return nullptr;
  auto* self = new (std::nothrow) DelayEstimatorFarend();
  if (self == nullptr) return nullptr;
  self->binary_farend = BinaryFarendCreate(history_size);
  if (self->binary_farend == nullptr || !Resize(&self->mean_far_spectrum, spectrum_size)) {
    DelayEstimatorFarendFree(self);
    return nullptr;
  }
  self->spectrum_size = spectrum_size;
  return self;
}

void DelayEstimatorFarendFree(DelayEstimatorFarend* self) {
  if (self == nullptr) return;
  BinaryFarendFree(self->binary_farend);
  delete self;
}

int DelayEstimatorFarendInit(DelayEstimatorFarend* self) {
  if (self == nullptr) return -1;
  BinaryFarendInit(self->binary_farend);
  std::fill(self->mean_far_spectrum.begin(), self->mean_far_spectrum.end(), SpectrumCell{0});
  self->far_spectrum_initialized = 0;
  return 0;
}

int DelayEstimatorFarendAddSpectrumFix(DelayEstimatorFarend* self, const uint16_t* far_spectrum,
                                       int spectrum_size, int far_q) {
  if (self == nullptr || far_spectrum == nullptr || spectrum_size != self->spectrum_size ||
      far_q > 15 || far_q < 0) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFix(far_spectrum, self->mean_far_spectrum.data(), far_q,
                                            &self->far_spectrum_initialized);
  BinaryFarendAddSpectrum(self->binary_farend, binary);
  return 0;
}

int DelayEstimatorFarendAddSpectrumFloat(DelayEstimatorFarend* self, const float* far_spectrum,
                                         int spectrum_size) {
  if (self == nullptr || far_spectrum == nullptr || spectrum_size != self->spectrum_size) return -1;
  const uint32_t binary = BinarySpectrumFloat(far_spectrum, self->mean_far_spectrum.data(),
                                              &self->far_spectrum_initialized);
  BinaryFarendAddSpectrum(self->binary_farend, binary);
  return 0;
}

DelayEstimator* DelayEstimatorCreate(DelayEstimatorFarend* farend, int max_lookahead) {
  if (farend == nullptr || max_lookahead < 0) return nullptr;
  auto* self = new (std::nothrow) DelayEstimator();
  if (self == nullptr) return nullptr;
  self->binary_handle = BinaryEstimatorCreate(farend->binary_farend, max_lookahead);
  if (self->binary_handle == nullptr || !Resize(&self->mean_near_spectrum, farend->spectrum_size)) {
    DelayEstimatorFree(self);
    return nullptr;
  }
  self->spectrum_size = farend->spectrum_size;
  return self;
}

void DelayEstimatorFree(DelayEstimator* self) {
  if (self == nullptr) return;
  BinaryEstimatorFree(self->binary_handle);
  delete self;
}

int DelayEstimatorInit(DelayEstimator* self) {
  if (self == nullptr) return -1;
  BinaryEstimatorInit(self->binary_handle);
  std::fill(self->mean_near_spectrum.begin(), self->mean_near_spectrum.end(), SpectrumCell{0});
  self->near_spectrum_initialized = 0;
  return 0;
}

int DelayEstimatorSetAllowedOffset(DelayEstimator* self, int allowed_offset) {
  if (self == nullptr || allowed_offset < 0) return -1;
  self->binary_handle->allowed_offset = allowed_offset;
  return 0;
}

int DelayEstimatorEnableRobustValidation(DelayEstimator* self, int enable) {
  if (self == nullptr || enable < 0 || enable > 1) return -1;
  self->binary_handle->robust_validation_enabled = enable;
  return 0;
}

int DelayEstimatorProcessFix(DelayEstimator* self, const uint16_t* near_spectrum, int spectrum_size,
                             int near_q) {
  if (self == nullptr || near_spectrum == nullptr || spectrum_size != self->spectrum_size ||
      near_q > 15 || near_q < 0 ||
      self->binary_handle->farend->history_size != self->binary_handle->history_size) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFix(near_spectrum, self->mean_near_spectrum.data(), near_q,
                                            &self->near_spectrum_initialized);
  return BinaryEstimatorProcess(self->binary_handle, binary);
}

int DelayEstimatorProcessFloat(DelayEstimator* self, const float* near_spectrum,
                               int spectrum_size) {
  if (self == nullptr || near_spectrum == nullptr || spectrum_size != self->spectrum_size ||
      self->binary_handle->farend->history_size != self->binary_handle->history_size) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFloat(near_spectrum, self->mean_near_spectrum.data(),
                                              &self->near_spectrum_initialized);
  return BinaryEstimatorProcess(self->binary_handle, binary);
}

int DelayEstimatorLastDelay(const DelayEstimator* self) {
  if (self == nullptr) return -1;
  return self->binary_handle->last_delay;
}

float DelayEstimatorLastDelayQuality(const DelayEstimator* self) {
  return BinaryEstimatorLastDelayQuality(self->binary_handle);
}

}  // namespace webrtc
