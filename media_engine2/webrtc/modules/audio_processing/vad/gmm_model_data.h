#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_GMM_MODEL_DATA_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_GMM_MODEL_DATA_H_

// The two Gaussian mixtures of the pitch-based voice detector (noise and
// voiced speech) over three features: log pitch gain, first spectral peak
// (Hz) and pitch frequency (Hz).
//
// The tables we have hold every weight and mean but only the first of the
// twelve inverse covariance matrices of each mixture. The built-in data
// (`BuiltInGmmModelData`) repeats that first matrix for the other eleven
// components and says so through `complete()`: its probabilities are a
// stand-in, and the detector logs that once when it is created. Complete
// tables plug in through the same interface.

#include <cstddef>

namespace webrtc {

// A read-only view of constant tables.
struct GmmModel {
  const double* log_weights = nullptr;          // per component, added before exp
  const double* means = nullptr;                // component-major, dimension each
  const double* inverse_covariances = nullptr;  // component-major, dimension^2 each
  size_t dimension = 0;
  size_t num_components = 0;
};

class GmmModelData {
 public:
  virtual ~GmmModelData() = default;
  virtual GmmModel NoiseModel() const = 0;
  virtual GmmModel VoiceModel() const = 0;
  // False when some tables are stand-ins.
  virtual bool complete() const = 0;
};

// The built-in models: dimension 3, 12 components each; incomplete (see
// above). Lives as long as the process.
const GmmModelData& BuiltInGmmModelData();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_GMM_MODEL_DATA_H_
