// The built-in parameter set of the recurrent voice detector. It is not a
// trained model but a fixed rule written in the network's layout:
//  - input units 0..11 read a voicing score, twice the spectral
//    variability (feature 41) plus the lowest band pitch correlation
//    (feature 34); steady noise scores below -2.6, speech mostly above;
//  - input units 12..14 are constant and hold the GRU update gates at about
//    0.77, so a detection lingers for about 140 ms across the unvoiced and
//    quiet stretches inside words;
//  - GRU candidate units 0..3 add up the positive voicing, and the output
//    unit reads them with a bias that keeps an empty state below 0.4.
// A trained parameter set of the same layout replaces it through
// VadModelData without any other change.

#include <array>

#include "media_engine2/qovix/modules/audio_processing/agc2/recurrent_vad_network.h"

namespace webrtc {
namespace {

constexpr size_t kVoicingUnits = 12;
constexpr size_t kFirstConstantUnit = 12;
constexpr size_t kConstantUnits = 3;
constexpr size_t kCandidateUnits = 4;
constexpr size_t kPitchCorrelationFeature = 34;
constexpr size_t kVariabilityFeature = 41;
// 48 x (2 variability + correlation) + 125 crosses zero at a score of -2.6.
constexpr int8_t kVariabilityWeight = 96;
constexpr int8_t kCorrelationWeight = 48;
constexpr int8_t kVoicingBias = 125;
constexpr int8_t kUpdateBias = 127;
constexpr int8_t kOutputBias = -128;

std::array<int8_t, VadModelLayout::kSize> buildStandIn() {
  using L = VadModelLayout;
  std::array<int8_t, L::kSize> p{};
  for (size_t o = 0; o < kVoicingUnits; ++o) {
    p[L::kInputWeights + kVariabilityFeature * kVadInputUnits + o] = kVariabilityWeight;
    p[L::kInputWeights + kPitchCorrelationFeature * kVadInputUnits + o] = kCorrelationWeight;
    p[L::kInputBias + o] = kVoicingBias;
  }
  for (size_t o = kFirstConstantUnit; o < kFirstConstantUnit + kConstantUnits; ++o) {
    p[L::kInputBias + o] = 127;
  }
  constexpr size_t kGates = 3 * kVadGruUnits;
  for (size_t o = 0; o < kCandidateUnits; ++o) {
    for (size_t i = 0; i < kVoicingUnits; ++i) {
      p[L::kGruWeights + i * kGates + 2 * kVadGruUnits + o] = 127;
    }
    for (size_t i = kFirstConstantUnit; i < kFirstConstantUnit + kConstantUnits; ++i) {
      p[L::kGruWeights + i * kGates + o] = 127;
    }
    p[L::kOutputWeights + o] = 127;
  }
  for (size_t o = 0; o < kVadGruUnits; ++o) p[L::kGruBias + o] = kUpdateBias;
  p[L::kOutputBias] = kOutputBias;
  return p;
}

}  // namespace

VadModelData standInVadModel() {
  static const std::array<int8_t, VadModelLayout::kSize> kParameters = buildStandIn();
  VadModelData model;
  model.parameters = kParameters.data();
  model.stand_in = true;
  return model;
}

}  // namespace webrtc
