#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_RECURRENT_VAD_NETWORK_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_RECURRENT_VAD_NETWORK_H_

// The speech probability of one frame's 42 features: a dense layer of 24
// tanh units, a 24-unit GRU with rectified output and a sigmoid output unit,
// all on signed 8-bit parameters scaled by 1/256. The GRU state is the only
// memory; a silent frame clears it.
//
//   RecurrentVadNetwork network;                 // the built-in parameters
//   float p = network.speechProbability(features, /*silent=*/false);
//
// The parameters come through VadModelData, so another parameter set of the
// same layout drops in unchanged.
// Thread: the capture thread only.

#include <array>
#include <cstddef>
#include <cstdint>

namespace webrtc {

constexpr size_t kVadFeatures = 42;
constexpr size_t kVadInputUnits = 24;
constexpr size_t kVadGruUnits = 24;

// The layout of a parameter set, in this order, as offsets into one block.
struct VadModelLayout {
  static constexpr size_t kInputWeights = 0;                                           // 42 x 24
  static constexpr size_t kInputBias = kInputWeights + kVadFeatures * kVadInputUnits;  // 24
  static constexpr size_t kGruWeights = kInputBias + kVadInputUnits;                   // 24 x 72
  static constexpr size_t kGruRecurrent = kGruWeights + kVadInputUnits * 3 * kVadGruUnits;
  static constexpr size_t kGruBias = kGruRecurrent + kVadGruUnits * 3 * kVadGruUnits;  // 72
  static constexpr size_t kOutputWeights = kGruBias + 3 * kVadGruUnits;                // 24
  static constexpr size_t kOutputBias = kOutputWeights + kVadGruUnits;                 // 1
  static constexpr size_t kSize = kOutputBias + 1;
};
static_assert(VadModelLayout::kSize == 4585, "parameter block size");

// One parameter set of VadModelLayout::kSize bytes, not owned.
struct VadModelData {
  const int8_t* parameters = nullptr;
  // True for a set that is not a trained model (see standInVadModel).
  bool stand_in = false;
};

// The parameter set built into this library. It is a stand-in, not a model
// trained on recorded speech: every parameter was fitted by
// tools/vad_fit/fit_vad_model.py on synthetic speech (espeak-ng) against
// synthetic noise (sox), so it separates clear speech from steady noise but
// has never heard real voices or rooms.
VadModelData standInVadModel();

float tanhByTable(float x);
float sigmoidByTable(float x);
float reluActivation(float x);
// Entry i: tanh(0.04 i) to six decimals, i = 0..200.
const std::array<float, 201>& vadTanhTable();

class RecurrentVadNetwork {
 public:
  RecurrentVadNetwork();
  // `model.parameters` must outlive the network.
  explicit RecurrentVadNetwork(const VadModelData& model);

  float speechProbability(const float* features, bool silent);

  const std::array<float, kVadGruUnits>& state() const { return state_; }
  bool standIn() const { return model_.stand_in; }

 private:
  VadModelData model_;
  std::array<float, kVadInputUnits> input_out_{};
  std::array<float, kVadGruUnits> state_{};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_RECURRENT_VAD_NETWORK_H_
