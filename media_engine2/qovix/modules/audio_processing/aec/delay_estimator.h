#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_DELAY_ESTIMATOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_DELAY_ESTIMATOR_H_

// Estimates how many blocks the near end (capture) lags the far end (render)
// from magnitude spectra. Bands 12..43 of each spectrum become one bit each
// (set where the band is above its own slowly adapting threshold); the
// estimator keeps a history of far-end bit patterns, counts differing bits
// against each delayed one, smooths those costs per delay and accepts the
// lowest when the cost curve has a clear valley (and, with robust
// validation, when a per-delay histogram agrees).
//
//   DelayEstimatorFarend* far = DelayEstimatorFarendCreate(65, 140);
//   DelayEstimator* near = DelayEstimatorCreate(far, 15);
//   DelayEstimatorFarendInit(far); DelayEstimatorInit(near);
//   per block:
//     DelayEstimatorFarendAddSpectrumFloat(far, far_spectrum, 65);
//     int delay = DelayEstimatorProcessFloat(near, near_spectrum, 65);  // -2: none yet
//   DelayEstimatorFree(near); DelayEstimatorFarendFree(far);  // near end first
//
// All memory is taken at creation.
// Thread: one at a time per far-end and its estimators (the owning
// canceller's).

#include <cstdint>
#include <vector>

namespace webrtc {

// Bands 12..43 take part, so spectra need at least 44 bins.
constexpr int kDelayEstimatorBandFirst = 12;
constexpr int kDelayEstimatorBandCount = 32;
constexpr int kDelayEstimatorMinSpectrumSize = kDelayEstimatorBandFirst + kDelayEstimatorBandCount;

struct BinaryDelayEstimatorFarend {
  std::vector<int> far_bit_counts;           // set bits per stored spectrum
  std::vector<uint32_t> binary_far_history;  // index 0 is the newest
  int history_size = 0;
};

struct BinaryDelayEstimator {
  std::vector<int32_t> mean_bit_counts;  // Q9, history size + 1 (last is a dummy)
  std::vector<int32_t> bit_counts;       // this block's costs
  std::vector<uint32_t> binary_near_history;
  int near_history_size = 0;
  int history_size = 0;
  int32_t cost_threshold = 0;  // Q9, the best cost must undercut it
  int last_delay_cost = 0;     // Q9, cost of the accepted delay
  int last_delay = -2;
  int robust_validation_enabled = 0;
  int allowed_offset = 0;
  int last_candidate_delay = -2;
  int reference_delay = 0;  // histogram comparison base
  int candidate_hits = 0;
  std::vector<float> histogram;
  float last_delay_histogram = 0.f;
  int lookahead = 0;
  BinaryDelayEstimatorFarend* farend = nullptr;  // not owned
};

// One threshold per band, read as Q15 integers or as floats by one object.
union SpectrumCell {
  int32_t int32_;
  float float_;
};

struct DelayEstimatorFarend {
  std::vector<SpectrumCell> mean_far_spectrum;
  int far_spectrum_initialized = 0;
  int spectrum_size = 0;
  BinaryDelayEstimatorFarend* binary_farend = nullptr;  // owned
};

struct DelayEstimator {
  std::vector<SpectrumCell> mean_near_spectrum;
  int near_spectrum_initialized = 0;
  int spectrum_size = 0;
  BinaryDelayEstimator* binary_handle = nullptr;  // owned
};

// Binary layer.
BinaryDelayEstimatorFarend* BinaryFarendCreate(int history_size);
void BinaryFarendFree(BinaryDelayEstimatorFarend* self);
void BinaryFarendInit(BinaryDelayEstimatorFarend* self);
void BinaryFarendAddSpectrum(BinaryDelayEstimatorFarend* self, uint32_t binary_far_spectrum);

BinaryDelayEstimator* BinaryEstimatorCreate(BinaryDelayEstimatorFarend* farend, int max_lookahead);
// Resizes the estimator (and its far end when that differs) to
// `history_size` blocks; returns the new size, 0 on failure.
int BinaryEstimatorAllocateHistory(BinaryDelayEstimator* self, int history_size);
void BinaryEstimatorFree(BinaryDelayEstimator* self);
void BinaryEstimatorInit(BinaryDelayEstimator* self);
// The delay in blocks, -2 before any, -1 when the far end was resized under
// the estimator.
int BinaryEstimatorProcess(BinaryDelayEstimator* self, uint32_t binary_near_spectrum);
float BinaryEstimatorLastDelayQuality(const BinaryDelayEstimator* self);
// Moves *mean toward new_value by the difference shifted right by `shift`
// (rounded toward zero).
void MeanEstimatorFix(int32_t new_value, int shift, int32_t* mean);

// Spectrum layer. Return codes: 0 success, -1 bad argument.
DelayEstimatorFarend* DelayEstimatorFarendCreate(int spectrum_size, int history_size);
void DelayEstimatorFarendFree(DelayEstimatorFarend* self);
int DelayEstimatorFarendInit(DelayEstimatorFarend* self);
int DelayEstimatorFarendAddSpectrumFix(DelayEstimatorFarend* self, const uint16_t* far_spectrum,
                                       int spectrum_size, int far_q);
int DelayEstimatorFarendAddSpectrumFloat(DelayEstimatorFarend* self, const float* far_spectrum,
                                         int spectrum_size);

DelayEstimator* DelayEstimatorCreate(DelayEstimatorFarend* farend, int max_lookahead);
void DelayEstimatorFree(DelayEstimator* self);
int DelayEstimatorInit(DelayEstimator* self);
int DelayEstimatorSetAllowedOffset(DelayEstimator* self, int allowed_offset);
int DelayEstimatorEnableRobustValidation(DelayEstimator* self, int enable);
// Delay in blocks (>= 0), -2 while none has been accepted, -1 on error.
int DelayEstimatorProcessFix(DelayEstimator* self, const uint16_t* near_spectrum, int spectrum_size,
                             int near_q);
int DelayEstimatorProcessFloat(DelayEstimator* self, const float* near_spectrum, int spectrum_size);
int DelayEstimatorLastDelay(const DelayEstimator* self);
float DelayEstimatorLastDelayQuality(const DelayEstimator* self);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AEC_DELAY_ESTIMATOR_H_
