// Drives the echo canceller's delay estimator, delay establishment, drift
// resampler and the common ring buffer with arbitrary sizes, Q-domains,
// history changes, skews and samples. The estimate must stay within its
// history, the ring must behave like a queue, the resampler within its
// output limit, and nothing may read or write outside its buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_resampler.h"
#include "media_engine2/qovix/modules/audio_processing/aec/delay_estimator.h"
#include "media_engine2/webrtc/common_audio/ring_buffer.h"

namespace {

using namespace webrtc;  // NOLINT: the parts under test

void require(bool condition) {
  if (!condition) abort();
}

class Input : public qovix::fuzzing::FuzzReader {
 public:
  using FuzzReader::FuzzReader;
  uint8_t byte() { return static_cast<uint8_t>(read(1)); }
  int16_t sample() { return static_cast<int16_t>(read(2)); }
};

void delayEstimator(Input* in, size_t size) {
  const int spectrum_size = 40 + in->byte() % 40;
  const int history = 1 + in->byte() % 150;
  const int lookahead = static_cast<int>(in->byte() % 20) - 2;
  DelayEstimatorFarend* far = DelayEstimatorFarendCreate(spectrum_size, history);
  require((far != nullptr) == (spectrum_size >= 44 && history >= 2));
  DelayEstimator* near = DelayEstimatorCreate(far, lookahead);
  require((near != nullptr) == (far != nullptr && lookahead >= 0));
  DelayEstimatorFarendInit(far);
  DelayEstimatorInit(near);
  DelayEstimatorEnableRobustValidation(near, in->byte() % 3);
  DelayEstimatorSetAllowedOffset(near, static_cast<int>(in->byte() % 10) - 1);
  std::vector<uint16_t> fix(spectrum_size);
  std::vector<float> flt(spectrum_size);
  for (size_t step = 0; step < size; ++step) {
    const uint8_t op = in->byte();
    if (op == 0 && step > 8) break;
    for (int i = 0; i < spectrum_size; ++i) {
      fix[i] = static_cast<uint16_t>(in->sample());
      flt[i] = static_cast<float>(fix[i]) * 0.5f;
    }
    const int q = static_cast<int>(in->byte() % 20) - 2;
    int delay = -1;
    switch (op % 5) {
      case 0:
        DelayEstimatorFarendAddSpectrumFix(far, fix.data(), spectrum_size, q);
        delay = DelayEstimatorProcessFix(near, fix.data(), spectrum_size, q);
        break;
      case 1:
      case 2:
        DelayEstimatorFarendAddSpectrumFloat(far, flt.data(), spectrum_size);
        delay = DelayEstimatorProcessFloat(near, flt.data(), spectrum_size);
        break;
      case 3:
        if (near != nullptr) {
          BinaryEstimatorAllocateHistory(near->binary_handle, 1 + in->byte() % 150);
        }
        break;
      default:
        DelayEstimatorInit(near);
        DelayEstimatorFarendInit(far);
        break;
    }
    if (near != nullptr && near->binary_handle->history_size > 0) {
      require(delay >= -2 && delay < near->binary_handle->history_size);
      const float quality = DelayEstimatorLastDelayQuality(near);
      require(quality >= 0.f && quality <= 1.f);
    }
  }
  DelayEstimatorFree(near);
  DelayEstimatorFarendFree(far);
}

void ringBuffer(Input* in, size_t size) {
  const size_t count = in->byte() % 40;
  const size_t element = 1 + in->byte() % 5;
  RingBuffer* ring = RingBufferCreate(count, element);
  require((ring != nullptr) == (count > 0));
  if (ring == nullptr) return;
  std::deque<uint8_t> model;
  std::vector<uint8_t> scratch(64 * element);
  uint8_t next = 0;
  for (size_t step = 0; step < size; ++step) {
    const uint8_t op = in->byte();
    if (op == 0 && step > 8) break;
    const size_t n = in->byte() % 64;
    switch (op % 3) {
      case 0: {
        std::vector<uint8_t> data(n * element);
        for (uint8_t& b : data) b = next++;
        const size_t written = RingBufferWrite(ring, data.data(), n);
        require(written <= n);
        model.insert(model.end(), data.begin(), data.begin() + written * element);
        break;
      }
      case 1: {
        void* view = nullptr;
        const size_t got =
            RingBufferRead(ring, in->byte() % 2 ? &view : nullptr, scratch.data(), n);
        require(got * element <= model.size());
        const uint8_t* out = view != nullptr ? static_cast<const uint8_t*>(view) : scratch.data();
        for (size_t i = 0; i < got * element; ++i) require(out[i] == model[i]);
        model.erase(model.begin(), model.begin() + got * element);
        break;
      }
      default: {
        // Moving backwards re-exposes bytes the model no longer knows: start
        // the model again from what the ring reports.
        const int moved = RingBufferMoveReadPtr(ring, static_cast<int>(n) - 32);
        require(moved >= -static_cast<int>(count) && moved <= static_cast<int>(count));
        std::vector<uint8_t> all(count * element);
        const size_t readable = RingBufferAvailableRead(ring);
        require(readable <= count);
        model.clear();
        const size_t got = RingBufferRead(ring, nullptr, all.data(), readable);
        require(got == readable);
        RingBufferMoveReadPtr(ring, -static_cast<int>(got));
        model.assign(all.begin(), all.begin() + got * element);
        break;
      }
    }
    require(RingBufferAvailableRead(ring) * element == model.size());
    require(RingBufferAvailableRead(ring) + RingBufferAvailableWrite(ring) == count);
  }
  RingBufferFree(ring);
}

void establishAndTransform(Input* in, size_t size) {
  auto state = std::make_unique<AecDelayEstablish>();
  aecDelayEstablishInit(state.get());
  const OouraFft128 fft;
  rdft128Init();
  for (size_t step = 0; step < size; ++step) {
    const uint8_t op = in->byte();
    if (op == 0 && step > 8) break;
    float far[kBiquadBlockLength];
    float near[kBiquadBlockLength];
    for (int n = 0; n < kBiquadBlockLength; ++n) {
      far[n] = in->sample();
      near[n] = in->sample();
    }
    const int delay = aecDelayEstablish(state.get(), far, near, op % 2 == 0);
    require(delay >= 0 && delay < kDelayEstablishLags);
    float block[kRdft128Length];
    for (int n = 0; n < kRdft128Length; ++n) block[n] = in->sample();
    float copy[kRdft128Length];
    std::memcpy(copy, block, sizeof(block));
    fft.Forward(block);
    fft.Inverse(block);
    for (int n = 0; n < kRdft128Length; ++n) require(std::fabs(block[n] - 64 * copy[n]) < 64.f);
  }
}

void driftResampler(Input* in, size_t size) {
  AecResampler* r = aecResamplerCreate();
  require(r != nullptr);
  aecResamplerInit(r, 8000 * (1 + in->byte() % 6));
  std::vector<float> frame(kAecResamplerMaxInput + 10);
  std::vector<float> out(kAecResamplerMaxOutput);
  for (size_t step = 0; step < size; ++step) {
    const uint8_t op = in->byte();
    if (op == 0 && step > 8) break;
    const size_t n = in->byte() + in->byte() % 2;
    for (size_t i = 0; i < n && i < frame.size(); ++i) frame[i] = in->sample();
    const uint32_t raw = in->read(4);
    float skew = 0.f;
    std::memcpy(&skew, &raw, sizeof(skew));
    size_t count = 0;
    const int result = aecResamplerProcess(r, frame.data(), n, skew, out.data(), &count);
    require(result == (n <= static_cast<size_t>(kAecResamplerMaxInput) ? 0 : -1));
    require(count <= static_cast<size_t>(kAecResamplerMaxOutput));
    require(r->position >= 0.f && r->position < 2.f);
    float estimate = 0.f;
    aecResamplerDrift(r, static_cast<int16_t>(in->read(2)), &estimate);
    require(std::isfinite(estimate));
  }
  aecResamplerFree(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  switch (in.byte() % 4) {
    case 0:
      delayEstimator(&in, size);
      break;
    case 1:
      ringBuffer(&in, size);
      break;
    case 2:
      establishAndTransform(&in, size);
      break;
    default:
      driftResampler(&in, size);
      break;
  }
  return 0;
}
