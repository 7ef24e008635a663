#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_BACKGROUND_NOISE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_BACKGROUND_NOISE_H_

// The background noise of the call, per channel: an order-8 LPC filter, its
// state, an energy and a gain for shaped random noise. Long concealment fades
// into this noise instead of silence. Updated from played audio while no
// speech is heard; expand and merge read it and keep a mute factor in it.
// Used under the jitter buffer's lock on the playout thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/post_decode_vad.h"

namespace webrtc {

class BackgroundNoise {
 public:
  static constexpr size_t kMaxLpcOrder = 8;

  explicit BackgroundNoise(size_t num_channels);
  BackgroundNoise(const BackgroundNoise&) = delete;
  BackgroundNoise& operator=(const BackgroundNoise&) = delete;
  virtual ~BackgroundNoise();

  void Reset();
  // Analyses the last 256 samples of each channel of `input`.
  void Update(const AudioMultiVector& input, const PostDecodeVad& vad);

  int32_t Energy(size_t channel) const;
  void SetMuteFactor(size_t channel, int16_t value);
  int16_t MuteFactor(size_t channel) const;          // Q14
  const int16_t* Filter(size_t channel) const;       // kMaxLpcOrder + 1 Q12 coefficients
  const int16_t* FilterState(size_t channel) const;  // kMaxLpcOrder samples
  // Copies min(length, kMaxLpcOrder) samples.
  void SetFilterState(size_t channel, const int16_t* input, size_t length);
  int16_t Scale(size_t channel) const;
  int16_t ScaleShift(size_t channel) const;
  bool initialized() const { return initialized_; }
  size_t num_channels() const { return num_channels_; }
  int32_t energy_update_threshold(size_t channel) const;
  int32_t max_energy(size_t channel) const;

  // Lag 0 of SplAutocorrelate(in, length, ...) and its scale, the same
  // values, in passes the compiler turns into vector code (the routine's
  // generic loops are scalar): most blocks need only this lag.
  static int32_t ScaledEnergy(const int16_t* in, size_t length, int* scale);

 private:
  static constexpr size_t kVecLen = 256;
  static constexpr size_t kResidualLength = 64;
  static constexpr int32_t kThresholdIncrement = 229;  // 0.0035 in Q16

  struct ChannelParameters {
    void Reset();

    int32_t energy;
    int32_t max_energy;
    int32_t energy_update_threshold;
    int32_t low_energy_update_threshold;
    int16_t filter_state[kMaxLpcOrder];
    int16_t filter[kMaxLpcOrder + 1];
    int16_t mute_factor;
    int16_t scale;
    int16_t scale_shift;
  };

  void IncrementEnergyThreshold(size_t channel, int32_t sample_energy);
  void SaveParameters(size_t channel, const int16_t* lpc_coefficients, const int16_t* filter_state,
                      int32_t sample_energy, int32_t residual_energy);

  const size_t num_channels_;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
  bool initialized_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_BACKGROUND_NOISE_H_
