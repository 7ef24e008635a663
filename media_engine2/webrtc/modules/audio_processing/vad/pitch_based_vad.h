#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_PITCH_BASED_VAD_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_PITCH_BASED_VAD_H_

// The pitch-based half of the gain control's voice activity detector: each
// frame's features (log pitch gain, spectral peak, pitch frequency) are
// scored under a noise and a voiced-speech Gaussian mixture; the resulting
// probability, against a prior that follows the mean of the last 5 s, is
// combined with the fixed-point detector's probability for the same frame.
// Short bursts of likely speech are wiped from that history again.
//
// Used by one thread at a time; nothing allocates after construction.

#include <cstddef>
#include <memory>

#include "media_engine2/webrtc/modules/audio_processing/vad/gmm_model_data.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/vad_audio_processor.h"

namespace webrtc {

// Mixture density at `x` (model.dimension values); -1 for a dimension above
// 10, 0 for a model without components.
double GmmDensity(const double* x, const GmmModel& model);

// A circular buffer of the latest values with their running sum.
class VoicingHistory {
 public:
  // Null when `size` is not positive.
  static std::unique_ptr<VoicingHistory> Create(int size);

  void Insert(double value);
  double Mean() const;
  // When the newest value is below `threshold`, zeroes it together with the
  // run of up to `width` values at or above the threshold before it. 0, or
  // -1 on an index error.
  int ClearShortBurst(int width, double threshold);

  // The i-th most recent value (0 is the newest); for tests.
  double ValueAt(int i) const;
  int stored() const { return full_ ? size_ : next_; }

 private:
  explicit VoicingHistory(int size);
  int Slot(int i) const { return ((next_ - 1 - i) % size_ + size_) % size_; }

  std::unique_ptr<double[]> values_;
  bool full_ = false;
  int next_ = 0;
  int size_;
  double sum_ = 0.0;
};

class PitchBasedVad {
 public:
  static constexpr int kHistorySize = 500;
  static constexpr double kInitialPrior = 0.3;

  explicit PitchBasedVad(const GmmModelData& models = BuiltInGmmModelData());
  ~PitchBasedVad();
  PitchBasedVad(const PitchBasedVad&) = delete;
  PitchBasedVad& operator=(const PitchBasedVad&) = delete;

  // On entry one probability per frame from the fixed-point detector; on
  // return the combined ones. 0, or -1 on a history error.
  int VoicingProbability(const VadFeatures& features, double* p_combined);

  double prior() const { return prior_; }
  const VoicingHistory& history() const { return *history_; }

 private:
  GmmModel noise_;
  GmmModel voice_;
  double prior_ = kInitialPrior;
  std::unique_ptr<VoicingHistory> history_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_PITCH_BASED_VAD_H_
