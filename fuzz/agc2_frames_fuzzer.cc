// Drives gain controller 2 (adaptive digital gain, fixed gain and limiter)
// and its noise floor tracker with arbitrary frame lengths, channel counts
// and float samples, NaN and huge values included. Frames the controller
// accepts must leave it finite and within 16-bit range; the others must be
// left alone by the adaptive stage.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/adaptive_gain.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/gain_controller2.h"

namespace {

using namespace webrtc;  // NOLINT: the parts under test

void require(bool condition) {
  if (!condition) abort();
}

class Input : public qovix::fuzzing::FuzzReader {
 public:
  using FuzzReader::FuzzReader;
  uint8_t byte() { return static_cast<uint8_t>(read(1)); }
  float sample() {
    const uint32_t bits = read(4);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }
};

constexpr size_t kLengths[] = {80, 160, 320, 480};

// The submodule on the module's audio buffer, as the capture path runs it.
void submodule(Input* in) {
  const size_t frames = kLengths[in->byte() % 4];
  const size_t channels = 1 + in->byte() % 3;
  GainController2Impl controller;
  ApmConfig::GainController2 config;
  config.enabled = true;
  config.adaptive_digital_mode = in->byte() % 4 != 0;
  config.fixed_gain_db = static_cast<float>(in->byte() % 50);
  controller.ApplyConfig(config);
  controller.Initialize(static_cast<int>(frames) * 100);
  AudioBuffer buffer(frames, channels, frames, channels, frames);
  for (int frame = 0; frame < 64 && in->more(); ++frame) {
    controller.NotifyAnalogLevel(in->byte() % 4);
    float* const* data = buffer.MutableChannelsFloat();
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < frames; ++i) data[ch][i] = in->sample();
    }
    controller.Process(&buffer);
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t i = 0; i < frames; ++i) {
        const float v = buffer.ChannelsFloat()[ch][i];
        require(std::isfinite(v) && v <= 32767.0f && v >= -32768.0f);
      }
    }
  }
}

// The adaptive stage and the noise tracker on frames of any length.
void anyLength(Input* in) {
  Agc2AdaptiveGain gain(nullptr);
  Agc2NoiseFloorTracker tracker(nullptr);
  std::vector<std::vector<float>> planes;
  std::vector<float*> pointers;
  for (int frame = 0; frame < 32 && in->more(); ++frame) {
    const size_t frames = in->read(2) % 1000;
    const size_t channels = in->byte() % 4;
    planes.assign(channels, std::vector<float>(frames));
    pointers.resize(channels);
    for (size_t ch = 0; ch < channels; ++ch) {
      for (float& v : planes[ch]) v = in->sample();
      pointers[ch] = planes[ch].data();
    }
    const FloatFrameView view{channels > 0 ? pointers.data() : nullptr, channels, frames};
    const std::vector<std::vector<float>> before = planes;
    gain.process(view);
    if (!agc2AcceptsFrame(view) && frames > 0) {
      for (size_t ch = 0; ch < channels; ++ch) {
        require(std::memcmp(before[ch].data(), planes[ch].data(), frames * sizeof(float)) == 0);
      }
    }
    const float noise = tracker.levelFor(view);
    require(!std::isnan(noise));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.byte() % 2 == 0) {
    submodule(&in);
  } else {
    anyLength(&in);
  }
  return 0;
}
