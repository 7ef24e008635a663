// Drives the desktop echo canceller's handle with arbitrary rates, sound-card
// rates, configurations, frame sizes, band counts, reported delays, drifts
// and samples, render and capture frames interleaved as the input says.
// Refused calls must leave the canceller usable; accepted capture frames
// must come out finite and within the 16-bit range; nothing may read or
// write outside its buffers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_frontend.h"

namespace {

using namespace webrtc;  // NOLINT: the parts under test

void require(bool condition) {
  if (!condition) abort();
}

class Input : public qovix::fuzzing::FuzzReader {
 public:
  using FuzzReader::FuzzReader;
  uint8_t byte() { return static_cast<uint8_t>(read(1)); }
  float sample() { return static_cast<float>(static_cast<int16_t>(read(2))); }
};

struct AecDeleter {
  void operator()(AecInstance* aec) const { aecFree(aec); }
};

constexpr int kRates[] = {8000, 16000, 32000, 48000, 44100, 0};
constexpr int kMaxFrames = 200;  // covers 80, 160 and refused sizes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::unique_ptr<AecInstance, AecDeleter> aec(aecCreate());
  require(aec != nullptr);
  const int rate = kRates[in.byte() % 6];
  const int device_rate = static_cast<int>(in.read(3)) - 1000;
  const int init = aecInit(aec.get(), rate, device_rate);
  if (init != 0) {
    require(init == kAecBadParameterError);
    require(aecBufferFarend(aec.get(), nullptr, 80) == kAecNullArgumentError);
    return 0;
  }
  AecConfig config;
  config.suppressionLevel = static_cast<int16_t>(in.byte() % 4 - 1);
  config.driftCompensation = static_cast<int16_t>(in.byte() % 3);
  config.metricsEnabled = static_cast<int16_t>(in.byte() % 2);
  config.delayLogging = in.byte() % 2;
  config.filterMode = static_cast<int16_t>(in.byte() % 4);
  config.delayMode = static_cast<int16_t>(in.byte() % 3);
  config.suppressionOverride = static_cast<int16_t>(in.byte() % 5);
  aecSetConfig(aec.get(), config);

  std::vector<std::vector<float>> near(3, std::vector<float>(kMaxFrames));
  std::vector<std::vector<float>> out(3, std::vector<float>(kMaxFrames));
  const float* near_ptrs[3] = {near[0].data(), near[1].data(), near[2].data()};
  float* out_ptrs[3] = {out[0].data(), out[1].data(), out[2].data()};
  int frames_left = 400;
  while (in.more() && frames_left-- > 0) {
    const uint8_t op = in.byte();
    // Mostly valid sizes, sometimes any.
    size_t count = (op & 0x40) ? (in.byte() % kMaxFrames) : ((op & 0x20) ? 160 : 80);
    const float fill = in.sample();
    if (op & 1) {
      std::vector<float> far(kMaxFrames);
      for (size_t i = 0; i < count; ++i) far[i] = (i % 7 == 0) ? in.sample() : fill * (i % 3);
      const int result = aecBufferFarend(aec.get(), far.data(), count);
      require(result == 0 || result == kAecBadParameterError);
      require(result == 0 || (count != 80 && count != 160));
    } else {
      const size_t bands = 1 + in.byte() % 3;
      for (size_t b = 0; b < 3; ++b) {
        for (size_t i = 0; i < kMaxFrames; ++i) near[b][i] = (i % 5 == 0) ? in.sample() : fill;
      }
      const int16_t delay = static_cast<int16_t>(in.read(2));
      const int32_t drift = static_cast<int32_t>(in.read(4));
      const uint8_t flags[3] = {static_cast<uint8_t>(in.byte() % 2), 0,
                                static_cast<uint8_t>(in.byte() % 2)};
      const int result =
          aecProcess(aec.get(), near_ptrs, bands, out_ptrs, count, delay, drift, flags);
      if (result == 0 || result == kAecDriftWarning) {
        for (size_t b = 0; b < bands; ++b) {
          for (size_t i = 0; i < count; ++i) {
            require(std::isfinite(out[b][i]));
            require(out[b][i] >= -32768.f && out[b][i] <= 32767.f);
          }
        }
      } else {
        require(result == kAecBadParameterError || result == kAecNullArgumentError);
      }
    }
  }
  AecMetrics metrics;
  require(aecGetMetrics(aec.get(), &metrics) == 0);
  int median = 0;
  int spread = 0;
  float poor = 0.f;
  const int delay_metrics = aecGetDelayMetrics(aec.get(), &median, &spread, &poor);
  require(delay_metrics == 0 || delay_metrics == kAecFeatureOffError);
  return 0;
}
