#include "media_engine2/qovix/modules/audio_processing/agc2/recurrent_vad_network.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {

constexpr float kScale = 1.0f / 256.0f;

std::array<float, 201> buildTanhTable() {
  std::array<float, 201> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<float>(std::round(std::tanh(0.04 * static_cast<double>(i)) * 1e6) / 1e6);
  }
  // The shipped table differs from plain rounding in these three places.
  table[70] = 0.992631f;
  table[170] = 0.999997f;
  table[190] = 1.0f;
  return table;
}

}  // namespace

const std::array<float, 201>& vadTanhTable() {
  static const std::array<float, 201> kTable = buildTanhTable();
  return kTable;
}

float tanhByTable(float x) {
  if (x >= 8.0f) return 1.0f;
  if (x <= -8.0f) return -1.0f;
  if (std::isnan(x)) return 0.0f;
  const float a = std::fabs(x);
  const int i = static_cast<int>(std::floor(25.0f * a + 0.5f));
  const float d = a - 0.04f * static_cast<float>(i);
  const float y = vadTanhTable()[static_cast<size_t>(i)];
  const float result = y + d * (1.0f - y * y) * (1.0f - y * d);
  return x < 0.0f ? -result : result;
}

float sigmoidByTable(float x) {
  const float b = 0.5f * x;
  if (b >= 8.0f) return 1.0f;
  if (b <= -8.0f) return 0.0f;
  return 0.5f + 0.5f * tanhByTable(b);
}

float reluActivation(float x) { return std::max(0.0f, x); }

RecurrentVadNetwork::RecurrentVadNetwork() : RecurrentVadNetwork(standInVadModel()) {}

RecurrentVadNetwork::RecurrentVadNetwork(const VadModelData& model) : model_(model) {}

float RecurrentVadNetwork::speechProbability(const float* features, bool silent) {
  if (silent) {
    state_.fill(0.0f);
    return 0.0f;
  }
  const int8_t* p = model_.parameters;
  using L = VadModelLayout;
  for (size_t o = 0; o < kVadInputUnits; ++o) {
    float sum = p[L::kInputBias + o];
    for (size_t i = 0; i < kVadFeatures; ++i) {
      sum += p[L::kInputWeights + i * kVadInputUnits + o] * features[i];
    }
    input_out_[o] = tanhByTable(sum * kScale);
  }

  constexpr size_t kGates = 3 * kVadGruUnits;
  auto gate_sum = [&](size_t gate, size_t o) {
    float sum = p[L::kGruBias + gate * kVadGruUnits + o];
    for (size_t i = 0; i < kVadInputUnits; ++i) {
      sum += input_out_[i] * p[L::kGruWeights + i * kGates + gate * kVadGruUnits + o];
    }
    return sum;
  };
  std::array<float, kVadGruUnits> update{};
  std::array<float, kVadGruUnits> reset{};
  for (size_t o = 0; o < kVadGruUnits; ++o) {
    float z = gate_sum(0, o);
    float r = gate_sum(1, o);
    for (size_t s = 0; s < kVadGruUnits; ++s) {
      z += state_[s] * p[L::kGruRecurrent + s * kGates + o];
      r += state_[s] * p[L::kGruRecurrent + s * kGates + kVadGruUnits + o];
    }
    update[o] = sigmoidByTable(z * kScale);
    reset[o] = sigmoidByTable(r * kScale);
  }
  std::array<float, kVadGruUnits> next{};
  for (size_t o = 0; o < kVadGruUnits; ++o) {
    float c = gate_sum(2, o);
    for (size_t s = 0; s < kVadGruUnits; ++s) {
      c += state_[s] * p[L::kGruRecurrent + s * kGates + 2 * kVadGruUnits + o] * reset[s];
    }
    const float candidate = reluActivation(c * kScale);
    next[o] = update[o] * state_[o] + (1.0f - update[o]) * candidate;
  }
  state_ = next;

  float out = p[L::kOutputBias];
  for (size_t i = 0; i < kVadGruUnits; ++i) out += p[L::kOutputWeights + i] * state_[i];
  return sigmoidByTable(out * kScale);
}

}  // namespace webrtc
