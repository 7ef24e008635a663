#include "media_engine2/qovix/modules/audio_processing/aec/aec_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace webrtc {
namespace {

// Robust slope of the cumulative drift: values far outside the bulk are
// dropped before a least-squares line is fitted.
int EstimateDrift(const int* values, int count, int device_rate, float* estimate) {
  const int outer = static_cast<int>(0.04 * device_rate);
  const int inner = static_cast<int>(0.0025 * device_rate);
  float sum = 0.f;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (values[i] > -outer && values[i] < outer) {
      sum += static_cast<float>(values[i]);
      ++n;
    }
  }
  if (n == 0) return -1;
  const float avg = sum / static_cast<float>(n);
  float dev = 0.f;
  for (int i = 0; i < count; ++i) {
    if (values[i] > -outer && values[i] < outer)
      dev += std::fabs(static_cast<float>(values[i]) - avg);
  }
  dev /= static_cast<float>(n);
  const int upper = static_cast<int>(avg + 5.f * dev + 1.f);
  const int lower = static_cast<int>(avg - 5.f * dev - 1.f);
  float c = 0.f;
  float x = 0.f;
  float x2 = 0.f;
  float y = 0.f;
  float xy = 0.f;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const int v = values[i];
    if ((v > -inner && v < inner) || (v > lower && v < upper)) {
      ++kept;
      const float k = static_cast<float>(kept);
      c += static_cast<float>(v);
      x += k;
      x2 += k * k;
      y += c;
      xy += k * c;
    }
  }
  if (kept == 0) return -1;
  const float nk = static_cast<float>(kept);
  const float denominator = x2 - (x / nk) * x;
  *estimate = denominator != 0.f ? (xy - (x / nk) * y) / denominator : 0.f;
  return 0;
}

}  // namespace

AecResampler* aecResamplerCreate() { return new (std::nothrow) AecResampler(); }

void aecResamplerFree(AecResampler* self) { delete self; }

int aecResamplerInit(AecResampler* self, int device_rate) {
  std::memset(self->buffer, 0, sizeof(self->buffer));
  self->position = 0.f;
  self->device_rate = device_rate;
  std::memset(self->drift_history, 0, sizeof(self->drift_history));
  self->drift_history_count = 0;
  self->drift_estimate = 0.f;
  self->cut_samples = 0;
  return 0;
}

int aecResamplerProcess(AecResampler* self, const float* input, size_t size, float skew,
                        float* output, size_t* output_count) {
  if (self == nullptr || input == nullptr || output == nullptr || output_count == nullptr) {
    return -1;
  }
  *output_count = 0;
  if (size > static_cast<size_t>(kAecResamplerMaxInput)) return -1;
  // A non-finite or extreme skew would stall or reverse the read position.
  if (!std::isfinite(skew)) skew = 0.f;
  skew = std::min(std::max(skew, -0.5f), 1.0f);
  const float step = 1.f + skew;
  std::memcpy(self->buffer + kAecResamplerHistory + 1, input, size * sizeof(float));
  const float* y = self->buffer + kAecResamplerHistory;
  const int limit = static_cast<int>(size);
  int m = 0;
  for (;; ++m) {
    const float t = step * static_cast<float>(m) + self->position;
    const int tn = static_cast<int>(t);
    if (tn >= limit) break;
    if (m == kAecResamplerMaxOutput) {
      // The rest of this frame is dropped; the next starts afresh.
      self->cut_samples += static_cast<int>((static_cast<float>(limit) - t) / step) + 1;
      break;
    }
    output[m] = y[tn] + (t - static_cast<float>(tn)) * (y[tn + 1] - y[tn]);
  }
  *output_count = static_cast<size_t>(m);
  // Where the next frame's first output falls, in [0, step). The distance
  // past this frame's end is formed before it is added: summed the other way
  // round, a position just under one step rounds up to a whole step.
  const float next = self->position + (static_cast<float>(m) * step - static_cast<float>(size));
  self->position = std::min(std::max(0.f, next), std::nextafter(step, 0.f));
  std::memmove(self->buffer, self->buffer + size, (kAecResamplerBufferSize - size) * sizeof(float));
  return 0;
}

int aecResamplerDrift(AecResampler* self, int raw_drift, float* estimate) {
  if (self->drift_history_count < kAecDriftHistorySize) {
    self->drift_history[self->drift_history_count++] = raw_drift;
    return 0;
  }
  int result = 0;
  if (self->drift_history_count == kAecDriftHistorySize) {
    float e = 0.f;
    result = EstimateDrift(self->drift_history, kAecDriftHistorySize, self->device_rate, &e);
    self->drift_estimate = result == 0 ? e : 0.f;
    ++self->drift_history_count;  // estimated: later calls only read it
  }
  *estimate = self->drift_estimate;
  return result;
}

}  // namespace webrtc
