#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_

// The mobile echo canceller core: an all-integer echo canceller for 8 and
// 16 kHz speech. It works on 64-sample blocks with 50 % overlap and a
// 128-point real FFT, models the echo path as a 65-bin magnitude channel
// adapted by a normalised LMS of variable step (a stored and an adaptive
// copy, switched by their error), suppresses per bin with a Wiener-type gain,
// and fills what it removes with comfort noise.
//
//   AecmCoreState* core = aecmCoreCreate();
//   aecmCoreInit(core, 16000);
//   aecmCoreProcessFrame(core, far80, near80, nullptr, out80);  // per 80 samples
//   aecmCoreFree(core);
//
// All memory is allocated at creation; processing allocates nothing.
// Thread: one at a time (the capture thread of the module).

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct RingBuffer;
struct DelayEstimatorFarend;
struct DelayEstimator;
struct SplRealFft;

constexpr size_t kAecmFrameLength = 80;
constexpr size_t kAecmBlockLength = 64;
constexpr size_t kAecmFftLength = 128;
constexpr size_t kAecmBins = 65;
constexpr size_t kAecmFarBufferLength = 256;
constexpr int kAecmFarHistory = 100;
constexpr size_t kAecmLogHistory = 64;

struct AecmCoreState {
  int far_write_pos;
  int far_read_pos;
  int known_delay;
  int last_known_delay;
  int first_vad;

  RingBuffer* far_frames;
  RingBuffer* near_noisy_frames;
  RingBuffer* near_clean_frames;
  RingBuffer* out_frames;

  int16_t far_buffer[kAecmFarBufferLength];
  int16_t mult;
  uint32_t seed;

  DelayEstimatorFarend* delay_farend;
  DelayEstimator* delay_estimator;

  uint16_t far_history[kAecmFarHistory][kAecmBins];
  int far_history_pos;
  int far_q_history[kAecmFarHistory];

  uint32_t total_blocks;

  int16_t clean_q;
  int16_t clean_q_old;
  int16_t noisy_q;
  int16_t noisy_q_old;

  int16_t near_log[kAecmLogHistory];
  int16_t far_log;
  int16_t adapt_log[kAecmLogHistory];
  int16_t stored_log[kAecmLogHistory];

  int16_t stored_channel[kAecmBins];   // Q12
  int16_t adapt_channel16[kAecmBins];  // Q12
  int32_t adapt_channel32[kAecmBins];  // Q28
  alignas(16) int16_t far_time[kAecmFftLength];
  alignas(16) int16_t clean_time[kAecmFftLength];
  alignas(16) int16_t noisy_time[kAecmFftLength];
  alignas(16) int16_t overlap[kAecmBlockLength];

  int32_t echo_filter[kAecmBins];
  int16_t near_filter[kAecmBins];
  int32_t noise_estimate[kAecmBins];
  int noise_too_low_count[kAecmBins];
  int noise_too_high_count[kAecmBins];
  int16_t noise_block_count;
  int16_t comfort_noise;

  int32_t mse_adapt_old;
  int32_t mse_stored_old;
  int32_t mse_threshold;

  int16_t far_min;
  int16_t far_max;
  int16_t far_max_min;
  int16_t vad_threshold;
  int16_t far_mse_level;
  int current_vad;
  int16_t vad_update_count;
  int16_t startup_state;
  int16_t mse_channel_count;

  int16_t sup_gain;
  int16_t sup_gain_old;
  int16_t sup_gain_a;
  int16_t sup_gain_d;
  int16_t sup_gain_a_minus_b;
  int16_t sup_gain_b_minus_d;

  SplRealFft* fft;
};

AecmCoreState* aecmCoreCreate();
void aecmCoreFree(AecmCoreState* core);
// 0, or -1 for a rate other than 8000 and 16000 (nothing changed) or when
// the delay estimator fails.
int aecmCoreInit(AecmCoreState* core, int sample_rate);
void aecmCoreInitEchoPath(AecmCoreState* core, const int16_t* echo_path);
int aecmCoreProcessFrame(AecmCoreState* core, const int16_t* far, const int16_t* noisy,
                         const int16_t* clean, int16_t* out);
int aecmCoreProcessBlock(AecmCoreState* core, const int16_t* far, const int16_t* noisy,
                         const int16_t* clean, int16_t* out);

// The process-wide kernels, chosen once.
struct AecmKernels {
  void (*calc_linear_energies)(AecmCoreState* core, const uint16_t* far, uint32_t* echo_estimate,
                               uint32_t* far_energy, uint32_t* adapt_energy,
                               uint32_t* stored_energy);
  void (*store_adaptive_channel)(AecmCoreState* core, const uint16_t* far, uint32_t* echo_estimate);
  void (*reset_adaptive_channel)(AecmCoreState* core);
};
const AecmKernels& aecmKernels();

// Constant tables, exposed for tests.
extern const int16_t kAecmWindow[65];          // Q14
extern const int16_t kAecmDefaultPath8k[65];   // Q12
extern const int16_t kAecmDefaultPath16k[65];  // Q12
// Q13 cosine and sine of whole degrees 0..359, built once.
const int16_t* aecmCosTable();
const int16_t* aecmSinTable();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_
